/*
 * Builds the main screen from a header, a rail and a stack of four sections, and holds the state
 * they show. The builders run once, from the constructor, and connect signals; user actions and
 * finished requests then change members and call redraw(), which hands the state to the views and
 * picks the visible page. The library, playlist and workspace loads are coroutines that raise a
 * loading flag, redraw, wait for the service, and stop if the screen has gone meanwhile. redraw()
 * uses the widgets mostly without null checks, so the header, rail, library body and sections must
 * exist before its first call.
 */
#include "library_screen.h"

#include "app/recording/recorder_screen.h"
#include "app/recording/recording_store.h"
#include "app/service/quarn_api.h"
#include "app/service/thumbnail_cache.h"
#include "app/shell/accessibility.h"
#include "app/shell/camera_bubble.h"
#include "app/shell/dialogs.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/pill_button.h"
#include "app/shell/spinner.h"
#include "app/shell/theme_toggle.h"
#include "app/signin/display_name.h"
#include "folders_bar.h"
#include "notifications.h"
#include "playlists_view.h"
#include "recovery_banner.h"
#include "search_field.h"
#include "search_results.h"
#include "section_parts.h"
#include "spaces_view.h"
#include "video_grid.h"
#include "workspace_view.h"

#include <QButtonGroup>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// Warnings are on by default in this category, so the failures logged below appear without a
// logging rule.
Q_LOGGING_CATEGORY(lcLibrary, "zorva.library", QtWarningMsg)

namespace zorva {

namespace {

// One factory shared by the whole process. The local static is built on first use, so it can be
// set early at start-up, and it stays empty until someone sets it.
std::function<QWidget *()> &recorderFactory()
{
    static std::function<QWidget *()> factory;
    return factory;
}

struct SectionInfo
{
    const char *label, *icon, *title, *key;
};
// The row order must match LibraryScreen::Section: _nav indexes this table, the rail's button ids
// and the pages of m_sections alike. Workspace has to stay last, because buildRail() hides it by
// stopping one row early.
const SectionInfo kSections[] = {
    {"Library", "video_library", "ZORVA  -  My Library", "navLibrary"},
    {"Spaces", "groups", "ZORVA  -  Spaces", "navSpaces"},
    {"Playlists", "playlist_play", "ZORVA  -  Playlists", "navPlaylists"},
    {"Workspace", "insights", "ZORVA  -  Workspace", "navWorkspace"},
};

// Pages of the Library body, and of its browse page under the folders bar.
enum LibraryPage { SpinnerPage = 0, BrowsePage = 1, SearchPage = 2 };
// The values of both enums go straight to setCurrentIndex(), so they must follow the order in
// which buildLibraryBody() and buildBrowsePage() add their pages.
enum BrowseView { GridPage = 0, EmptyPage = 1, EmptyFolderPage = 2, FailedPage = 3 };

QLabel *label(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent)
{
    QLabel *l = textLabel(text, pixelSize, weight, parent);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The first string of each entry is the value a menu hands back, and runCardMenu() compares
// against it. An id changed in one place only would make that choice do nothing.
const QList<MenuEntry> &cardMenuEntries()
{
    static const QList<MenuEntry> entries = {
        {QStringLiteral("move"), QStringLiteral("drive_file_move"), QStringLiteral("Move to folder")},
        {QStringLiteral("space"), QStringLiteral("groups"), QStringLiteral("Share to space")},
        {QStringLiteral("ai"), QStringLiteral("auto_awesome"), QStringLiteral("Auto-title (AI)")},
    };
    return entries;
}

} // namespace

void LibraryScreen::setRecorderPageFactory(std::function<QWidget *()> factory)
{
    recorderFactory() = std::move(factory);
}

// The order matters. The thumbnail cache comes first because the grids are given it, and the
// widgets are all built before _load(), which runs at once up to its first wait and calls redraw()
// on the way. m_sections gets the library body as page 0 before buildSections() adds pages 1 to 3.
LibraryScreen::LibraryScreen(QWidget *parent) : QWidget(parent), m_thumbnails(new ThumbnailCache(api(), this))
{
    setObjectName(QStringLiteral("libraryScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    m_recoveryBanner = new RecoveryBanner(this);
    connect(m_recoveryBanner, &RecoveryBanner::uploaded, this, [this] { _load(); });
    column->addWidget(m_recoveryBanner);

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(buildRail());
    auto *divider = new QWidget(this);
    divider->setFixedWidth(1);
    onThemeChanged(divider, [divider] {
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(borderOf(divider).name()));
    });
    row->addWidget(divider);

    m_sections = new QStackedWidget(this);
    m_sections->addWidget(buildLibraryBody());
    buildSections();
    row->addWidget(m_sections, 1);
    column->addLayout(row, 1);

    // Start-up: the library and the notifications load at once; the poll keeps the bell current.
    _load();
    _loadNotifications();
    _poll.setInterval(20'000);
    connect(&_poll, &QTimer::timeout, this, [this] { _loadNotifications(); });
    _poll.start();
    // Single shot, so one start gives one search, 300 ms later, of whatever m_debouncedText holds
    // at that moment.
    _debounce.setSingleShot(true);
    _debounce.setInterval(300);
    connect(&_debounce, &QTimer::timeout, this, [this] { _runSearch(m_debouncedText); });
    // Only noted here; paintEvent() starts the prompt once there is a frame behind it.
    m_promptPending = api().displayNameAuto();
    redraw();
    _checkKeptRecordings();
}

LibraryScreen::~LibraryScreen()
{
    // Done while the members still exist, so that coroutines still waiting on a reply can learn
    // from their ScreenGuard that the screen is gone.
    markScreenGone(this);
    _poll.stop();
    _debounce.stop();
}

// Sets m_title, m_searchField, _searchCtl and m_bell, which redraw() relies on. The title stays
// empty until redraw() fills it from kSections.
QWidget *LibraryScreen::buildHeader()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("libraryHeader"));
    bar->setFixedHeight(64);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    row->addWidget(_cameraBubble(26, accent, bar));
    m_title = label(QString(), 18, QFont::Black, bar);
    m_title->setObjectName(QStringLiteral("libraryTitle"));
    // Replaces the centring that label() applies.
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(m_title);
    row->addSpacing(12);

    m_searchField = new SearchField(bar);
    _searchCtl = m_searchField->lineEdit();
    connect(_searchCtl, &QLineEdit::textChanged, this, &LibraryScreen::_onSearchChanged);
    connect(_searchCtl, &QLineEdit::returnPressed, this, [this] { _submitSearch(_searchCtl->text()); });
    connect(m_searchField, &SearchField::clearRequested, this, &LibraryScreen::_clearSearch);
    row->addWidget(m_searchField, 1);
    // Outside the Library section the search field is hidden, and this spacer then takes up the
    // room and keeps the buttons at the right edge.
    row->addStretch();

    m_bell = new NotificationBell(bar);
    connect(m_bell, &QToolButton::clicked, this, [this] { _openNotifications(); });
    row->addWidget(m_bell);

    auto *refresh = new QToolButton(bar);
    refresh->setObjectName(QStringLiteral("refreshBtn"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setAccessibleName(QStringLiteral("Refresh"));
    refresh->setIconSize(QSize(22, 22));
    refresh->setCursor(Qt::PointingHandCursor);
    onThemeChanged(refresh, [refresh] {
        refresh->setIcon(materialIcon(QStringLiteral("refresh"), inkOf(refresh), 22));
    });
    connect(refresh, &QToolButton::clicked, this, &LibraryScreen::_refreshCurrent);
    row->addWidget(refresh);
    row->addWidget(_themeToggle(QStringLiteral("libraryThemeToggle"), bar));

    auto *newVideo = new PillButton(QStringLiteral("New video"), bar);
    newVideo->setObjectName(QStringLiteral("newVideoBtn"));
    newVideo->setIconName(QStringLiteral("videocam"));
    connect(newVideo, &QPushButton::clicked, this, &LibraryScreen::_newVideo);
    row->addWidget(newVideo);

    onThemeChanged(bar,
                   [this] { m_title->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(this).name())); });
    return bar;
}

QWidget *LibraryScreen::buildRail()
{
    auto *rail = new QWidget(this);
    rail->setObjectName(QStringLiteral("navRail"));
    rail->setFixedWidth(100);
    auto *column = new QVBoxLayout(rail);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(8);
    m_rail = new QButtonGroup(this);
    m_rail->setExclusive(true);
    // The role is read once, while the rail is built, so a later change of role does not add or
    // remove the entry. With 3 the loop ends before index 3, Workspace.
    const int entries = _isWorkspaceAdmin() ? 4 : 3;
    for (int i = 0; i < entries; ++i) {
        const SectionInfo &s = kSections[i];
        auto *button = new QToolButton(rail);
        button->setObjectName(QLatin1String(s.key));
        button->setText(QLatin1String(s.label));
        button->setAccessibleName(QLatin1String(s.label));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        setAccessibleRole(button, QAccessible::PageTab); // the rail switches pages
        button->setIconSize(QSize(24, 24));
        button->setFixedSize(84, 64);
        button->setCursor(Qt::PointingHandCursor);
        m_rail->addButton(button, i);
        column->addWidget(button, 0, Qt::AlignHCenter);
        // The icon holds a muted picture for Off and an accented one for On. The button picks
        // between them by its checked state, so changing section needs no restyling, only a theme
        // change does.
        onThemeChanged(button, [button, icon = QString::fromLatin1(s.icon)] {
            QIcon both;
            both.addPixmap(materialIcon(icon, mutedOf(button), 24).pixmap(24, 24), QIcon::Normal, QIcon::Off);
            both.addPixmap(materialIcon(icon, deepAccent, 24).pixmap(24, 24), QIcon::Normal, QIcon::On);
            button->setIcon(both);
            button->setStyleSheet(
                QStringLiteral("QToolButton { border: none; border-radius: 16px; color: %1;"
                               " font-size: 12px; padding-top: 6px; }"
                               "QToolButton:checked { background: %2; color: %3; font-weight: 600; }")
                    .arg(mutedOf(button).name(), QColor(98, 93, 245, 40).name(QColor::HexArgb),
                         inkOf(button).name()));
        });
    }
    column->addStretch();
    // idClicked comes from user clicks only. The setChecked() in redraw() does not raise it, so
    // the two cannot call each other in a loop.
    connect(m_rail, &QButtonGroup::idClicked, this, &LibraryScreen::_onNavSelected);
    return rail;
}

QWidget *LibraryScreen::buildLibraryBody()
{
    // Set before buildBrowsePage() is called, because that takes it as the parent of its page.
    m_libraryBody = new QStackedWidget(this);
    m_libraryBody->setObjectName(QStringLiteral("libraryBody"));

    auto *spinnerPage = new QWidget(m_libraryBody);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    auto *spinner = new Spinner(36, 3, accent, spinnerPage);
    spinner->setObjectName(QStringLiteral("libraryLoading"));
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_libraryBody->addWidget(spinnerPage);
    m_libraryBody->addWidget(buildBrowsePage());
    m_searchResults = new SearchResults(m_libraryBody);
    connect(m_searchResults, &SearchResults::hitClicked, this, &LibraryScreen::_openSearchHit);
    m_libraryBody->addWidget(m_searchResults);
    return m_libraryBody;
}

// The folders bar sits above m_browseBody and outside it, so it stays usable while the grid, an
// empty page or the failure page is showing below.
QWidget *LibraryScreen::buildBrowsePage()
{
    auto *page = new QWidget(m_libraryBody);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_foldersBar = new FoldersBar(page);
    connect(m_foldersBar, &FoldersBar::folderChosen, this, &LibraryScreen::setFolderId);
    connect(m_foldersBar, &FoldersBar::newFolderRequested, this, [this] { _newFolder(); });
    column->addWidget(m_foldersBar);

    // Must exist before the three page builders below, which use it as their parent.
    m_browseBody = new QStackedWidget(page);
    m_grid = new VideoGrid(m_thumbnails, m_browseBody);
    wireGrid(m_grid);
    m_browseBody->addWidget(m_grid);
    m_browseBody->addWidget(buildEmptyState());
    m_browseBody->addWidget(buildEmptyFolder());
    m_browseBody->addWidget(buildLoadFailed());
    column->addWidget(m_browseBody, 1);
    return page;
}

// Connects a grid's cards to this screen's actions. It is used for the library's grid and for the
// one inside the Spaces section, so a change here affects both.
void LibraryScreen::wireGrid(VideoGrid *grid)
{
    connect(grid, &VideoGrid::openRequested, this, &LibraryScreen::_openVideo);
    connect(grid, &VideoGrid::moreRequested, this, [this](const QJsonObject &record, const QPoint &at) {
        // The inner lambda captures nothing and takes its data as parameters by value. Parameters
        // are copied into the coroutine's frame, while captures would die with the closure and the
        // signal's references would end with the signal, both before the menu is answered.
        [](LibraryScreen *self, QJsonObject record, QPoint at) -> QCoro::Task<> {
            ScreenGuard alive(self);
            const QList<MenuEntry> entries = cardMenuEntries();
            const QString value = co_await popupMenu(self, entries, at);
            // The guard is tested first, as self may be gone by now. An empty value means the menu
            // was closed without a choice.
            if (alive && !value.isEmpty())
                co_await self->runCardMenu(record, value);
        }(this, record, at);
    });
    connect(grid, &VideoGrid::longPressed, this, [this](const QJsonObject &record) {
        // The same pattern as for the menu above, with the copy of the record held in the frame. A
        // long press opens a bottom sheet, which needs no position.
        [](LibraryScreen *self, QJsonObject record) -> QCoro::Task<> {
            ScreenGuard alive(self);
            const QList<MenuEntry> entries = cardMenuEntries();
            const QString value = co_await bottomSheet(self, entries);
            if (alive && !value.isEmpty())
                co_await self->runCardMenu(record, value);
        }(this, record);
    });
}

// Adds pages 1, 2 and 3 in the order of Section. The views start without data and get it from
// redraw().
void LibraryScreen::buildSections()
{
    m_spacesSection = new SpacesView(m_thumbnails, m_sections);
    wireGrid(m_spacesSection->grid()); // the same cards, menu and opening rules as the library's
    connect(m_spacesSection, &SpacesView::spaceChosen, this,
            [this](const QJsonObject &space) { _openSpace(space); });
    connect(m_spacesSection, &SpacesView::backRequested, this, &LibraryScreen::_closeSpace);
    m_sections->addWidget(m_spacesSection);

    m_playlistsSection = new PlaylistsView(m_sections);
    connect(m_playlistsSection, &PlaylistsView::newPlaylistRequested, this, [this] { _newPlaylist(); });
    connect(m_playlistsSection, &PlaylistsView::publishRequested, this,
            [this](const QJsonObject &playlist) { _publishPlaylist(playlist); });
    m_sections->addWidget(m_playlistsSection);

    // Built for every role, even when the rail has no entry for it, because redraw() sets its
    // state without a check.
    m_workspaceSection = new WorkspaceView(m_sections);
    m_sections->addWidget(m_workspaceSection);
}

QWidget *LibraryScreen::buildEmptyFolder()
{
    return centredMessage(QStringLiteral("emptyFolder"), QStringLiteral("folder_open"), 64,
                          {QStringLiteral("No videos in this folder")}, m_browseBody);
}

QWidget *LibraryScreen::buildLoadFailed()
{
    QWidget *page = centredMessage(QStringLiteral("libraryFailed"), QStringLiteral("cloud_off"), 64,
                                   {QStringLiteral("Could not load your library"),
                                    QStringLiteral("Check your connection, then try again.")},
                                   m_browseBody);
    auto *retry = new PillButton(QStringLiteral("Try again"), page);
    retry->setObjectName(QStringLiteral("libraryRetry"));
    retry->setIconName(QStringLiteral("refresh"));
    connect(retry, &QPushButton::clicked, this, [this] { _load(); });
    // Depends on centredMessage() laying its page out with a QVBoxLayout; with another layout type
    // this cast would be invalid. The button goes in front of the last item: with five items it
    // takes index 4 and the last one moves to 5.
    auto *column = static_cast<QVBoxLayout *>(page->layout());
    column->insertWidget(column->count() - 1, retry, 0, Qt::AlignHCenter);
    return page;
}

// Shown when there are no videos and no folder is selected. An empty folder has its own page,
// without the button to record.
QWidget *LibraryScreen::buildEmptyState()
{
    auto *page = new QWidget(m_browseBody);
    page->setObjectName(QStringLiteral("libraryEmpty"));
    auto *column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch();
    column->addWidget(_cameraBubble(96, accent, page), 0, Qt::AlignHCenter);
    auto *heading = label(QStringLiteral("No videos yet"), 20, QFont::Bold, page);
    auto *hint =
        label(QStringLiteral("Hit New video to record your first ZORVA video."), 14, QFont::Normal, page);
    onThemeChanged(page, [heading, hint] {
        heading->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(heading).name()));
        hint->setStyleSheet(QStringLiteral("color: %1;").arg(mutedOf(hint).name()));
    });
    column->addWidget(heading);
    column->addWidget(hint);
    auto *button = new PillButton(QStringLiteral("New video"), page);
    button->setObjectName(QStringLiteral("emptyNewVideoBtn"));
    button->setIconName(QStringLiteral("videocam"));
    connect(button, &QPushButton::clicked, this, &LibraryScreen::_newVideo);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

void LibraryScreen::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), canvasOf(this));
    if (m_promptPending) {
        // The first frame is drawn: ask for a better name once, if the screen is still open then.
        m_promptPending = false;
        // The flag is cleared before this, so further repaints do not queue a second prompt. The
        // zero timer lets painting finish before a dialog opens, and with this as its context it
        // does not fire after the screen is destroyed.
        QTimer::singleShot(0, this, [this] { _promptForDisplayName(); });
    }
}

bool LibraryScreen::_isWorkspaceAdmin() const
{
    // Exact matches only: any other role, an empty one included, gets the rail with three entries.
    return api().role() == QLatin1String("owner") || api().role() == QLatin1String("admin");
}

// Sends no request, because the filter works on the videos already loaded. The id is not checked
// here; _load() drops a selection whose folder no longer exists.
void LibraryScreen::setFolderId(std::optional<QString> id)
{
    _folderId = std::move(id);
    redraw();
}

// The one place where state reaches the widgets. It can be called after any change, since it works
// everything out from the members again. For the library body, loading comes before a search, and
// a search before browsing.
void LibraryScreen::redraw()
{
    m_title->setText(QLatin1String(kSections[_nav].title));
    // The group has no button for an id that was not added, such as 3 when the rail lacks
    // Workspace, and then returns null.
    if (auto *button = m_rail->button(_nav))
        button->setChecked(true);
    m_sections->setCurrentIndex(_nav);
    m_searchField->setVisible(_nav == LibrarySection);
    m_searchField->setClearVisible(!_query.isEmpty()); // blanks count
    m_bell->setUnread(_unread);
    SpacesView::State spaces;
    spaces.spaces = _spaces;
    spaces.loading = _spacesLoading;
    spaces.space = _space;
    spaces.spaceVideos = _spaceVideos;
    spaces.spaceVideosLoading = _spaceVideosLoading;
    m_spacesSection->setState(spaces);
    m_playlistsSection->setState(_playlists, _playlistsLoaded, _playlistsLoading);
    m_workspaceSection->setState(_wsStats, _wsLoading);

    if (_loading) {
        m_libraryBody->setCurrentIndex(SpinnerPage);
        return;
    }
    // Trimmed here but not for the clear button. A query of two blanks shows that button, yet
    // trims to nothing and leaves the browse page up.
    if (const QString q = _query.trimmed(); !q.isEmpty()) {
        m_searchResults->setState(q, _results, _searching);
        m_libraryBody->setCurrentIndex(SearchPage);
        return;
    }
    m_libraryBody->setCurrentIndex(BrowsePage);
    m_foldersBar->setFolders(_folders, _folderId);
    // Read after setFolders(), which may have replaced the chips. New widgets join the end of the
    // Tab order, so their place before the grid has to be set again.
    if (QWidget *last = m_foldersBar->lastChip())
        QWidget::setTabOrder(last, m_grid); // the chips above come before the grid

    const JsonRecords shown = _filtered();
    // redraw() also runs for changes elsewhere, such as a finished playlist load. Comparing first
    // leaves the grid untouched when its videos are the same.
    if (m_grid->videoModel()->videos() != shown)
        m_grid->setVideos(shown);
    // The failure is tested before the content, as a library that was never read is also empty and
    // would otherwise appear as "No videos yet".
    if (_loadFailed)
        m_browseBody->setCurrentIndex(FailedPage);
    else if (!shown.isEmpty())
        m_browseBody->setCurrentIndex(GridPage);
    else
        m_browseBody->setCurrentIndex(_folderId ? EmptyFolderPage : EmptyPage);
}

QCoro::Task<> LibraryScreen::_load()
{
    m_thumbnails->forgetFailures(); // a reload asks again for pictures that failed (still uploading)
    ScreenGuard alive(this);
    _loading = true;
    redraw();
    // Both requests run at once. A library that could not be read is said so, never shown as
    // empty: the first load shows the failure with a retry, a later one keeps what is shown.
    auto videosCall = api().listVideoRecords();
    auto foldersCall = api().listFolders();
    // Keeps two outcomes apart: no value means the read failed, while a value with no records is a
    // library that really is empty.
    std::optional<JsonRecords> videos;
    try {
        videos = co_await std::move(videosCall);
    } catch (const ApiError &e) {
        qCWarning(lcLibrary) << "library load failed:" << e.what();
    }
    // Awaited even after the videos failed. Nothing up to here touches the screen, so one guard
    // test after both waits is enough.
    QList<QJsonObject> folders = co_await std::move(foldersCall);
    if (!alive)
        co_return;
    _loading = false;
    if (!videos) {
        // True only while no read has ever succeeded. After a success followed by a failure it is
        // false, so the old videos stay up with a toast. The folders that just arrived are not
        // used either.
        _loadFailed = !_loadedOnce;
        redraw();
        if (_loadedOnce)
            _toast(this, QStringLiteral("Could not refresh your library"), errorRed);
        // Sent for a failed load too, so that whoever waits for the end of a load is not left
        // waiting.
        emit libraryLoaded();
        co_return;
    }
    _loadedOnce = true;
    _loadFailed = false;
    _videos = std::move(*videos);
    _folders = std::move(folders);
    // The selected folder may have been removed since the last load. Keeping its id would leave
    // the bar with no chip checked and filter on a folder that nobody can see, so the selection
    // falls back to "All" before the redraw.
    if (_folderId) {
        const bool exists = std::any_of(_folders.cbegin(), _folders.cend(), [this](const QJsonObject &f) {
            return _textOf(f, "id") == *_folderId;
        });
        if (!exists)
            _folderId.reset();
    }
    redraw();
    emit libraryLoaded();
}

// While a reload runs, the earlier playlists stay in _playlists and _playlistsLoaded stays true,
// so the view gets both the old list and the sign that a new one is coming.
QCoro::Task<> LibraryScreen::_loadPlaylists()
{
    ScreenGuard alive(this);
    _playlistsLoading = true;
    redraw();
    auto playlists = co_await api().listPlaylists();
    if (!alive)
        co_return;
    _playlists = std::move(playlists);
    _playlistsLoaded = true;
    _playlistsLoading = false;
    redraw();
}

QCoro::Task<> LibraryScreen::_loadWorkspace()
{
    ScreenGuard alive(this);
    _wsLoading = true;
    redraw();
    auto stats = co_await api().getWorkspaceAnalytics();
    if (!alive)
        co_return;
    _wsStats = std::move(stats);
    // Set for whatever reply arrives, so coming back to the section does not ask again; Refresh
    // does.
    _wsLoaded = true;
    _wsLoading = false;
    redraw();
}

// Redraws first, so the page changes at once and the load then shows its progress there. The
// loading flag covers leaving and returning during the first request: Playlists, Library,
// Playlists sends one request, not two. Library needs no case, as the constructor loads it.
void LibraryScreen::_onNavSelected(int index)
{
    _nav = index;
    redraw();
    // Each section loads on its first visit; after that only Refresh and actions reload it.
    if (index == SpacesSection && !_spacesLoaded && !_spacesLoading)
        _loadSpaces();
    else if (index == PlaylistsSection && !_playlistsLoaded && !_playlistsLoading)
        _loadPlaylists();
    else if (index == WorkspaceSection && !_wsLoaded && !_wsLoading)
        _loadWorkspace();
}

// Reloads the visible section without looking at its loaded flag, unlike _onNavSelected().
void LibraryScreen::_refreshCurrent()
{
    switch (_nav) {
    case WorkspaceSection:
        _wsLoaded = false;
        _loadWorkspace();
        break;
    case PlaylistsSection:
        _loadPlaylists();
        break;
    case SpacesSection:
        // The space is passed by value, so the call keeps its own copy even if _space changes
        // while it runs.
        if (_space)
            _openSpace(*_space); // the open space's videos only
        else
            _loadSpaces();
        break;
    default:
        _load();
    }
}

void LibraryScreen::_newVideo()
{
    auto *nav = Navigator::of(this);
    if (!nav)
        return;
    // The factory is called on each use and must return a new page, because the page goes to the
    // navigator's stack and is matched by its address below.
    QWidget *recorder = recorderFactory() ? recorderFactory()() : new RecorderScreen;
    // When the recorder leaves the stack, reload (whether or not anything was recorded, so a new
    // upload shows up). The connection ends with this screen.
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = connect(nav, &Navigator::pageRemoved, this, [this, recorder, watch](QWidget *removed) {
        // Other pages may leave the stack while the recorder is on it. The pointer is only
        // compared here, never followed.
        if (removed != recorder)
            return;
        // Makes the connection fire once, so ten recordings do not leave ten reloads behind. The
        // handle sits in shared storage because the lambda is created before connect() returns it.
        disconnect(*watch);
        _load();
    });
    // Pushed after connecting, so the removal cannot be missed.
    nav->push(recorder);
}

QCoro::Task<> LibraryScreen::_promptForDisplayName()
{
    ScreenGuard alive(this);
    if (!alive)
        co_return;
    TextPromptOptions options;
    options.title = QStringLiteral("What should we call you?");
    options.message = QStringLiteral("This is the name teammates see on your videos and comments. You can "
                                     "pick something better than our guess.");
    options.fieldKey = QStringLiteral("displayNameField");
    options.hint = QStringLiteral("e.g. Robin Vale");
    options.initialText = api().displayName();
    // Counted in code points, not in QString's UTF-16 units: an emoji that takes two units counts
    // as one.
    options.maxCodePoints = kMaxDisplayNameCodePoints;
    options.cancelText = QStringLiteral("Skip");
    options.cancelKey = QStringLiteral("displayNameSkip");
    options.okText = QStringLiteral("Save");
    options.okKey = QStringLiteral("displayNameSave");
    const auto typed = co_await promptForText(this, options);
    // Skipping gives no value, and an invalid name is dropped without a message. Either way
    // nothing is sent, and this screen does not ask again.
    if (!alive || !typed || !isValidDisplayName(*typed))
        co_return;
    const QString name = normalizeDisplayName(*typed);
    try {
        // The reply is an optional message: a value is the reason for a refusal and is shown as it
        // is, while none means the name was saved.
        const auto failure = co_await api().updateDisplayName(name);
        if (alive && failure)
            _toast(this, *failure, errorRed);
    } catch (const ApiError &e) {
        // Only logged. No member is used here, so the guard need not be tested.
        qCWarning(lcLibrary) << "display name reply unreadable:" << e.what();
    }
}

// The folder, the time and the retention are read here and copied into the job, so the work on the
// store's thread does not touch the screen. Waiting on the future keeps the interface responsive,
// and the code after it runs on this thread again.
QCoro::Task<> LibraryScreen::_checkKeptRecordings()
{
    ScreenGuard alive(this);
    const QString root = recordingsRoot();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 keep = keepSeconds();
    // On the store's thread: finalising a recording cut short and deleting old ones touch the disk.
    QFuture<ScanResult> scanning =
        onStoreThread<ScanResult>([root, now, keep] { return scanRecordings(root, now, keep); });
    const ScanResult found = co_await scanning;
    // If the screen has gone, the scan has still done its work on disk; only the offer is dropped.
    if (!alive)
        co_return;
    m_recoveryBanner->offer(found.unfinished);
    emit keptRecordingsChecked();
}

// Takes copies because the chosen action may wait on further dialogs and requests. The values are
// the ids from cardMenuEntries(), and any other value does nothing.
QCoro::Task<> LibraryScreen::runCardMenu(QJsonObject record, QString value)
{
    if (value == QLatin1String("move"))
        co_await _moveTo(record);
    else if (value == QLatin1String("space"))
        co_await _shareToSpace(record);
    else if (value == QLatin1String("ai"))
        co_await _autoTitle(record);
}

} // namespace zorva
