/*
 * Shows the playlists as rows on a content page, with a spinner page for the first load, and holds
 * the LibraryScreen coroutines that create and publish playlists. The view does not call the
 * service: its buttons emit newPlaylistRequested and publishRequested, and a new list comes in
 * through setState. Rows are rebuilt only when that list differs from the one shown, so a timer
 * rewrites the ages on rows that stay. After a success both coroutines call _loadPlaylists.
 */
#include "playlists_view.h"

#include "app/service/quarn_api.h"
#include "app/shell/dialogs.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/pill_button.h"
#include "library_screen.h"
#include "section_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorva {

namespace {

// These are indices into the stacked widget and must match the order of the addWidget calls in the
// constructor.
enum Page { SpinnerPage = 0, ContentPage = 1 };

// Serves twice: as the name shown for a record without one, and as the name sent when the prompt
// is confirmed empty.
const QString kUntitled = QStringLiteral("Untitled Playlist");

TextPromptOptions newPlaylistPrompt()
{
    TextPromptOptions options;
    options.title = QStringLiteral("New playlist");
    options.fieldKey = QStringLiteral("newPlaylistField");
    options.hint = QStringLiteral("Playlist name");
    options.cancelText = QStringLiteral("Cancel");
    options.cancelKey = QStringLiteral("newPlaylistCancel");
    options.okText = QStringLiteral("Create");
    options.okKey = QStringLiteral("createPlaylistBtn");
    return options;
}

} // namespace

bool isPublished(const QJsonObject &playlist)
{
    // A record without a visibility is taken as "workspace", so it counts as not published and its
    // row offers the Publish button.
    return _textOf(playlist, "visibility", QStringLiteral("workspace")) == QLatin1String("link");
}

PlaylistsView::PlaylistsView(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("playlistsTab"));
    addWidget(spinnerPage(QStringLiteral("playlistsLoading"), this));
    addWidget(buildContent());
    // The timer keeps running while the section is hidden, but its ticks then do nothing. Ages
    // catch up at the first tick after the section shows again.
    m_ages.setInterval(30'000);
    connect(&m_ages, &QTimer::timeout, this, [this] {
        if (isVisible())
            refreshAges(QDateTime::currentDateTime());
    });
    m_ages.start();
}

void PlaylistsView::refreshAges(const QDateTime &now)
{
    // Finds the labels by the object name buildRow gives them and works from the raw time kept in
    // their "createdAt" property, since the displayed text is too coarse to compute from. The name
    // and the property must stay the same in both places.
    for (QLabel *created : findChildren<QLabel *>(QStringLiteral("playlistCreated")))
        created->setText(QStringLiteral("Created ") +
                         relativeTime(created->property("createdAt").toString(), now));
}

QWidget *PlaylistsView::buildContent()
{
    const ScrollPage page = scrollPage(QStringLiteral("playlistsContent"), this);
    QWidget *content = page.content;
    QVBoxLayout *column = page.column;
    column->addWidget(buildHeader(content));
    column->addSpacing(14);

    // The empty message and the box of rows sit in the same column, and showRows makes exactly one
    // of them visible. Until setState first leaves the spinner page, neither can be seen.
    m_empty =
        centredMessage(QStringLiteral("playlistsEmpty"), QStringLiteral("playlist_play"), 56, {}, content);
    // The cast is unchecked, so centredMessage must give its widget a QVBoxLayout. Positions 2 and
    // 3 below count from the items it has already put there; a change in that helper would move
    // these two lines.
    auto *emptyColumn = static_cast<QVBoxLayout *>(m_empty->layout());
    emptyColumn->insertWidget(
        2, themedLabel(QStringLiteral("No playlists yet."), 14, QFont::DemiBold, true, m_empty), 0,
        Qt::AlignHCenter);
    emptyColumn->insertWidget(3,
                              themedLabel(QStringLiteral("Create one to line up a series of videos."), 14,
                                          QFont::Normal, true, m_empty),
                              0, Qt::AlignHCenter);
    column->addWidget(m_empty);

    m_rowsBox = new QWidget(content);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(10);
    column->addWidget(m_rowsBox);
    column->addStretch();
    return page.scroll;
}

QWidget *PlaylistsView::buildHeader(QWidget *parent)
{
    auto *header = new QWidget(parent);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(themedLabel(QStringLiteral("Playlists"), 22, QFont::Black, false, header));
    texts->addWidget(themedLabel(QStringLiteral("Group recordings into an ordered, shareable series."), 14,
                                 QFont::Normal, true, header));
    row->addLayout(texts, 1);
    auto *create = new PillButton(QStringLiteral("New playlist"), header);
    create->setObjectName(QStringLiteral("newPlaylistBtn"));
    create->setIconName(QStringLiteral("add"));
    connect(create, &QPushButton::clicked, this, &PlaylistsView::newPlaylistRequested);
    row->addWidget(create, 0, Qt::AlignVCenter);
    return header;
}

void PlaylistsView::setState(const QList<QJsonObject> &playlists, bool loaded, bool loading)
{
    // Loading with nothing loaded yet shows the spinner and leaves the rows alone. A reload has
    // both flags true and falls through, so the list stays on screen. With both false, the content
    // page shows whatever list was passed.
    if (loading && !loaded) {
        setCurrentIndex(SpinnerPage);
        return;
    }
    setCurrentIndex(ContentPage);
    // m_built covers a first list that is empty: it equals the initial m_shown, so without the
    // flag showRows would not run and the empty message and the rows box would not be switched.
    if (!m_built || playlists != m_shown)
        showRows(playlists);
}

void PlaylistsView::showRows(const QList<QJsonObject> &playlists)
{
    m_built = true;
    m_shown = playlists;
    // The old rows go first, since the loop below only appends.
    clearLayout(m_rows);
    m_empty->setVisible(playlists.isEmpty());
    m_rowsBox->setVisible(!playlists.isEmpty());
    for (const QJsonObject &playlist : playlists) {
        QWidget *row = buildRow(playlist, m_rowsBox);
        m_rows->addWidget(row);
        row->show(); // at once, not on the layout's next turn
    }
}

QWidget *PlaylistsView::buildRow(const QJsonObject &playlist, QWidget *parent)
{
    const QString id = _textOf(playlist, "id");
    const bool published = isPublished(playlist);
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("playlistRow_") + id);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    auto *icon = iconLabel(QStringLiteral("playlist_play"), deepAccent, 24, box);
    row->addWidget(icon);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = themedLabel(_textOf(playlist, "name", kUntitled), 15, QFont::Bold, false, box, true);
    name->setObjectName(QStringLiteral("playlistName"));
    texts->addWidget(name);
    const QString age = relativeTime(_textOf(playlist, "created_at"));
    // With no age to show, no label is made, and refreshAges later finds nothing to update in this
    // row.
    if (!age.isEmpty()) {
        auto *created = themedLabel(QStringLiteral("Created ") + age, 12, QFont::Normal, true, box);
        created->setObjectName(QStringLiteral("playlistCreated"));
        // The time as the service sent it, for refreshAges to compute from again.
        created->setProperty("createdAt", _textOf(playlist, "created_at"));
        texts->addWidget(created);
    }
    row->addLayout(texts, 1);
    row->addWidget(buildBadge(published, box), 0, Qt::AlignVCenter);
    // The button exists only on unpublished rows; after publishing, the reloaded list differs and
    // the rebuilt row comes without it.
    if (!published) {
        auto *publish = new QPushButton(QStringLiteral("Publish"), box);
        publish->setObjectName(QStringLiteral("publishBtn_") + id);
        publish->setFlat(true);
        publish->setCursor(Qt::PointingHandCursor);
        publish->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; padding: 8px 12px;"
                           " font-weight: 500; } QPushButton:hover { background: %2;"
                           " border-radius: 16px; }")
                .arg(deepAccent.name(), QColor::fromRgba(0x1E625DF5).name(QColor::HexArgb)));
        // The playlist is captured by copy, as the reference passed to buildRow need not last
        // until a click. The inner lambda copies it again and is queued on the view, not on the
        // button, so it still runs if the row has gone by then.
        connect(publish, &QPushButton::clicked, this, [this, playlist] {
            // Later, not inside the click: the reload that follows rebuilds this row.
            QMetaObject::invokeMethod(
                this, [this, playlist] { emit publishRequested(playlist); }, Qt::QueuedConnection);
        });
        row->addWidget(publish);
    }
    onThemeChanged(box, [box] {
        // The rule names this row's own object name, so the border and background do not spread to
        // the labels and button inside it.
        box->setStyleSheet(
            QStringLiteral("#%1 { border: 1px solid %2; border-radius: 12px; background: %3; }")
                .arg(box->objectName(), borderOf(box).name(), surfaceOf(box).name()));
    });
    return box;
}

QWidget *PlaylistsView::buildBadge(bool published, QWidget *parent)
{
    auto *badge = textLabel(published ? QStringLiteral("Published") : QStringLiteral("Workspace"), 12,
                            QFont::Bold, parent);
    badge->setObjectName(QStringLiteral("playlistBadge"));
    onThemeChanged(badge, [badge, published] {
        const QColor fg = published ? deepAccent : mutedOf(badge);
        // The published fill is see-through, with alpha 0x14, which is why the background is
        // written with HexArgb below while text and border use plain name().
        const QColor bg = published ? QColor::fromRgba(0x14625DF5) : surfaceOf(badge);
        const QColor line = published ? accent : borderOf(badge);
        badge->setStyleSheet(
            QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 11px;"
                           " padding: 2px 10px;")
                .arg(fg.name(), bg.name(QColor::HexArgb), line.name()));
    });
    return badge;
}

QCoro::Task<> LibraryScreen::_newPlaylist()
{
    ScreenGuard alive(this);
    const TextPromptOptions prompt = newPlaylistPrompt();
    const auto typed = co_await promptForText(this, prompt);
    // No value ends the coroutine without creating anything. An empty string is a value and goes
    // on to the default name below.
    if (!alive || !typed)
        co_return;
    // Unlike a folder, a playlist without a name is still created, under a default name.
    const QString name = typed->isEmpty() ? kUntitled : *typed;
    const auto created = co_await api().createPlaylist(name);
    if (!alive)
        co_return;
    // On failure the list is not reloaded, since nothing in it should have changed.
    if (!created) {
        _toast(this, QStringLiteral("Could not create playlist"), errorRed);
        co_return;
    }
    _toast(this, QStringLiteral("Playlist created"));
    _loadPlaylists();
}

// The record is taken by value, so it lives in the coroutine's frame and stays valid across the
// wait, even when the row it came from is rebuilt.
QCoro::Task<> LibraryScreen::_publishPlaylist(QJsonObject record)
{
    const QString id = _textOf(record, "id");
    // Without an id there is nothing to publish by, so the request ends here with no message.
    if (id.isEmpty())
        co_return;
    ScreenGuard alive(this);
    const auto reply = co_await api().publishPlaylist(id);
    if (!alive)
        co_return;
    if (!reply) {
        _toast(this, QStringLiteral("Could not publish playlist"), errorRed);
        co_return;
    }
    // A reply without a "url" still counts as published; only the wording of the message changes.
    const QString url = _textOf(*reply, "url");
    _toast(this, url.isEmpty() ? QStringLiteral("Playlist published") : QStringLiteral("Published: ") + url);
    _loadPlaylists();
}

} // namespace zorva
