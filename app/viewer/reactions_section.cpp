/*
 * Lets a viewer send one of a fixed set of reactions at the current playback position, and shows
 * the counts and a heatmap of where reactions fall. The constructor builds two cards once; later
 * changes update the stored data and rebuild the inside of a card from it. The counts come from
 * the list of reactions, the heatmap from a separate timeline fetched from the service. A sent
 * reaction goes to the service first, then into the local list, and then the timeline is fetched
 * again. Both requests are coroutines that check after the wait whether the section still exists.
 */
#include "reactions_section.h"

#include "app/service/quarn_api.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "app/shell/wrap_layout.h"
#include "section_widgets.h"
#include "viewer_screen.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace zorva {

namespace {

constexpr int kBarsHeight = 40;
constexpr int kButtonHeight = 34; // fully rounded ends: the radius is half of it

// The bars of the heatmap, one per stretch of the video, bottoms aligned.
class HeatmapBars : public QWidget
{
public:
    explicit HeatmapBars(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("heatmapBars"));
        setFixedHeight(kBarsHeight);
    }
    void setCounts(QList<qint64> counts)
    {
        m_counts = std::move(counts);
        update();
    }
    const QList<qint64> &counts() const { return m_counts; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_counts.isEmpty())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const qint64 max = *std::max_element(m_counts.begin(), m_counts.end());
        const double slot = double(width()) / double(m_counts.size());
        for (qsizetype i = 0; i < m_counts.size(); ++i) {
            const qint64 count = std::max<qint64>(m_counts[i], 0);
            // A bucket without reactions still gets a 2-pixel stub, so its place in the video
            // stays visible. With a maximum of 8, a count of 2 gives 2 + 2 * 38 / 8 = 11.5 and a
            // count of 8 gives 40, the full kBarsHeight. The test on max avoids a division by
            // zero.
            const double h = max > 0 ? 2.0 + double(count) * 38.0 / double(max) : 2.0;
            // Leaves one pixel free on each side of the slot: 50 buckets in 300 pixels give slots
            // of 6 and bars of 4.
            const QRectF bar(double(i) * slot + 1.0, kBarsHeight - h, std::max(slot - 2.0, 1.0), h);
            QPainterPath path;
            const double r = std::min(2.0, h / 2.0);
            path.moveTo(bar.bottomLeft());
            path.lineTo(bar.left(), bar.top() + r);
            path.quadTo(bar.topLeft(), QPointF(bar.left() + r, bar.top()));
            path.lineTo(bar.right() - r, bar.top());
            path.quadTo(bar.topRight(), QPointF(bar.right(), bar.top() + r));
            path.lineTo(bar.bottomRight());
            path.closeSubpath();
            p.fillPath(path, count > 0 ? accent : borderOf(this));
        }
    }

private:
    QList<qint64> m_counts;
};

QWidget *card(const QString &key, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(key);
    box->setAttribute(Qt::WA_StyledBackground);
    onThemeChanged(box, [box, key] {
        box->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 12px; }")
                               .arg(key, borderOf(box).name()));
    });
    return box;
}

QLabel *mutedBold(const QString &text, QWidget *parent)
{
    auto *label = new PlainLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(13);
    f.setBold(true);
    label->setFont(f);
    onThemeChanged(
        label, [label] { label->setStyleSheet(QStringLiteral("color: %1;").arg(mutedOf(label).name())); });
    return label;
}

void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Hidden at once because the deletion waits for the event loop, and the old widget
            // would otherwise show beside its replacement until then.
            w->hide();
            w->deleteLater(); // may be the button whose press led here
        }
        delete item;
    }
}

} // namespace

const QList<ReactOpt> &reactOptions()
{
    static const QList<ReactOpt> options = {
        {QStringLiteral("thumbsup"), QStringLiteral("Nice"), QStringLiteral("thumb_up"), accent},
        {QStringLiteral("heart"), QStringLiteral("Love"), QStringLiteral("favorite"), errorRed},
        {QStringLiteral("laugh"), QStringLiteral("Haha"), QStringLiteral("sentiment_very_satisfied"),
         warningAmber},
        {QStringLiteral("party"), QStringLiteral("Party"), QStringLiteral("celebration"),
         QColor::fromRgba(0xFF9B51E0)},
        {QStringLiteral("clap"), QStringLiteral("Clap"), QStringLiteral("back_hand"),
         QColor::fromRgba(0xFF27AE60)},
    };
    return options;
}

// Searches the list for each key instead of using a sorted map, which would lose the order: heart,
// clap, heart gives heart 2, then clap 1.
QList<QPair<QString, qint64>> _reactionCounts(const QList<QJsonObject> &reactions)
{
    QList<QPair<QString, qint64>> counts;
    for (const QJsonObject &reaction : reactions) {
        const QString key = textFormOf(reaction.value(QStringLiteral("emoji")));
        if (key.isEmpty())
            continue;
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&key](const auto &entry) { return entry.first == key; });
        if (it == counts.end())
            counts.append({key, 1});
        else
            ++it->second;
    }
    return counts;
}

qint64 bucketCount(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The bound lies just under the largest qint64 (about 9.223e18), because converting a
        // double beyond that range is undefined. 2.9 becomes 2, -2.9 becomes -2, and 1e19 becomes
        // 0.
        return std::isfinite(d) && std::abs(d) < 9.2e18 ? qint64(std::trunc(d)) : 0;
    }
    bool ok = false;
    const qint64 n = textFormOf(value).trimmed().toLongLong(&ok, 10);
    return ok ? n : 0;
}

ReactionsSection::ReactionsSection(ViewerScreen &screen, QWidget *parent) : QWidget(parent), m_screen(screen)
{
    setObjectName(QStringLiteral("reactionsSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Both cards have to exist before the redraws, which fill the layouts created here. With no
    // data yet, the buttons show their names and the heatmap is hidden.
    column->addWidget(_reactionBar());
    column->addWidget(_reactionHeatmap());
    redrawBar();
    redrawHeatmap();
}

// _react and _loadReactionTimeline may still be waiting for an answer when the section is
// destroyed; their ScreenGuard relies on this call to notice it after the wait.
ReactionsSection::~ReactionsSection()
{
    markScreenGone(this);
}

QWidget *ReactionsSection::_reactionBar()
{
    QWidget *bar = card(QStringLiteral("reactionBar"), this);
    auto *inner = new QVBoxLayout(bar);
    inner->setContentsMargins(12, 10, 12, 10);
    auto *row = new QWidget(bar);
    m_barRow = new WrapLayout(row, 8);
    inner->addWidget(row);
    return bar;
}

void ReactionsSection::redrawBar()
{
    clear(m_barRow);
    QWidget *row = m_barRow->parentWidget();
    auto *react = mutedBold(QStringLiteral("React"), row);
    react->setFixedHeight(kButtonHeight); // centred on the buttons' row
    react->setAlignment(Qt::AlignVCenter);
    m_barRow->addWidget(react);
    const auto counts = _reactionCounts(_reactions);
    const auto countOf = [&counts](const QString &key) {
        for (const auto &[k, n] : counts) {
            if (k == key)
                return n;
        }
        return qint64(0);
    };
    for (const ReactOpt &opt : reactOptions()) {
        const qint64 n = countOf(opt.key);
        // From the first reaction on, the number takes the place of the name: 3 reactions under
        // "Love" show as "3".
        auto *button = new QPushButton(n >= 1 ? QString::number(n) : opt.label, row);
        button->setObjectName(QStringLiteral("react_") + opt.key);
        // The count is painted as the button's text; a reader hears it with the reaction's name.
        button->setAccessibleName(n >= 1 ? QStringLiteral("%1, %2").arg(opt.label).arg(n) : opt.label);
        button->setToolTip(opt.label);
        button->setCursor(Qt::PointingHandCursor);
        button->setIcon(materialIcon(opt.icon, opt.color, 18));
        button->setIconSize(QSize(18, 18));
        button->setFixedHeight(kButtonHeight);
        const QColor color = opt.color; // each reaction keeps its colour; the border follows the theme
        onThemeChanged(button, [button, color] {
            QColor hover = color;
            // Alpha 24 of 255 is a tint of about 9 percent. The HexArgb form below is needed to
            // keep it, as the plain name of a colour drops the alpha.
            hover.setAlpha(24);
            // The 17px radius is written out here, so a change of kButtonHeight has to change it
            // too.
            button->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 17px;"
                               " padding: 0px 14px; font-weight: 600; background: transparent; }"
                               "QPushButton:hover { background: %3; }")
                    .arg(color.name(), borderOf(button).name(), hover.name(QColor::HexArgb)));
        });
        connect(button, &QPushButton::clicked, this, [this, opt] { _react(opt); });
        m_barRow->addWidget(button);
        // A widget created under a parent that is already on screen starts hidden, and the bar is
        // also rebuilt while it is showing.
        button->show();
    }
    // The video's reactions can carry keys outside the fixed set. Those get a chip that shows the
    // key and its count but cannot be pressed.
    for (const auto &[key, n] : counts) {
        const bool known = std::any_of(reactOptions().begin(), reactOptions().end(),
                                       [&key](const ReactOpt &o) { return o.key == key; });
        if (known)
            continue;
        auto *chip = new QWidget(row);
        chip->setFixedHeight(kButtonHeight);
        chip->setObjectName(QStringLiteral("reactionChip_") + key);
        auto *line = new QHBoxLayout(chip);
        line->setContentsMargins(8, 4, 10, 4);
        line->setSpacing(4);
        line->addWidget(themedIcon(QStringLiteral("emoji_emotions"), mutedOf, 16, chip));
        auto *text = new PlainLabel(key + u' ' + QString::number(n), chip);
        text->setObjectName(QStringLiteral("chipText"));
        text->setTextFormat(Qt::PlainText);
        followTheme(text, inkOf);
        line->addWidget(text);
        m_barRow->addWidget(chip);
        chip->show();
    }
    react->show();
}

QWidget *ReactionsSection::_reactionHeatmap()
{
    m_heatmap = card(QStringLiteral("reactionHeatmap"), this);
    auto *column = new QVBoxLayout(m_heatmap);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(iconLabel(QStringLiteral("local_fire_department"), errorRed, 18, m_heatmap));
    header->addWidget(mutedBold(QStringLiteral("Reaction heatmap"), m_heatmap));
    header->addStretch();
    m_total = new PlainLabel(m_heatmap);
    m_total->setObjectName(QStringLiteral("heatmapTotal"));
    onThemeChanged(m_total,
                   [this] { m_total->setStyleSheet(QStringLiteral("color: %1;").arg(inkOf(this).name())); });
    header->addWidget(m_total);
    column->addLayout(header);
    m_bars = new HeatmapBars(m_heatmap);
    column->addWidget(m_bars);
    auto *totals = new QWidget(m_heatmap);
    totals->setObjectName(QStringLiteral("heatmapTotals"));
    m_totals = new WrapLayout(totals, 12);
    column->addWidget(totals);
    return m_heatmap;
}

// Fills the heatmap from _timeline, or hides the card when there is no timeline, no bucket, or a
// total of 0 or less.
void ReactionsSection::redrawHeatmap()
{
    const QJsonObject timeline = _timeline.value_or(QJsonObject());
    const QJsonArray buckets = timeline.value(QStringLiteral("buckets")).toArray();
    const qint64 total = _asInt(timeline.value(QStringLiteral("total")));
    const bool shown = _timeline && !buckets.isEmpty() && total > 0;
    m_heatmap->setVisible(shown);
    if (!shown)
        return;
    QList<qint64> counts;
    for (const auto &bucket : buckets)
        counts.append(bucketCount(bucket.toObject().value(QStringLiteral("count"))));
    // The cast holds because _reactionHeatmap puts a HeatmapBars here; the member is a plain
    // QWidget since that class is local to this source.
    static_cast<HeatmapBars *>(m_bars)->setCounts(std::move(counts));
    m_total->setText(QString::number(total) + QStringLiteral(" total"));
    clear(m_totals);
    const QJsonObject totals = timeline.value(QStringLiteral("totals")).toObject();
    // In the service's order (most used first); names the scan missed come after, sorted.
    QStringList names;
    // A QJsonObject does not keep the order in which its names arrived, hence the separate list.
    // With the order heart, clap and totals for clap, heart and laugh, the entries come out as
    // heart, clap, laugh.
    for (const QString &name : std::as_const(_totalsOrder)) {
        if (totals.contains(name))
            names.append(name);
    }
    for (const QString &name : totals.keys()) {
        if (!names.contains(name))
            names.append(name);
    }
    for (const QString &name : std::as_const(names)) {
        auto *entry = new PlainLabel(name + u' ' + QString::number(bucketCount(totals.value(name))),
                                     m_totals->parentWidget());
        entry->setObjectName(QStringLiteral("heatmapTotalEntry"));
        entry->setTextFormat(Qt::PlainText);
        followTheme(entry, mutedOf, QStringLiteral("font-size: 12px;"));
        m_totals->addWidget(entry);
        entry->show();
    }
    m_totals->parentWidget()->setVisible(!totals.isEmpty());
}

void ReactionsSection::setReactions(QList<QJsonObject> reactions)
{
    _reactions = std::move(reactions);
    redrawBar();
}

// Takes the option by value: a redraw during the wait can delete the button and the handler that
// started this, while the label and colour are still needed for the toast at the end.
QCoro::Task<> ReactionsSection::_react(ReactOpt opt)
{
    ScreenGuard alive(this);
    // Read before the wait, so the reaction is stored and reported at the moment of the click and
    // not at the moment of the answer.
    const qint64 atMs = m_screen._positionMs();
    const QString anonKey = m_screen.anonKey();
    const auto stored = co_await api().addReaction(m_screen.shareSlug, opt.key, atMs, anonKey);
    if (!alive)
        co_return;
    if (!stored) {
        _toast(this, QStringLiteral("Could not send reaction"), errorRed);
        co_return;
    }
    // The emoji field is the one _reactionCounts reads, so the button's count goes up by one
    // without loading the list again.
    QJsonObject mine; // the service's copy is not used
    mine.insert(QStringLiteral("emoji"), opt.key);
    mine.insert(QStringLiteral("at_ms"), atMs);
    _reactions.append(mine);
    redrawBar();
    // Not awaited, so the toast appears without waiting for the new heatmap.
    _loadReactionTimeline();
    _toast(this, opt.label + QStringLiteral(" at ") + _dur(atMs), opt.color);
}

QCoro::Task<> ReactionsSection::_loadReactionTimeline()
{
    ScreenGuard alive(this);
    const QString slug = m_screen.shareSlug;
    const QString videoId = m_screen.videoId;
    auto timeline = co_await api().orderedReactionsTimeline(slug, videoId);
    if (!alive)
        co_return;
    if (timeline) {
        _timeline = std::move(timeline->object);
        _totalsOrder = std::move(timeline->totalsOrder);
    } else {
        // A failed load drops the old timeline, so redrawHeatmap hides the card instead of leaving
        // earlier figures on screen.
        _timeline.reset();
        _totalsOrder.clear();
    }
    redrawHeatmap();
}

} // namespace zorva
