/*
 * Turns one JSON object of tenant-wide figures into a scrolling page, and shows a spinner or a
 * message while there is none. setState is the way in: it picks the page of the stack and calls
 * buildContent when the object differs from the one last built. buildContent stacks headings, stat
 * tiles, ranked videos and member rows in one column, top to bottom. The figures are turned into
 * label text as the page is built, so new figures mean a new page, not an update of the old one.
 */
#include "workspace_view.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/wrap_layout.h"
#include "section_parts.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace zorva {

namespace {

// The first two values are the order in which the constructor adds its pages, and setState passes
// them to setCurrentIndex. The content page is added after them, so taking it out and putting in a
// new one leaves their indexes alone.
enum Page { SpinnerPage = 0, UnavailablePage = 1, ContentPage = 2 };

// A bordered box with rounded corners on the surface colour.
void styleBox(QFrame *box)
{
    // The rule is tied to the box's object name, so the border and background stay off the labels
    // inside it. The name goes into the selector, which is why the callers set it before they call
    // styleBox.
    onThemeChanged(box, [box] {
        box->setStyleSheet(
            QStringLiteral("#%1 { border: 1px solid %2; border-radius: 12px; background: %3; }")
                .arg(box->objectName(), borderOf(box).name(), surfaceOf(box).name()));
    });
}

// A small round badge with white text.
QLabel *roundBadge(const QString &text, const QColor &fill, QFont::Weight weight, QWidget *parent)
{
    QLabel *badge = textLabel(text, 12, weight, parent);
    badge->setFixedSize(26, 26);
    badge->setAlignment(Qt::AlignCenter);
    // The radius of 13 is half the fixed side of 26, which makes the badge a circle. Change the
    // two together.
    badge->setStyleSheet(
        QStringLiteral("color: white; background: %1; border-radius: 13px;").arg(fill.name()));
    return badge;
}

} // namespace

QString _wsWatch(qint64 ms)
{
    // Rounded to whole seconds before the split, so a round-up carries into the minutes: 59600 ms
    // is 60 s and reads "1m 00s", not "60s".
    const qint64 s = std::llround(double(ms) / 1000.0);
    const qint64 h = s / 3600, m = (s % 3600) / 60, r = s % 60;
    // From one hour on the seconds are dropped, not rounded: 7199 s reads "1h 59m".
    if (h > 0)
        return QStringLiteral("%1h %2m").arg(h).arg(m);
    // Seconds are padded to two digits when minutes stand before them: 425 s is 7 minutes and 5
    // seconds, "7m 05s".
    if (m >= 1)
        return QStringLiteral("%1m %2s").arg(m).arg(r, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1s").arg(r);
}

QString wsCompletionText(const QJsonValue &fraction)
{
    // A missing value or one that is not a number counts as 0 and reads "0%". Nothing is clamped,
    // so 1.2 would read "120%".
    return QStringLiteral("%1%").arg(std::llround(fraction.toDouble(0) * 100));
}

WorkspaceView::WorkspaceView(QWidget *parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("wsAnalytics"));
    addWidget(spinnerPage(QStringLiteral("wsLoading"), this));
    addWidget(centredMessage(QStringLiteral("wsUnavailable"), QStringLiteral("insights"), 56,
                             {QStringLiteral("Workspace analytics are not available yet.")}, this));
}

void WorkspaceView::setState(const std::optional<QJsonObject> &stats, bool loading)
{
    // The loading flag matters only without figures. m_content and m_shown are left as they are
    // here, so if the same figures come back, the page already built is shown again.
    if (!stats) {
        setCurrentIndex(loading ? SpinnerPage : UnavailablePage);
        return;
    }
    // Equal figures keep the existing page, and with it the place the user has scrolled to.
    if (!m_content || stats != m_shown) {
        if (m_content) {
            // removeWidget takes the page out of the stack but does not delete it. deleteLater
            // waits for the event loop, so an event still being handled by the old page can finish
            // first.
            removeWidget(m_content);
            m_content->deleteLater();
        }
        m_shown = stats;
        m_content = buildContent(*stats);
        addWidget(m_content);
    }
    setCurrentWidget(m_content);
}

QWidget *WorkspaceView::buildContent(const QJsonObject &stats)
{
    // Rows go into the inner content widget through its column; what is returned, and added to the
    // stack, is the scroll area around them.
    const ScrollPage page = scrollPage(QStringLiteral("wsContent"), this);
    QWidget *content = page.content;
    QVBoxLayout *column = page.column;
    column->addWidget(themedLabel(QStringLiteral("Workspace analytics"), 22, QFont::Black, false, content));
    column->addWidget(themedLabel(QStringLiteral("Tenant-wide activity across every recording."), 14,
                                  QFont::Normal, true, content));
    column->addSpacing(10);
    column->addWidget(buildStatRow(stats, content));
    column->addSpacing(14);

    column->addWidget(themedLabel(QStringLiteral("Top videos"), 16, QFont::Black, false, content));
    const QList<QJsonObject> top = _records(stats.value(QStringLiteral("top_videos")));
    if (top.isEmpty())
        column->addWidget(themedLabel(QStringLiteral("No videos yet."), 14, QFont::Normal, true, content));
    // The rank is the position in the list plus one. Nothing is sorted here, so the order received
    // is the order shown.
    for (int i = 0; i < top.size(); ++i)
        column->addWidget(_wsTopRow(i + 1, top[i], content));

    const QList<QJsonObject> members = _records(stats.value(QStringLiteral("per_member")));
    // Without members the heading is left out too, whereas an empty list of top videos keeps its
    // heading and says so.
    if (!members.isEmpty()) {
        column->addSpacing(14);
        auto *heading = themedLabel(QStringLiteral("Per member"), 16, QFont::Black, false, content);
        heading->setObjectName(QStringLiteral("wsPerMemberHeading"));
        column->addWidget(heading);
        for (const QJsonObject &member : members)
            column->addWidget(_wsMemberRow(member, content));
    }
    // Takes up the spare height, so a short page keeps its rows together at the top.
    column->addStretch();
    return page.scroll;
}

QWidget *WorkspaceView::buildStatRow(const QJsonObject &stats, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *flow = new WrapLayout(row, 14);
    const auto integer = [&stats](const char *key) {
        return QString::number(_asInt(stats.value(QLatin1String(key))));
    };
    flow->addWidget(
        _wsStat(QStringLiteral("Videos"), integer("total_videos"), QStringLiteral("video_library"), row));
    flow->addWidget(
        _wsStat(QStringLiteral("Views"), integer("total_views"), QStringLiteral("visibility"), row));
    flow->addWidget(_wsStat(QStringLiteral("Watch time"),
                            _wsWatch(_asInt(stats.value(QStringLiteral("total_watch_ms")))),
                            QStringLiteral("schedule"), row));
    flow->addWidget(_wsStat(QStringLiteral("Avg completion"),
                            wsCompletionText(stats.value(QStringLiteral("avg_completion"))),
                            QStringLiteral("donut_large"), row));
    flow->addWidget(
        _wsStat(QStringLiteral("Active viewers"), integer("active_viewers"), QStringLiteral("people"), row));
    return row;
}

QWidget *WorkspaceView::_wsStat(const QString &label, const QString &value, const QString &icon,
                                QWidget *parent)
{
    auto *tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("wsStat"));
    tile->setFixedWidth(190);
    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(iconLabel(icon, accent, 18, tile));
    line->addWidget(themedLabel(label, 13, QFont::DemiBold, true, tile), 1);
    column->addLayout(line);
    auto *figure = themedLabel(value, 24, QFont::Black, false, tile);
    figure->setObjectName(QStringLiteral("wsStatValue"));
    figure->setAccessibleName(label);
    column->addWidget(figure);
    styleBox(tile);
    return tile;
}

QWidget *WorkspaceView::_wsTopRow(int rank, const QJsonObject &video, QWidget *parent)
{
    auto *box = new QFrame(parent);
    // The name carries the rank, so each row's name is distinct, such as "wsTopRow1"; styleBox
    // below uses it as the selector.
    box->setObjectName(QStringLiteral("wsTopRow%1").arg(rank));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 16, 10);
    row->setSpacing(12);
    row->addWidget(roundBadge(QString::number(rank), accent, QFont::Black, box));
    // One line, cut with an ellipsis at any width (a long title never widens the page).
    auto *title = themedLabel(_textOf(video, "title", QStringLiteral("Untitled")), 14, QFont::DemiBold, false,
                              box, true);
    title->setObjectName(QStringLiteral("wsTopTitle"));
    // Ignored makes the layout disregard the title's own width; the stretch of 1 then gives it
    // what the badge, the icon and the figure leave over.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);
    auto *eye = iconLabel(QStringLiteral("visibility"), mutedOf(box), 16, box);
    // The muted colour depends on the theme, so it is read again at a change; the colour handed to
    // iconLabel above was read just once.
    onThemeChanged(eye, [eye] { eye->setStyleSheet(colorRule(mutedOf(eye))); });
    row->addWidget(eye);
    auto *views = themedLabel(QString::number(_asInt(video.value(QStringLiteral("views")))), 14, QFont::Bold,
                              false, box);
    views->setObjectName(QStringLiteral("wsTopViews"));
    row->addWidget(views);
    styleBox(box);
    return box;
}

QWidget *WorkspaceView::_wsMemberRow(const QJsonObject &member, QWidget *parent)
{
    const QString name = _textOf(member, "user", QStringLiteral("Unknown"));
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("wsMemberRow"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 16, 10);
    row->setSpacing(12);
    // "ada" gives "A". The fallback letter covers a name that is still empty after the look-up
    // above.
    auto *initial = roundBadge(name.isEmpty() ? QStringLiteral("U") : name.left(1).toUpper(), deepAccent,
                               QFont::Bold, box);
    initial->setObjectName(QStringLiteral("wsMemberInitial"));
    row->addWidget(initial);
    auto *who = themedLabel(name, 14, QFont::DemiBold, false, box, true);
    row->addWidget(who, 1);
    auto *figures = themedLabel(QStringLiteral("%1 videos  -  %2 views")
                                    .arg(_asInt(member.value(QStringLiteral("videos"))))
                                    .arg(_asInt(member.value(QStringLiteral("views")))),
                                13, QFont::Normal, true, box);
    figures->setObjectName(QStringLiteral("wsMemberFigures"));
    row->addWidget(figures);
    styleBox(box);
    return box;
}

} // namespace zorva
