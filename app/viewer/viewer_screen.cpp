/*
 * Builds the viewer page around one media player, starts the stream and fills the page from the
 * service. The constructor makes the player first because the body hands it to the player box,
 * then the widgets, and starts the loads last because they call into the sections. _load() reads
 * the public data, swaps the spinner for the body and reports the view. Title, owner, views and
 * rate are kept in fields that redraw() copies into the widgets, while the sections hold and draw
 * their own data.
 */
#include "viewer_screen.h"

#include "action_items_section.h"
#include "analytics_section.h"
#include "app/service/quarn_api.h"
#include "app/shell/camera_bubble.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "app/shell/plugins.h"
#include "app/shell/spinner.h"
#include "app/shell/theme_toggle.h"
#include "comments_section.h"
#include "discussion_section.h"
#include "display_awake.h"
#include "highlights_section.h"
#include "owner_tools_section.h"
#include "player_box.h"
#include "reactions_section.h"
#include "references_section.h"
#include "section_widgets.h"
#include "summary_section.h"
#include "transcript_section.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeySequence>
#include <QLabel>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// The warning threshold keeps the debug lines of failed requests silent until this category is
// enabled.
Q_LOGGING_CATEGORY(lcViewer, "zorva.viewer", QtWarningMsg)

namespace zorva {

namespace {

// Each rate becomes a menu row found again by its label, so two entries must differ within the six
// significant digits that _rateLabel() keeps.
constexpr double kRates[] = {0.5, 1.0, 1.25, 1.5, 2.0};
constexpr int kColumnMaxWidth = 1040;
constexpr int kMenuIcon = 20; // the icons of the app's menus

// A new pixmap has undefined content, so it must be filled to be invisible.
QIcon blankIcon()
{
    QPixmap blank(kMenuIcon, kMenuIcon);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

// The speed control's face: the speed icon, the rate and a drop-down arrow, in the ink colour.
class SpeedButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

    // The width follows the layout in paintEvent(): for a 40 px text the hint is 102, the icon
    // covers 8 to 26, the text starts at 30 and the arrow covers 72 to 92, which leaves 10 px at
    // the right. Change both together.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 18 + 20 + 24, 36}; }

protected:
    // The base class is not called, so the style's own frame, text and menu arrow are not drawn as
    // well.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = inkOf(this);
        if (underMouse() || isDown()) {
            QColor hover = ink;
            hover.setAlphaF(0.08f);
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(QRectF(rect()), 18, 18);
        }
        // Centres the 18 px icon: at height 36 it starts at 9. The arrow is 2 px taller and so
        // starts 1 px higher.
        const int y = (height() - 18) / 2;
        materialIcon(QStringLiteral("speed"), ink, 18).paint(&p, QRect(8, y, 18, 18));
        p.setPen(ink);
        const int textWidth = fontMetrics().horizontalAdvance(text());
        p.drawText(QRect(30, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        materialIcon(QStringLiteral("arrow_drop_down"), ink, 20)
            .paint(&p, QRect(32 + textWidth, y - 1, 20, 20));
    }
};

// A tinted pill with an icon in front of its text.
class IconPill : public PlainLabel
{
public:
    IconPill(QString icon, QWidget *parent) : PlainLabel(parent), m_icon(std::move(icon)) {}

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // This painter lives in its own block because it must end before QLabel opens another
            // on the same widget. The pill and icon come first so that the text lands on top.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QColor tint = accent;
            tint.setAlpha(34);
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
            // The icon covers 12 to 28 px from the left. The label's text is kept clear of it by
            // the 34 px left padding set in _titleRow(), so the two numbers belong together.
            materialIcon(m_icon, accentOf(this), 16).paint(&p, QRect(12, (height() - 16) / 2, 16, 16));
        }
        QLabel::paintEvent(event);
    }

private:
    QString m_icon;
};

} // namespace

ViewerScreen::ViewerScreen(QString slug, QString id, bool owner, QWidget *parent)
    : QWidget(parent), shareSlug(std::move(slug)), videoId(std::move(id)), isOwner(owner),
      _anonKey(_randKey())
{
    setObjectName(QStringLiteral("viewerScreen"));
    // Without a media back end that loads there is no player: the box shows its placeholder.
    if (loadVideoPlayerBackend()) {
        // Without a back end _player stays null; the seek, position and rate methods test for
        // that.
        _player = new QMediaPlayer(this);
        m_audio = new QAudioOutput(this);
        _player->setAudioOutput(m_audio);
        // The display stays awake while the video plays.
        auto *awake = new DisplayAwake(this);
        // Paused and stopped both pass false. With awake as the context object, the connection
        // ends when it is destroyed.
        connect(_player, &QMediaPlayer::playbackStateChanged, awake,
                [awake](QMediaPlayer::PlaybackState state) {
                    awake->setPlaying(state == QMediaPlayer::PlayingState);
                });
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTopBar());
    m_pages = new QStackedWidget(this);
    auto *spinnerPage = new QWidget(m_pages);
    auto *spinnerLayout = new QVBoxLayout(spinnerPage);
    auto *spinner = new Spinner(36, 3, accent, spinnerPage);
    spinner->setObjectName(QStringLiteral("viewerLoading"));
    spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
    // Page 0 is the spinner and page 1 the body; redraw() selects them by these indexes, so the
    // order of the two calls matters.
    m_pages->addWidget(spinnerPage);
    m_pages->addWidget(buildBody());
    column->addWidget(m_pages, 1);

    // The stream opens and plays at once, with its picture output attached; a stream that fails later
    // is the player's to show.
    if (_player) {
        _player->setSource(QUrl(api().streamUrl(shareSlug)));
        _player->play();
    }

    redraw();
    startLoads();
}

// The calls are not awaited: a QCoro task starts when called, runs to its first wait and goes on
// by itself after the task object is dropped.
void ViewerScreen::startLoads()
{
    // In this order, none waiting for another; each result redraws only its own section.
    _load();
    m_reactions->_loadReactionTimeline();
    // These tests must match those in buildBody(), which makes the sections under the same
    // conditions. A load called under a looser test would reach a section that was never made.
    if (_hasVideoId()) {
        m_actionItems->_loadTasks();
        m_transcript->_loadTranscript();
        m_summary->_loadSummary();
    }
    if (isOwner && _hasVideoId()) {
        m_analytics->_loadAnalytics();
        m_highlights->_loadHighlights();
        m_references->_loadReferences();
    }
}

ViewerScreen::~ViewerScreen()
{
    // Coroutines waiting for a reply see this mark through their guard and leave the page's
    // members alone.
    markScreenGone(this);
    // No stop() here: on a stream that never prerolled (unreachable, still buffering) it waits up
    // to a second for a state the pipeline cannot reach. The player's own teardown goes straight to
    // its null state, which silences it at once.
}

const QList<QJsonObject> &ViewerScreen::comments() const
{
    // buildBody() makes the comments section for every viewer, so no null test is needed.
    return m_comments->comments();
}

QWidget *ViewerScreen::buildTopBar()
{
    auto *bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 12, 0);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("viewerBack"));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    back->setShortcut(QKeySequence::Back); // Alt+Left, and the Back key of mice and keyboards
    back->setIconSize(QSize(24, 24));
    // The ink is baked into the icon's pixels, so a theme change needs a new icon.
    onThemeChanged(back,
                   [back] { back->setIcon(materialIcon(QStringLiteral("arrow_back"), inkOf(back), 24)); });
    connect(back, &QToolButton::clicked, this, [this] {
        // A page that is not inside a navigator has nothing to go back to, and the click does
        // nothing.
        if (auto *nav = Navigator::of(this))
            nav->pop();
    });
    row->addWidget(back);
    row->addWidget(_cameraBubble(24, accent, bar));
    m_barTitle = new ElidingLabel(bar);
    {
        QFont f = m_barTitle->font();
        f.setPixelSize(18);
        f.setWeight(QFont::ExtraBold);
        m_barTitle->setFont(f);
    }
    m_barTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_barTitle->setObjectName(QStringLiteral("viewerBarTitle"));
    row->addWidget(m_barTitle, 1);
    row->addWidget(_themeToggle(QStringLiteral("viewerThemeToggle"), bar));
    onThemeChanged(
        bar, [this] { m_barTitle->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(this).name())); });
    return bar;
}

// Needs m_pages and, where there is one, the player. Sections appear in the order they are added.
// Without a video id the page keeps the player, playback bar, reactions, title and comments, even
// for the owner.
QWidget *ViewerScreen::buildBody()
{
    auto *scroll = new QScrollArea(m_pages);
    scroll->setAccessibleName(QStringLiteral("Video page")); // it takes focus to scroll by keys
    scroll->setObjectName(QStringLiteral("viewerBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the canvas colour painted by paintEvent() show through; an opaque scroll area would
    // cover it.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // One column, centred, no wider than a comfortable reading width; the player scales with it.
    auto *page = new QWidget(scroll);
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(page);
    // In a view 1400 px wide the column takes 1040 and leaves 180 on each side; in a narrower one
    // it takes the full width.
    content->setMaximumWidth(kColumnMaxWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(12);
    // The box seeks through the same method as the transcript rows. The callback holds this
    // screen, which owns the box and outlives it.
    m_playerBox = new PlayerBox(
        _player, m_audio, [this](qint64 ms) { _seekTo(ms); }, content);
    column->addWidget(m_playerBox);
    column->addWidget(_playbackBar());
    m_reactions = new ReactionsSection(*this, content);
    column->addWidget(m_reactions);
    column->addWidget(_titleRow());
    if (isOwner && _hasVideoId()) {
        m_ownerTools = new OwnerToolsSection(*this, content);
        column->addWidget(m_ownerTools);
        m_analytics = new AnalyticsSection(*this, content);
        column->addWidget(m_analytics);
        m_highlights = new HighlightsSection(*this, content);
        column->addWidget(m_highlights);
        m_discussion = new DiscussionSection(*this, content);
        column->addWidget(m_discussion);
        m_references = new ReferencesSection(*this, content);
        column->addWidget(m_references);
    }
    if (_hasVideoId()) {
        m_summary = new SummarySection(*this, content);
        column->addWidget(m_summary);
        m_actionItems = new ActionItemsSection(*this, content);
        column->addWidget(m_actionItems);
        m_transcript = new TranscriptSection(*this, content);
        column->addWidget(m_transcript);
    }
    // Comments are tied to the share slug, so they work without a video id.
    m_comments = new CommentsSection(shareSlug, content);
    column->addWidget(m_comments);
    // Takes up the spare height, so a short page keeps its sections together at the top.
    column->addStretch();
    scroll->setWidget(page);
    return scroll;
}

QWidget *ViewerScreen::_playbackBar()
{
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    auto *tune = new PlainLabel(bar);
    auto *label = textLabel(QStringLiteral("Playback"), 13, QFont::Normal, bar);
    row->addWidget(tune);
    row->addWidget(label);
    row->addStretch();
    m_speed = new SpeedButton(bar);
    m_speed->setCursor(Qt::PointingHandCursor);
    m_speed->setObjectName(QStringLiteral("speedBtn"));
    m_speed->setToolTip(QStringLiteral("Playback speed"));
    m_speed->setAccessibleName(QStringLiteral("Playback speed"));
    // A press opens the menu at once; the button has no action of its own.
    m_speed->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_speed);
    menu->setObjectName(QStringLiteral("speedMenu"));
    for (double r : kRates) {
        QAction *action = menu->addAction(_rateLabel(r) + u'x');
        // The name is the key by which the current row is found, both here when the menu opens and
        // in tickCurrentRate(). It lacks the "x" of the visible text: "rate_1.25" for "1.25x".
        action->setObjectName(QStringLiteral("rate_") + _rateLabel(r));
        connect(action, &QAction::triggered, this, [this, r] { _setRate(r); });
    }
    // It opens on the current rate.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // Reads _rate each time the menu opens, so it follows later changes. If no row has that
        // rate, none is made active.
        for (QAction *action : menu->actions()) {
            if (action->objectName() == QStringLiteral("rate_") + _rateLabel(_rate))
                menu->setActiveAction(action);
        }
    });
    m_speed->setMenu(menu);
    row->addWidget(m_speed);
    // Set up after setMenu() because tickCurrentRate() walks the button's menu. The button picks
    // its ink while painting and needs just an update, whereas the tick is a finished icon and
    // must be made again.
    onThemeChanged(bar, [this, tune, label] {
        tune->setPixmap(materialIcon(QStringLiteral("tune"), mutedOf(this), 18).pixmap(18, 18));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(mutedOf(this).name()));
        m_speed->update();
        tickCurrentRate();
    });
    return bar;
}

QWidget *ViewerScreen::_titleRow()
{
    auto *row = new QWidget(this);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    auto *texts = new QVBoxLayout;
    m_title = new ElidingLabel(row);
    {
        QFont f = m_title->font();
        f.setPixelSize(20);
        f.setWeight(QFont::ExtraBold);
        m_title->setFont(f);
    }
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_title->setObjectName(QStringLiteral("videoTitle"));
    m_byline = textLabel(QString(), 13, QFont::Normal, row);
    m_byline->setObjectName(QStringLiteral("videoByline"));
    texts->addWidget(m_title);
    texts->addWidget(m_byline);
    // The texts get the spare width, so a long title elides before it can push the view count out.
    line->addLayout(texts, 1);
    m_viewCount = new IconPill(QStringLiteral("visibility"), row);
    {
        QFont f = m_viewCount->font();
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        m_viewCount->setFont(f);
    }
    m_viewCount->setObjectName(QStringLiteral("viewCount"));
    line->addWidget(m_viewCount, 0, Qt::AlignVCenter);
    onThemeChanged(row, [this] {
        m_title->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(this).name()));
        m_byline->setStyleSheet(QStringLiteral("color: %1;").arg(mutedOf(this).name()));
        m_viewCount->setStyleSheet(
            QStringLiteral("color: %1; padding: 6px 12px 6px 34px;").arg(accentOf(this).name()));
    });
    return row;
}

void ViewerScreen::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), canvasOf(this));
}

void ViewerScreen::tickCurrentRate()
{
    // A tick on the current rate, a blank of the same size on the others: rows with icons of the
    // other menus' size have their height.
    for (QAction *action : m_speed->menu()->actions()) {
        // Compares labels, not doubles, in the same form in which the names were made.
        const bool current = action->objectName() == QStringLiteral("rate_") + _rateLabel(_rate);
        action->setIcon(current ? materialIcon(QStringLiteral("check"), inkOf(this), kMenuIcon)
                                : blankIcon());
    }
}

// Copies the fields into the widgets and changes no state, so it can be called after any change
// once the page is built.
void ViewerScreen::redraw()
{
    // _loading ends with the first public read, whether it worked or not, so a failed read still
    // opens the body with the values the fields had before.
    m_pages->setCurrentIndex(_loading ? 0 : 1);
    // Both titles elide to the width they have; the whole title is their tool tip.
    m_barTitle->setText(_title);
    m_title->setText(_title);
    setPlainToolTip(m_title, _title);
    m_title->setAccessibleName(_title);
    m_byline->setText(_ownerName.isEmpty() ? QStringLiteral("Shared via link")
                                           : QStringLiteral("By ") + _ownerName);
    m_viewCount->setText(QStringLiteral("%1 views").arg(_views));
    m_speed->setText(_rateLabel(_rate) + u'x');
    tickCurrentRate();
}

// Runs in two steps: read the video and show it, then report the view and correct the count.
// Members may be touched only where the guard has been checked since the last wait.
QCoro::Task<> ViewerScreen::_load()
{
    ScreenGuard alive(this);
    // The view is posted even after the page is gone, when the members no longer exist, so the
    // request works from copies held by the coroutine.
    const QString slug = shareSlug;
    const QString anonKey = _anonKey;
    std::optional<QJsonObject> reply;
    try {
        reply = co_await api().publicVideo(slug);
    } catch (const ApiError &e) {
        qCDebug(lcViewer) << "public read failed:" << e.what();
    }
    if (alive) {
        if (reply) {
            const QJsonObject video = reply->value(QStringLiteral("video")).toObject();
            // A reply without a title keeps the one already set. A missing owner name becomes
            // empty instead, which redraw() shows as "Shared via link".
            if (video.value(QStringLiteral("title")).isString())
                _title = video.value(QStringLiteral("title")).toString();
            _ownerName = video.value(QStringLiteral("owner_name")).toString();
            _views = _asInt(video.value(QStringLiteral("view_count")));
            m_comments->setComments(_records(reply->value(QStringLiteral("comments"))));
            m_reactions->setReactions(_records(reply->value(QStringLiteral("reactions"))));
        }
        // Outside the test for a reply, so the spinner also goes away after a failure.
        _loading = false;
        redraw();
    }

    // The view is reported once per opening, right after the first read, whatever it gave, also
    // when the page was closed meanwhile (only its result is dropped then).
    std::optional<qint64> count;
    try {
        count = co_await api().postView(slug, anonKey);
    } catch (const ApiError &e) {
        qCDebug(lcViewer) << "view report failed:" << e.what();
    }
    if (!alive)
        co_return;
    // Example: the first read gave 41 views. A post that answers 42 is shown directly; one that
    // fails or brings no count leads to a second read, and if that fails too, 41 stays. The read
    // stands outside the catch block because C++ does not allow co_await inside a handler.
    if (!count) {
        std::optional<QJsonObject> again;
        try {
            again = co_await api().publicVideo(slug);
        } catch (const ApiError &e) {
            qCDebug(lcViewer) << "second public read failed:" << e.what();
        }
        if (!alive)
            co_return;
        if (again)
            count =
                _asInt(again->value(QStringLiteral("video")).toObject().value(QStringLiteral("view_count")));
    }
    if (count)
        _views = *count;
    redraw();
    // Sent even when no count could be had: it marks the end of the attempt, not its success. A
    // page closed meanwhile does not send it.
    emit viewReported();
}

void ViewerScreen::_seekTo(qint64 ms)
{
    if (_player)
        _player->setPosition(ms);
}

// Without a player the position reads as 0, the same as at the start of the video.
qint64 ViewerScreen::_positionMs() const
{
    return _player ? _player->position() : 0;
}

// The rate is kept and shown even without a player.
void ViewerScreen::_setRate(double rate)
{
    _rate = rate;
    redraw();
    if (_player)
        _player->setPlaybackRate(rate);
}

QString ViewerScreen::_rateLabel(double rate)
{
    // QString::number ignores the locale and writes a point everywhere, so the object names built
    // from it stay the same on every system.
    return QString::number(rate, 'g', 6); // 1 -> "1", 1.25 -> "1.25"
}

} // namespace zorva
