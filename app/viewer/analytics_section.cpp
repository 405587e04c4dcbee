/*
 * Shows the owner how a video was watched: figures, a bar per decile, a retention curve and short
 * lists of people. _loadAnalytics fetches four answers, stores them together and calls redraw,
 * which throws away the body and builds it anew from what is stored. The free functions turn JSON
 * into plain numbers for the charts. The builder methods return widgets parented to the body or to
 * a box in it, apart from _personTile, whose callers give it a parent. Header, refresh button and
 * progress bar live outside the body, so they survive a redraw.
 */
#include "analytics_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "reactions_section.h"
#include "section_widgets.h"
#include "viewer_screen.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace zorva {

namespace {

// The histogram's layout depends on this height: less 14 for the labels and 2 for a gap, the bars
// stand on y = 102, and the tallest, 84 high, leaves 18 above it for its count.
constexpr int kHistogramHeight = 118;
constexpr int kChartHeight = 96;
constexpr qsizetype kViewersShown = 4;
constexpr qsizetype kWatchersShown = 3;

// The text is set as plain text, so names from the service appear literally even when they look
// like markup. Size and weight go through the font, not the style sheet, so that fontMetrics() on
// the label reflects them, as _personTile needs.
QLabel *styled(const QString &text, int pixelSize, bool bold, const QColor &color, QWidget *parent)
{
    auto *label = new PlainLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

// Ten columns, bottoms aligned: the count, the bar, the decile's label.
class DecileHistogram : public QWidget
{
public:
    DecileHistogram(const std::array<qint64, 10> &counts, QWidget *parent) : QWidget(parent), m_counts(counts)
    {
        setObjectName(QStringLiteral("decileHistogram"));
        setFixedHeight(kHistogramHeight);
    }
    const std::array<qint64, 10> &counts() const { return m_counts; }
    // The height of bar i in pixels.
    double barHeight(int i) const
    {
        // Bars scale to the largest count and keep a 3 px stub, so an empty decile is still
        // visible. With a maximum of 20, a count of 5 gives 3 + 5 * 81 / 20 = 23.25 and the 20
        // itself gives 84. A negative count is treated as 0, and a maximum of 0 gives every bar 3
        // instead of dividing by zero.
        const qint64 max = std::max<qint64>(0, *std::max_element(m_counts.begin(), m_counts.end()));
        return max > 0 ? 3.0 + double(std::max<qint64>(m_counts[i], 0)) * 81.0 / double(max) : 3.0;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double column = double(width()) / 10.0;
        constexpr double labelHeight = 14, countHeight = 14;
        const double bottom = kHistogramHeight - labelHeight - 2;
        QFont small = font();
        small.setPixelSize(11);
        QFont smaller = font();
        smaller.setPixelSize(10);
        for (int i = 0; i < 10; ++i) {
            const double h = barHeight(i);
            // Bars take 60% of their column up to 36 px: a 500 px wide widget has 50 px columns
            // and 30 px bars, and from 600 px on just the gaps grow.
            const double barWidth = std::min(column * 0.6, 36.0);
            const QRectF bar(column * i + (column - barWidth) / 2, bottom - h, barWidth, h);
            QPainterPath path;
            path.addRoundedRect(bar.adjusted(0, 0, 0, 3), 3, 3); // rounded top corners only
            p.save();
            p.setClipRect(QRectF(bar.left(), bar.top(), bar.width(), bar.height()));
            p.fillPath(path, i == 9 ? deepAccent : QColor::fromRgba(0x99625DF5));
            p.restore();
            p.setPen(inkOf(this));
            p.setFont(small);
            p.drawText(QRectF(column * i, bar.top() - countHeight - 1, column, countHeight), Qt::AlignCenter,
                       QString::number(m_counts[i]));
            p.setPen(mutedOf(this));
            p.setFont(smaller);
            p.drawText(QRectF(column * i, bottom + 2, column, labelHeight), Qt::AlignCenter,
                       QString::number(i * 10));
        }
    }

private:
    std::array<qint64, 10> m_counts;
};

} // namespace

std::array<qint64, 10> _deciles(const QJsonObject &engagement)
{
    std::array<qint64, 10> counts{};
    const QJsonArray entries = engagement.value(QStringLiteral("decile_histogram")).toArray();
    // The result has ten buckets whatever arrives: a shorter array leaves the rest at 0 and
    // entries past the tenth are ignored, so the index stays within counts.
    for (qsizetype i = 0; i < std::min<qsizetype>(entries.size(), 10); ++i)
        counts[size_t(i)] = bucketCount(entries.at(i));
    return counts;
}

QList<double> _retentionFracs(const std::optional<QJsonObject> &retention)
{
    QList<double> fracs;
    if (!retention)
        return fracs;
    // An entry that is not an object is left out, while an object without a numeric reached_frac
    // counts as 0. Positions are not kept: RetentionChart spreads whatever remains evenly over the
    // width.
    for (const auto &point : retention->value(QStringLiteral("points")).toArray()) {
        if (point.isObject())
            fracs.append(point.toObject().value(QStringLiteral("reached_frac")).toDouble(0.0));
    }
    return fracs;
}

QString completionText(const QJsonValue &rate)
{
    // The rate is a fraction: 0.756 becomes 75.6 and then 76%. A missing or non-numeric rate
    // counts as 0, and the finite test is there because llround has no defined result for infinity
    // or NaN.
    const double percent = rate.toDouble(0.0) * 100.0;
    return QString::number(std::isfinite(percent) ? std::llround(percent) : 0) + u'%';
}

RetentionChart::RetentionChart(QList<double> fracs, QColor line, QColor fill, QColor grid, QWidget *parent)
    : QWidget(parent), m_fracs(std::move(fracs)), m_line(std::move(line)), m_fill(std::move(fill)),
      m_grid(std::move(grid))
{
    setObjectName(QStringLiteral("retentionChart"));
    setFixedHeight(kChartHeight);
}

// Spreads the values evenly over the width and flips them, since y grows downwards: 1.0, 0.5 and
// 0.0 in 200 by 96 become (0, 0), (100, 48) and (200, 96). A single value sits at x = 0, because n
// - 1 would be a zero divisor.
QList<QPointF> RetentionChart::points(const QList<double> &fracs, double w, double h)
{
    QList<QPointF> out;
    const qsizetype n = fracs.size();
    for (qsizetype i = 0; i < n; ++i) {
        const double x = n == 1 ? 0.0 : w * double(i) / double(n - 1);
        const double v = std::clamp(fracs[i], 0.0, 1.0);
        out.append({x, h - v * h});
    }
    return out;
}

void RetentionChart::paintEvent(QPaintEvent *)
{
    const double w = width(), h = height();
    if (w <= 0 || h <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_grid, 1));
    for (int i = 0; i <= 4; ++i) {
        // The lines divide the height into quarters. The lowest is lifted half a pixel, to 95.5 at
        // a height of 96, so that it is not cut off at the widget's edge.
        const double y = std::min(h * i / 4.0, h - 0.5);
        p.drawLine(QPointF(0, y), QPointF(w, y));
    }
    if (m_fracs.isEmpty())
        return;
    const QList<QPointF> pts = points(m_fracs, w, h);
    // The area starts and ends on the bottom edge so that closing it runs along the axis. The
    // curve is a separate open path, as stroking the area would also draw its sides and base.
    QPainterPath area(QPointF(0, h));
    for (const QPointF &pt : pts)
        area.lineTo(pt);
    area.lineTo(w, h);
    area.closeSubpath();
    p.fillPath(area, m_fill);
    QPainterPath curve(pts.first());
    for (qsizetype i = 1; i < pts.size(); ++i)
        curve.lineTo(pts[i]);
    p.setPen(QPen(m_line, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);
}

AnalyticsSection::AnalyticsSection(ViewerScreen &screen, QWidget *parent) : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("analyticsSection"));
    // A QWidget subclass does not paint its style sheet's border without this attribute. The
    // #analyticsSection selector keeps the border off the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    onThemeChanged(this, [this] {
        setStyleSheet(QStringLiteral("#analyticsSection { border: 1px solid %1; border-radius: 12px; }")
                          .arg(borderOf(this).name()));
    });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 14);
    column->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(iconLabel(QStringLiteral("insights"), deepAccent, 20, this));
    auto *title = styled(QStringLiteral("Analytics"), 16, true, inkOf(this), this);
    header->addWidget(title);
    header->addStretch();
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("analyticsRefreshBtn"));
    m_refresh->setToolTip(QStringLiteral("Refresh analytics"));
    m_refresh->setAccessibleName(m_refresh->toolTip());
    m_refresh->setAutoRaise(true);
    m_refresh->setIcon(materialIcon(QStringLiteral("refresh"), inkOf(this), 20));
    connect(m_refresh, &QToolButton::clicked, this, [this] { _loadAnalytics(); });
    header->addWidget(m_refresh);
    column->addLayout(header);
    m_progress = thinProgress(this);
    column->addWidget(m_progress);
    m_body = new QWidget(this);
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(0, 0, 0, 0);
    m_bodyColumn->setSpacing(12);
    column->addWidget(m_body);
    // Needs m_refresh, m_progress and m_bodyColumn to exist. Nothing is fetched here; that takes a
    // call of _loadAnalytics.
    redraw();
}

AnalyticsSection::~AnalyticsSection()
{
    markScreenGone(this);
}

QWidget *AnalyticsSection::_statTile(const QString &label, const QString &value, const QString &icon)
{
    auto *tile = new QWidget(m_body);
    tile->setObjectName(QStringLiteral("statTile"));
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(QStringLiteral("#statTile { border: 1px solid %1; border-radius: 10px; }")
                            .arg(borderOf(this).name()));
    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(2);
    column->addWidget(iconLabel(icon, deepAccent, 18, tile));
    auto *caption = styled(label, 12, false, mutedOf(this), tile);
    caption->setObjectName(QStringLiteral("statLabel"));
    column->addWidget(caption);
    auto *figure = styled(value, 22, true, inkOf(this), tile);
    figure->setObjectName(QStringLiteral("statValue"));
    column->addWidget(figure);
    return tile;
}

QWidget *AnalyticsSection::_analyticsStats(const QJsonObject &engagement)
{
    auto *row = new QWidget(m_body);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    const double avg = engagement.value(QStringLiteral("avg_watch_ms")).toDouble(0.0);
    // The bound keeps the value within what llround can put in a qint64; anything at or beyond it
    // shows as 0. 12345.6 becomes 12346 ms before _dur formats it.
    const qint64 avgMs = std::isfinite(avg) && std::abs(avg) < 9e15 ? std::llround(avg) : 0;
    line->addWidget(_statTile(QStringLiteral("Completion"),
                              completionText(engagement.value(QStringLiteral("completion_rate"))),
                              QStringLiteral("check_circle")),
                    1);
    line->addWidget(_statTile(QStringLiteral("Avg watch"), _dur(avgMs), QStringLiteral("timer")), 1);
    line->addWidget(_statTile(QStringLiteral("Unique viewers"),
                              QString::number(_asInt(engagement.value(QStringLiteral("unique_viewers")))),
                              QStringLiteral("people")),
                    1);
    return row;
}

QWidget *AnalyticsSection::_analyticsEmpty()
{
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("analyticsEmpty"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(4);
    column->addWidget(iconLabel(QStringLiteral("query_stats"), mutedOf(this), 40, box), 0, Qt::AlignHCenter);
    column->addWidget(styled(QStringLiteral("No views yet"), 15, true, inkOf(this), box), 0,
                      Qt::AlignHCenter);
    auto *hint = styled(QStringLiteral("Share the link to start collecting engagement."), 13, false,
                        mutedOf(this), box);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    return box;
}

QWidget *AnalyticsSection::_decileHistogram(const std::array<qint64, 10> &counts)
{
    auto *box = new QWidget(m_body);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        styled(QStringLiteral("Retention by decile (% watched)"), 12, false, mutedOf(this), box));
    column->addWidget(new DecileHistogram(counts, box));
    return box;
}

QWidget *AnalyticsSection::_retentionSection()
{
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("retentionGraph"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        styled(QStringLiteral("Audience retention (still watching)"), 12, false, mutedOf(this), box));
    const QList<double> fracs = _retentionFracs(_retention);
    // A curve needs two points and at least one above zero: a lone 1.0 or a row of zeros gets the
    // placeholder line instead.
    const bool drawable =
        fracs.size() >= 2 && std::any_of(fracs.begin(), fracs.end(), [](double f) { return f > 0; });
    if (drawable) {
        column->addWidget(
            new RetentionChart(fracs, deepAccent, QColor::fromRgba(0x33625DF5), borderOf(this), box));
        auto *axis = new QHBoxLayout;
        axis->addWidget(styled(QStringLiteral("0:00"), 11, false, mutedOf(this), box));
        axis->addStretch();
        // _retention is known to be set here, as _retentionFracs returns no values without it.
        // Without a positive duration the axis ends in the word End.
        const qint64 duration = _asInt(_retention->value(QStringLiteral("duration_ms")));
        auto *end =
            styled(duration > 0 ? _dur(duration) : QStringLiteral("End"), 11, false, mutedOf(this), box);
        end->setObjectName(QStringLiteral("retentionEnd"));
        axis->addWidget(end);
        column->addLayout(axis);
    } else {
        auto *empty = new QHBoxLayout;
        empty->addWidget(iconLabel(QStringLiteral("show_chart"), mutedOf(this), 20, box));
        auto *line = styled(QStringLiteral("No retention data yet."), 13, false, mutedOf(this), box);
        line->setObjectName(QStringLiteral("noRetention"));
        empty->addWidget(line);
        empty->addStretch();
        column->addLayout(empty);
    }
    column->addWidget(_whoWatchedList());
    return box;
}

// Serves both lists, whose entries are read differently: a watcher has completed and last_seen, a
// viewer last_at. The tile is returned without a parent, and the caller must give it one.
QWidget *AnalyticsSection::_personTile(const QJsonObject &person, bool watcher)
{
    // Anonymous stands in for a missing or null name only. A name that is present but empty stays
    // empty, and its avatar then shows A.
    const QJsonValue nameValue = person.value(QStringLiteral("viewer"));
    const QString name =
        nameValue.isUndefined() || nameValue.isNull() ? QStringLiteral("Anonymous") : textFormOf(nameValue);
    const bool completed = watcher && person.value(QStringLiteral("completed")).toBool();
    auto *tile = new QWidget;
    tile->setObjectName(watcher ? QStringLiteral("watcherTile") : QStringLiteral("viewerTile"));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    auto *avatar = new PlainLabel(name.isEmpty() ? QStringLiteral("A") : name.left(1).toUpper(), tile);
    avatar->setFixedSize(30, 30);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(
        QStringLiteral("background: %1; color: white; border-radius: 15px; font-weight: 700;")
            .arg((completed ? deepAccent : accent).name()));
    row->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    auto *nameLabel = styled(QString(), 14, true, inkOf(this), tile);
    nameLabel->setObjectName(QStringLiteral("personName"));
    // The label is created empty because the text has to be cut with the metrics of its final
    // font; names wider than 420 px end in an ellipsis.
    nameLabel->setText(nameLabel->fontMetrics().elidedText(name, Qt::ElideRight, 420));
    nameRow->addWidget(nameLabel);
    if (completed) {
        auto *check = iconLabel(QStringLiteral("check_circle"), deepAccent, 14, tile);
        check->setObjectName(QStringLiteral("completedMark"));
        nameRow->addWidget(check);
    }
    nameRow->addStretch();
    texts->addLayout(nameRow);
    const qint64 views = _asInt(person.value(QStringLiteral("views")));
    // Becomes a line such as "1 view  -  watched 40%" or "3 views  -  reached 80%", followed by
    // the relative time when there is one.
    QStringList parts{QString::number(views) + QStringLiteral(" view") + (views == 1 ? "" : "s"),
                      (watcher ? QStringLiteral("reached ") : QStringLiteral("watched ")) +
                          QString::number(_asInt(person.value(QStringLiteral("max_percent")))) + u'%'};
    const QString when =
        textFormOf(person.value(watcher ? QStringLiteral("last_seen") : QStringLiteral("last_at")));
    if (!when.isEmpty()) {
        const QString relative = relativeTime(when);
        if (!relative.isEmpty())
            parts << relative;
    }
    auto *detail = styled(parts.join(QStringLiteral("  -  ")), 12, false, mutedOf(this), tile);
    detail->setObjectName(QStringLiteral("personDetail"));
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    return tile;
}

QWidget *AnalyticsSection::_viewersList()
{
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("viewersList"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(styled(QStringLiteral("Viewers"), 13, true, inkOf(this), box));
    if (_viewers.isEmpty())
        column->addWidget(
            styled(QStringLiteral("No individual viewers yet."), 13, false, mutedOf(this), box));
    for (qsizetype i = 0; i < std::min(_viewers.size(), kViewersShown); ++i) {
        QWidget *tile = _personTile(_viewers[i], false);
        tile->setParent(box);
        column->addWidget(tile);
    }
    return box;
}

QWidget *AnalyticsSection::_whoWatchedList()
{
    auto *box = new QWidget(m_body);
    box->setObjectName(QStringLiteral("watchersList"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 6, 0, 0);
    column->setSpacing(2);
    column->addWidget(styled(QStringLiteral("Who watched"), 13, true, inkOf(this), box));
    if (_watchers.isEmpty())
        column->addWidget(styled(QStringLiteral("No watchers yet."), 13, false, mutedOf(this), box));
    for (qsizetype i = 0; i < std::min(_watchers.size(), kWatchersShown); ++i) {
        QWidget *tile = _personTile(_watchers[i], true);
        tile->setParent(box);
        column->addWidget(tile);
    }
    return box;
}

void AnalyticsSection::redraw()
{
    m_refresh->setEnabled(!_analyticsLoading);
    // The progress bar and the blank body are for the first load. On a refresh the old figures are
    // drawn again and stay until the new ones arrive, with the button disabled.
    const bool firstLoad = _analyticsLoading && !_analyticsLoaded;
    m_progress->setVisible(firstLoad);
    while (QLayoutItem *item = m_bodyColumn->takeAt(0)) {
        // takeAt removes the widget from the layout alone, so without this delete it would remain
        // a child of m_body. Deleting at once works because the body holds labels and charts but
        // no control whose signal could have led here.
        delete item->widget();
        delete item;
    }
    if (firstLoad)
        return;
    // A missing engagement object and a view count of 0 both give the empty state; the people
    // lists are then left out even if they have entries.
    if (_engagement && _asInt(_engagement->value(QStringLiteral("views"))) != 0) {
        m_bodyColumn->addWidget(_analyticsStats(*_engagement));
        m_bodyColumn->addWidget(_decileHistogram(_deciles(*_engagement)));
        m_bodyColumn->addWidget(_retentionSection());
        m_bodyColumn->addWidget(_viewersList());
    } else {
        m_bodyColumn->addWidget(_analyticsEmpty());
    }
}

QCoro::Task<> AnalyticsSection::_loadAnalytics()
{
    const QString videoId = m_screen.videoId;
    // For anyone but the owner this ends before the flag is set, so no request is sent and the
    // button stays enabled.
    if (!m_screen.isOwner || videoId.isEmpty())
        co_return;
    ScreenGuard alive(this);
    _analyticsLoading = true;
    redraw();
    // One after the other; the four results replace the old ones together.
    auto engagement = co_await api().getEngagement(videoId);
    if (!alive)
        co_return;
    auto viewers = co_await api().getViewers(videoId);
    if (!alive)
        co_return;
    auto retention = co_await api().getRetentionGraph(videoId);
    if (!alive)
        co_return;
    auto watchers = co_await api().getWatchers(videoId);
    if (!alive)
        co_return;
    // Nothing is stored until the last answer is in, so a redraw during the waits does not mix old
    // and new figures. The flags change before redraw, which reads them to choose between progress
    // and content.
    _engagement = std::move(engagement);
    _viewers = std::move(viewers);
    _retention = std::move(retention);
    _watchers = std::move(watchers);
    _analyticsLoaded = true;
    _analyticsLoading = false;
    redraw();
}

} // namespace zorva
