/*
 * Shows the spaces as a list of cards, or one opened space with its videos, and holds the library
 * screen's methods that load both. The view keeps no state of its own beyond what it last drew: a
 * card click or the back button only emits a signal, and setState() draws whatever the screen
 * passes in. The screen's methods change its fields, call redraw(), wait for the service and
 * redraw again. An answer is used only if the screen still exists and, for videos, the same space
 * is still open.
 */
#include "spaces_view.h"

#include "app/service/quarn_api.h"
#include "app/service/thumbnail_cache.h"
#include "app/shell/accessibility.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "library_screen.h"
#include "section_parts.h"
#include "video_grid.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zorva {

namespace {

// Both enums are stack indexes and must match the order of the addWidget() calls: Page in the
// constructor, DetailView in buildDetail().
enum Page { DetailPage = 0, SpinnerPage = 1, EmptyPage = 2, ListPage = 3 };
enum DetailView { DetailSpinner = 0, DetailEmpty = 1, DetailGrid = 2 };

bool isCompanyWide(const QJsonObject &space)
{
    return _textOf(space, "kind") == QLatin1String("all_company");
}

QString videoCount(const QJsonObject &space)
{
    return QStringLiteral("%1 videos").arg(_asInt(space.value(QStringLiteral("video_count"))));
}

} // namespace

QString spaceIcon(const QJsonObject &space)
{
    return isCompanyWide(space) ? QStringLiteral("groups") : QStringLiteral("folder_shared");
}

QString spaceSubtitle(const QJsonObject &space)
{
    // A company-wide space with 12 videos reads "12 videos  -  all company"; any other kind shows
    // just the count.
    return videoCount(space) + (isCompanyWide(space) ? QStringLiteral("  -  all company") : QString());
}

SpacesView::SpacesView(ThumbnailCache *thumbnails, QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("spacesTab"));
    addWidget(buildDetail(thumbnails));
    addWidget(spinnerPage(QStringLiteral("spacesLoading"), this));
    addWidget(centredMessage(QStringLiteral("spacesEmpty"), QStringLiteral("groups"), 64,
                             {QStringLiteral("No spaces yet")}, this));
    addWidget(buildList());
}

QWidget *SpacesView::buildList()
{
    const ScrollPage page = scrollPage(QStringLiteral("spacesList"), this);
    page.column->addWidget(themedLabel(QStringLiteral("Spaces"), 18, QFont::Black, false, page.content));
    // The cards get a layout of their own, so showSpaces() can empty it without touching the
    // heading above or the stretch below.
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(10);
    page.column->addLayout(m_cards);
    page.column->addStretch();
    return page.scroll;
}

QWidget *SpacesView::buildCard(const QJsonObject &space, QWidget *parent)
{
    auto *card = new QPushButton(parent);
    card->setObjectName(QStringLiteral("spaceCard_") + _textOf(space, "id"));
    card->setAccessibleName(_textOf(space, "name", QStringLiteral("Space")));
    card->setCursor(Qt::PointingHandCursor);
    // A push button takes its size hint from its own text and icon and ignores a layout placed
    // inside it, so the height is set by hand. The 40-high avatar and two margins of 12 need 64,
    // which fits in 72.
    card->setMinimumHeight(72);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    auto *avatar = iconLabel(spaceIcon(space), deepAccent, 22, card);
    avatar->setFixedSize(40, 40);
    // These colours don't depend on the theme, so they are set once. A radius of 20 on a 40 by 40
    // label makes a circle.
    avatar->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 20px;")
                              .arg(deepAccent.name(), QColor::fromRgba(0x14625DF5).name(QColor::HexArgb)));
    row->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        themedLabel(_textOf(space, "name", QStringLiteral("Space")), 15, QFont::Bold, false, card));
    auto *subtitle = themedLabel(spaceSubtitle(space), 12, QFont::Normal, true, card);
    subtitle->setObjectName(QStringLiteral("spaceSubtitle"));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    auto *chevron = iconLabel(QStringLiteral("chevron_right"), mutedOf(card), 22, card);
    onThemeChanged(chevron, [chevron] { chevron->setStyleSheet(colorRule(mutedOf(chevron))); });
    row->addWidget(chevron);
    // Mouse events pass through the labels to the button, so the whole card reacts to hover and
    // clicks. The loop reaches only children that exist by now, so anything added to the card must
    // be created above it.
    for (QWidget *child : card->findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    onThemeChanged(card, [card] {
        card->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 12px; background: %2;"
                           " text-align: left; } QPushButton:hover { background: %3; }")
                .arg(borderOf(card).name(), surfaceOf(card).name(), surfaceOf(card).darker(104).name()));
    });
    // The space is captured by value because the card may be gone when the queued call runs.
    // clearLayout() deletes cards at once, so a rebuild during the click would destroy the button
    // while it is still emitting. With this view as the context, the call is dropped if the view
    // is destroyed first.
    connect(card, &QPushButton::clicked, this, [this, space] {
        // Later, not inside the click: opening the space redraws this list.
        QMetaObject::invokeMethod(
            this, [this, space] { emit spaceChosen(space); }, Qt::QueuedConnection);
    });
    return card;
}

QWidget *SpacesView::buildDetail(ThumbnailCache *thumbnails)
{
    m_detail = new QWidget(this);
    m_detail->setObjectName(QStringLiteral("spaceDetail"));
    auto *column = new QVBoxLayout(m_detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(m_detail);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 24, 8);
    row->setSpacing(12);
    auto *back = new QToolButton(header);
    back->setObjectName(QStringLiteral("spaceBackBtn"));
    back->setToolTip(QStringLiteral("All spaces"));
    back->setAccessibleName(QStringLiteral("All spaces"));
    // A shortcut works only while its button is visible, so it does nothing when the list or
    // another page is in front.
    back->setShortcut(QKeySequence::Back); // Alt+Left, and the Back key of mice and keyboards
    back->setAutoRaise(true);
    back->setIconSize(QSize(22, 22));
    back->setCursor(Qt::PointingHandCursor);
    onThemeChanged(back,
                   [back] { back->setIcon(materialIcon(QStringLiteral("arrow_back"), inkOf(back), 22)); });
    connect(back, &QToolButton::clicked, this, &SpacesView::backRequested);
    row->addWidget(back);
    // Icon, name and count stay empty here; showSpace() fills them for each space.
    m_detailIcon = new PlainLabel(header);
    markDecorative(m_detailIcon);
    m_detailIcon->setFont(iconFont(26));
    m_detailIcon->setStyleSheet(colorRule(deepAccent));
    row->addWidget(m_detailIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_detailName = themedLabel(QString(), 18, QFont::Black, false, header);
    m_detailName->setObjectName(QStringLiteral("spaceName"));
    m_detailCount = themedLabel(QString(), 12, QFont::Normal, true, header);
    m_detailCount->setObjectName(QStringLiteral("spaceVideoCount"));
    texts->addWidget(m_detailName);
    texts->addWidget(m_detailCount);
    row->addLayout(texts, 1);
    column->addWidget(header);

    m_detailBody = new QStackedWidget(m_detail);
    m_detailBody->addWidget(spinnerPage(QStringLiteral("spaceVideosLoading"), m_detailBody));
    m_detailBody->addWidget(centredMessage(QStringLiteral("spaceEmpty"), QStringLiteral("video_library"), 64,
                                           {QStringLiteral("No videos in this space yet")}, m_detailBody));
    m_grid = new VideoGrid(thumbnails, m_detailBody);
    m_grid->setObjectName(QStringLiteral("spaceGrid"));
    m_detailBody->addWidget(m_grid);
    column->addWidget(m_detailBody, 1);
    return m_detail;
}

void SpacesView::setState(const State &state)
{
    // An open space wins over everything else, even while the list of spaces is loading. Its
    // header is filled from the record at once, so name and count are visible while the spinner
    // stands in for the videos.
    if (state.space) {
        showSpace(*state.space);
        if (state.spaceVideosLoading) {
            m_detailBody->setCurrentIndex(DetailSpinner);
        } else if (state.spaceVideos.isEmpty()) {
            m_detailBody->setCurrentIndex(DetailEmpty);
        } else {
            // setState() may run again with the same videos, so the grid is given a list only when
            // it differs from the one it holds.
            if (m_grid->videoModel()->videos() != JsonRecords(state.spaceVideos))
                m_grid->setVideos(state.spaceVideos);
            m_detailBody->setCurrentIndex(DetailGrid);
        }
        setCurrentIndex(DetailPage);
        return;
    }
    // Loading comes before the check for an empty list, so "No spaces yet" cannot appear before
    // the answer is in.
    if (state.loading) {
        setCurrentIndex(SpinnerPage);
        return;
    }
    if (state.spaces.isEmpty()) {
        setCurrentIndex(EmptyPage);
        return;
    }
    // Unchanged records keep their cards, so returning from a space does not build the list again.
    if (!m_listBuilt || state.spaces != m_shownSpaces)
        showSpaces(state.spaces);
    setCurrentIndex(ListPage);
}

void SpacesView::showSpaces(const QList<QJsonObject> &spaces)
{
    m_listBuilt = true;
    m_shownSpaces = spaces;
    clearLayout(m_cards);
    // m_cards is nested in the page's column, so this yields the scrolling content widget, which
    // then owns the cards.
    QWidget *content = m_cards->parentWidget();
    for (const QJsonObject &space : spaces) {
        QWidget *card = buildCard(space, content);
        m_cards->addWidget(card);
        card->show(); // at once, not on the layout's next turn
    }
}

void SpacesView::showSpace(const QJsonObject &space)
{
    m_detailIcon->setText(iconText(spaceIcon(space)));
    m_detailName->setText(_textOf(space, "name", QStringLiteral("Space")));
    // The count of the record, not of the loaded list.
    m_detailCount->setText(videoCount(space));
}

QCoro::Task<> LibraryScreen::_loadSpaces()
{
    // The screen can be destroyed while the request is under way. The guard is tested right after
    // the wait, before any member is touched.
    ScreenGuard alive(this);
    _spacesLoading = true;
    redraw();
    auto spaces = co_await api().listSpaces();
    if (!alive)
        co_return;
    _spaces = std::move(spaces);
    _spacesLoaded = true;
    _spacesLoading = false;
    redraw();
}

QCoro::Task<> LibraryScreen::_openSpace(QJsonObject space)
{
    m_thumbnails->forgetFailures();
    ScreenGuard alive(this);
    // The new space is set and the old videos are dropped before the first redraw, so the page
    // never shows one space's name above another's videos.
    _space = space;
    _spaceVideos.clear();
    _spaceVideosLoading = true;
    redraw();
    const QString id = _textOf(space, "id");
    QList<QJsonObject> videos;
    // A record without an id sends no request; the list stays empty and the page ends on its "No
    // videos" message.
    if (!id.isEmpty())
        videos = co_await api().listSpaceVideos(id);
    // The guard comes first because the next check already reads a member. If B is opened while A
    // is loading, A's answer finds B's id and leaves without clearing the loading flag, which B's
    // own answer settles.
    if (!alive)
        co_return;
    // An answer for a space that was closed or replaced meanwhile belongs to no grid on screen.
    if (!_space || _textOf(*_space, "id") != id)
        co_return;
    _spaceVideos = std::move(videos);
    _spaceVideosLoading = false;
    redraw();
}

void LibraryScreen::_closeSpace()
{
    // Resetting the space makes a pending _openSpace() discard its answer. That call then never
    // clears the loading flag, so it is cleared here.
    _space.reset();
    _spaceVideos.clear();
    _spaceVideosLoading = false;
    redraw();
}

} // namespace zorva
