#include "video_grid.h"

#include "app/service/thumbnail_cache.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/plain_text.h"
#include "app/shell/text_line.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QScrollBar>
#include <QTextLayout>

#include <cmath>

namespace zorva {

namespace {

constexpr int kLongPressMs = 500;

// A card paints the same few pictures over and over: its frame, the placeholder of a missing
// thumbnail, the "More" button and the chips. Each is drawn once per look and size (antialiased
// shapes and shaped text are the costly part of a card) and then only copied; QPixmapCache bounds
// them.
QString pictureKey(const char *what, std::initializer_list<QString> parts)
{
    QString key = QStringLiteral("zorva-card-") + QLatin1String(what);
    for (const QString &part : parts)
        key += QLatin1Char(':') + part;
    return key;
}

QString number(int value)
{
    return QString::number(value);
}

QString number(const QColor &colour)
{
    return QString::number(colour.rgba(), 16);
}

QString ratioKey(qreal ratio)
{
    return QString::number(qRound(ratio * 100));
}

// A picture of size (logical pixels) at the painter's pixel ratio, transparent, then drawn by
// draw(painter) (antialiased).
template <typename Draw> QPixmap drawPicture(QSize size, qreal ratio, Draw draw)
{
    QPixmap pixmap((QSizeF(size) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    return pixmap;
}

// The picture of key from the cache, or drawn now (drawPicture) and kept.
template <typename Draw> QPixmap cachedPicture(const QString &key, QSize size, qreal ratio, Draw draw)
{
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = drawPicture(size, ratio, draw);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// The card's rounded surface and border where the thumbnail does not cover them: the round top
// above the thumbnail's first rows and all below the thumbnail, each 1 px wider than the card on
// both sides (the border's outer half), and the border's outer half beside the thumbnail (side).
// coveredTo is the first row of the card below the thumbnail.
struct CardFrame
{
    QPixmap top, bottom, side;
};
CardFrame cardFrame(QSize card, int coveredTo, const QColor &surface, const QColor &border, qreal ratio)
{
    const QString key = pictureKey("frame", {number(card.width()), number(card.height()), number(coveredTo),
                                             number(surface), number(border), ratioKey(ratio)});
    CardFrame parts;
    if (QPixmapCache::find(key + QStringLiteral(":top"), &parts.top) &&
        QPixmapCache::find(key + QStringLiteral(":bottom"), &parts.bottom) &&
        QPixmapCache::find(key + QStringLiteral(":side"), &parts.side))
        return parts;
    const QPixmap whole = drawPicture(card + QSize(2, 2), ratio, [&](QPainter &p) {
        QPainterPath shape;
        shape.addRoundedRect(QRect(QPoint(1, 1), card), CardGeometry::kRadius, CardGeometry::kRadius);
        p.fillPath(shape, surface);
        p.setPen(QPen(border, 1));
        p.drawPath(shape);
    });
    const auto cut = [&whole, ratio](int from, int to) {
        QPixmap part = whole.copy(
            QRectF(QPointF(0, from) * ratio, QSizeF(whole.width(), (to - from) * ratio)).toAlignedRect());
        part.setDevicePixelRatio(ratio);
        return part;
    };
    parts.top = cut(0, CardGeometry::kRadius + 2);
    parts.bottom = cut(1 + coveredTo, card.height() + 2);
    // A 1 px line on a pixel boundary covers half of each pixel beside it. A copied picture, not a
    // translucent fill: the raster engine hands fills that tall to worker threads and waits for them.
    const QSize side(1, std::max(1, coveredTo - CardGeometry::kRadius - 1));
    QColor edge = border;
    edge.setAlphaF(edge.alphaF() / 2);
    parts.side = drawPicture(side, ratio, [&](QPainter &p) { p.fillRect(QRect(QPoint(0, 0), side), edge); });
    QPixmapCache::insert(key + QStringLiteral(":top"), parts.top);
    QPixmapCache::insert(key + QStringLiteral(":bottom"), parts.bottom);
    QPixmapCache::insert(key + QStringLiteral(":side"), parts.side);
    return parts;
}

// The placeholder gradient with its play icon, its top corners round like the card's.
QPixmap placeholder(QSize size, qreal ratio)
{
    const QString key =
        pictureKey("placeholder", {number(size.width()), number(size.height()), ratioKey(ratio)});
    return cachedPicture(key, size, ratio, [size](QPainter &p) {
        QPainterPath shape;
        const int r = CardGeometry::kRadius;
        shape.addRoundedRect(QRectF(0, 0, size.width(), size.height() + 2 * r), r, r);
        QLinearGradient g(0, 0, size.width(), size.height());
        g.setColorAt(0, accent);
        g.setColorAt(1, deepAccent);
        p.fillPath(shape, g);
        p.setFont(iconFont(44));
        p.setPen(Qt::white);
        p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, iconText(QStringLiteral("play_circle")));
    });
}

// The "More" button: white dots on a soft shadow so they read on any thumbnail; darker under the
// mouse.
QPixmap moreButton(QSize size, bool hovered, qreal ratio)
{
    const QString key = pictureKey("more", {number(size.width()), number(int(hovered)), ratioKey(ratio)});
    return cachedPicture(key, size, ratio, [size, hovered](QPainter &p) {
        const QRect area(QPoint(0, 0), size);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, hovered ? 70 : 40));
        p.drawEllipse(area.adjusted(4, 4, -4, -4));
        p.setFont(iconFont(20));
        p.setPen(Qt::white);
        p.drawText(area, Qt::AlignCenter, iconText(QStringLiteral("more_vert")));
    });
}

// A small rounded label on the thumbnail (status, duration), at most maxWidth wide.
QPixmap chip(const QString &label, const QColor &bg, const QFont &base, int maxWidth, qreal ratio)
{
    const QString key =
        pictureKey("chip", {label, number(bg), base.family(), number(maxWidth), ratioKey(ratio)});
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    QFont font = base;
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int room = std::max(1, maxWidth - 12);
    QTextLayout layout(
        metrics.horizontalAdvance(label) > room ? metrics.elidedText(label, Qt::ElideRight, room) : label,
        font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    const QSize size(int(std::ceil(line.naturalTextWidth())) + 12, metrics.height() + 4);
    pixmap = drawPicture(size, ratio, [&](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawRoundedRect(QRect(QPoint(0, 0), size), 4, 4);
        p.setPen(Qt::white);
        layout.draw(
            &p, QPointF((size.width() - line.naturalTextWidth()) / 2, (size.height() - line.height()) / 2));
    });
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace

VideoListModel::VideoListModel(QObject *parent) : QAbstractListModel(parent)
{}

void VideoListModel::setVideos(JsonRecords videos)
{
    beginResetModel();
    m_videos = std::move(videos);
    m_rowsById.clear();
    m_rowsIndexed = false;
    m_parsed.clear();
    endResetModel();
}

void VideoListModel::refreshVideo(const QString &videoId)
{
    if (!m_rowsIndexed) {
        m_rowsById.reserve(m_videos.size());
        for (int row = 0; row < m_videos.size(); ++row)
            m_rowsById.insert(m_videos.idAt(row), row);
        m_rowsIndexed = true;
    }
    for (auto it = m_rowsById.constFind(videoId); it != m_rowsById.cend() && it.key() == videoId; ++it)
        emit dataChanged(index(*it), index(*it));
}

const QJsonObject &VideoListModel::record(int row) const
{
    if (auto it = m_parsed.constFind(row); it != m_parsed.cend())
        return *it;
    constexpr qsizetype kKept = 512; // well over the cards a window shows
    if (m_parsed.size() >= kKept)
        m_parsed.clear();
    return *m_parsed.insert(row, m_videos.at(row));
}

int VideoListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_videos.size());
}

QVariant VideoListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_videos.size())
        return {};
    switch (role) {
    case RecordRole:
        return QVariant::fromValue(record(index.row()));
    case IdRole:
        return m_videos.idAt(index.row());
    case TitleRole:
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return _textOf(record(index.row()), "title", QStringLiteral("Untitled"));
    case Qt::AccessibleDescriptionRole:
        return cardDescription(record(index.row()));
    default:
        return {};
    }
}

QString VideoListModel::cardDescription(const QJsonObject &video)
{
    // What the card paints besides the title, in the order it is seen; the menu key opens "More".
    QStringList parts;
    const QString status = _textOf(video, "status");
    if (!status.isEmpty() && status != QLatin1String("ready"))
        parts << status;
    const QString duration = _dur(_asInt(video.value(QStringLiteral("duration_ms"))));
    if (duration != QLatin1String("0:00"))
        parts << QStringLiteral("duration %1").arg(duration);
    const qint64 views = _asInt(video.value(QStringLiteral("view_count")));
    parts << QStringLiteral("%1 view%2").arg(views).arg(views == 1 ? "" : "s");
    if (const QString visibility = _textOf(video, "visibility"); !visibility.isEmpty())
        parts << visibility;
    parts << QStringLiteral("More actions with the menu key");
    return parts.join(QStringLiteral(", "));
}

QSize CardGeometry::cellFor(int width)
{
    const int available = std::max(1, width);
    const int columns = std::max(1, int(std::ceil(double(available) / (kMaxWidth + kGap))));
    const int cellWidth = (available - 1) / columns; // the list view wraps a row that fills it exactly
    const int cardWidth = cellWidth - kGap;
    return {cellWidth, int(std::lround(cardWidth / kAspect)) + kGap};
}

CardGeometry CardGeometry::inCell(const QRect &cell)
{
    CardGeometry g;
    g.card = cell.adjusted(kGap / 2, kGap / 2, -kGap / 2, -kGap / 2);
    g.thumbnail = QRect(g.card.topLeft(), QSize(g.card.width(), g.card.height() - kTextHeight));
    g.text = QRect(g.card.left() + 12, g.thumbnail.bottom() + 1, g.card.width() - 24, kTextHeight);
    g.more = QRect(g.thumbnail.right() - 2 - 32 + 1, g.thumbnail.top() + 2, 32, 32);
    return g;
}

VideoCardDelegate::VideoCardDelegate(ThumbnailCache *thumbnails, QObject *parent)
    : QStyledItemDelegate(parent), m_thumbnails(thumbnails)
{}

QSize VideoCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return m_cell;
}

void VideoCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QJsonObject video = index.data(VideoListModel::RecordRole).value<QJsonObject>();
    const CardGeometry g = CardGeometry::inCell(option.rect);
    const QWidget *widget = option.widget;
    const qreal ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    p->save();
    // Every picture of a card is made at its painted size in device pixels and copied as it is.
    // A widget's painter asks for smooth scaling, which sends even a 1:1 copy through the raster
    // engine's general path (worker threads the UI thread waits for); at a fractional pixel
    // ratio, where a copy may be scaled slightly, smoothing stays.
    if (std::floor(ratio) == ratio)
        p->setRenderHint(QPainter::SmoothPixmapTransform, false);

    // The frame where the thumbnail does not cover it: the round top, the border's outer half
    // beside the thumbnail and everything below it (copying the covered middle too cost a quarter
    // of a card).
    const QColor border = borderOf(widget);
    const int coveredTo = g.thumbnail.height();
    const CardFrame frame = cardFrame(g.card.size(), coveredTo, surfaceOf(widget), border, ratio);
    p->drawPixmap(g.card.topLeft() - QPoint(1, 1), frame.top);
    p->drawPixmap(QPoint(g.card.left() - 1, g.card.top() + coveredTo), frame.bottom);
    const int sideTop = g.card.top() + CardGeometry::kRadius + 1;
    p->drawPixmap(QPoint(g.card.left() - 1, sideTop), frame.side);
    p->drawPixmap(QPoint(g.card.right() + 1, sideTop), frame.side);

    // Decoded at the painted size in device pixels with the card's round top: drawn as it is.
    const auto image = m_thumbnails->get(_textOf(video, "id"), (QSizeF(g.thumbnail.size()) * ratio).toSize(),
                                         int(std::lround(CardGeometry::kRadius * ratio)));
    if (image && !image->isNull())
        p->drawImage(g.thumbnail, *image);
    else
        p->drawPixmap(g.thumbnail.topLeft(), placeholder(g.thumbnail.size(), ratio));

    const int chipRoom = g.thumbnail.width() - 16;
    const QString status = _textOf(video, "status");
    if (!status.isEmpty() && status != QLatin1String("ready"))
        p->drawPixmap(g.thumbnail.topLeft() + QPoint(8, 8),
                      chip(status.toUpper(), deepAccent, option.font, chipRoom, ratio));
    const QString duration = _dur(_asInt(video.value(QStringLiteral("duration_ms"))));
    if (duration != QLatin1String("0:00")) {
        const QPixmap label = chip(duration, QColor::fromRgba(0xBF000000), option.font, chipRoom, ratio);
        const QSize size = label.deviceIndependentSize().toSize();
        p->drawPixmap(g.thumbnail.bottomRight() - QPoint(8, 8) - QPoint(size.width() - 1, size.height() - 1),
                      label);
    }

    p->drawPixmap(g.more.topLeft(), moreButton(g.more.size(), option.state & QStyle::State_MouseOver, ratio));

    // The keyboard's place: a ring around the focused card.
    if ((option.state & QStyle::State_HasFocus) && widget && widget->hasFocus()) {
        p->setRenderHint(QPainter::Antialiasing);
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(accent, 3));
        p->drawRoundedRect(QRectF(g.card).adjusted(-2.5, -2.5, 2.5, 2.5), CardGeometry::kRadius + 2,
                           CardGeometry::kRadius + 2);
    }

    // Scripts that need shaping to be legible are shaped; Latin and the like skip the font's
    // cosmetic features (kerning, ligatures): shaping was over half of painting a card.
    QFont titleFont = option.font;
    titleFont.setPixelSize(14);
    titleFont.setBold(true);
    titleFont.setStyleStrategy(QFont::StyleStrategy(titleFont.styleStrategy() | QFont::PreferNoShaping));
    p->setPen(inkOf(widget));
    const QRect titleRect(g.text.left(), g.text.top() + 8, g.text.width(), 20);
    drawTextLine(p, titleRect, titleFont, _textOf(video, "title", QStringLiteral("Untitled")));
    QFont subFont = option.font;
    subFont.setPixelSize(12);
    subFont.setStyleStrategy(QFont::StyleStrategy(subFont.styleStrategy() | QFont::PreferNoShaping));
    p->setPen(mutedOf(widget));
    const QString sub = QStringLiteral("%1 views  -  %2")
                            .arg(_asInt(video.value(QStringLiteral("view_count"))))
                            .arg(_textOf(video, "visibility"));
    drawTextLine(p, QRect(g.text.left(), titleRect.bottom() + 2, g.text.width(), 18), subFont, sub);
    p->restore();
}

VideoGrid::VideoGrid(ThumbnailCache *thumbnails, QWidget *parent)
    : QListView(parent), m_model(new VideoListModel(this)),
      m_delegate(new VideoCardDelegate(thumbnails, this)), m_thumbnails(thumbnails)
{
    setObjectName(QStringLiteral("videoGrid"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    // With the cards' own half gap, 24 from every edge.
    setViewportMargins(CardGeometry::kGap / 2, CardGeometry::kGap / 2, CardGeometry::kGap / 2,
                       CardGeometry::kGap / 2);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setAccessibleName(QStringLiteral("Videos"));
    connect(thumbnails, &ThumbnailCache::ready, m_model, &VideoListModel::refreshVideo);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        if (!m_pressed.isValid())
            return;
        m_longPressFired = true;
        emit longPressed(m_pressed.data(VideoListModel::RecordRole).value<QJsonObject>());
    });
    m_trimFetches.setSingleShot(true);
    m_trimFetches.setInterval(150);
    connect(&m_trimFetches, &QTimer::timeout, this, &VideoGrid::trimThumbnailFetches);
    // The number of rows decides whether the scroll bar is needed, and with it the cells' size.
    connect(m_model, &QAbstractItemModel::modelReset, this, &VideoGrid::relayout);
    relayout();
}

void VideoGrid::relayout()
{
    // The layout follows from the widget's size and the number of cards alone, never from the
    // viewport (which the scroll bar narrows): first without a scroll bar; when the cards do not fit
    // in height, with one, which only narrows the cells and so still needs the bar. The bar is then
    // set on or off explicitly, so its coming and going cannot change the layout again.
    const QMargins margins = viewportMargins();
    const int frame = 2 * frameWidth();
    const int width = this->width() - frame - margins.left() - margins.right();
    const int height = this->height() - frame - margins.top() - margins.bottom();
    const int count = m_model->rowCount();
    QSize cell = CardGeometry::cellFor(width);
    const auto rowsFor = [count](QSize c, int w) {
        const int columns = std::max(1, w / std::max(1, c.width()));
        return (count + columns - 1) / columns;
    };
    bool bar = count > 0 && rowsFor(cell, width) * cell.height() > height;
    if (bar) {
        const int narrower = width - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        cell = CardGeometry::cellFor(narrower);
    }
    setVerticalScrollBarPolicy(bar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    if (cell != gridSize()) {
        m_delegate->setCellSize(cell);
        setGridSize(cell);
    }
}

void VideoGrid::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    m_trimFetches.start();
}

void VideoGrid::trimThumbnailFetches()
{
    if (!isVisible() || m_model->rowCount() == 0)
        return;
    // The cards in view: rows from the top-left cell to the bottom-right one (cells tile the area).
    const QRect area = viewport()->rect();
    QModelIndex first = indexAt(area.topLeft() + QPoint(1, 1));
    QModelIndex last = indexAt(area.bottomRight() - QPoint(1, 1));
    const int from = first.isValid() ? first.row() : 0;
    int to = last.isValid() ? last.row() : m_model->rowCount() - 1;
    const int columns = std::max(1, area.width() / std::max(1, gridSize().width()));
    to = std::min(m_model->rowCount() - 1, to + columns); // the partly shown row below
    QSet<QString> wanted;
    for (int row = from; row <= to; ++row)
        wanted.insert(m_model->index(row).data(VideoListModel::IdRole).toString());
    m_thumbnails->keepOnly(wanted);
}

void VideoGrid::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    relayout();
}

void VideoGrid::mousePressEvent(QMouseEvent *event)
{
    m_pressed = indexAt(event->position().toPoint());
    m_longPressFired = false;
    if (m_pressed.isValid() && event->button() == Qt::LeftButton)
        m_longPress.start();
    event->accept();
}

void VideoGrid::mouseMoveEvent(QMouseEvent *event)
{
    if (m_longPress.isActive() && indexAt(event->position().toPoint()) != m_pressed)
        m_longPress.stop();
    // The view repaints the cards whose hover state changes, not the whole viewport.
    QListView::mouseMoveEvent(event);
}

void VideoGrid::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    if (index.isValid()) {
        const QJsonObject record = index.data(VideoListModel::RecordRole).value<QJsonObject>();
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            emit openRequested(record);
            event->accept();
            return;
        case Qt::Key_Menu:
            emit moreRequested(
                record, viewport()->mapToGlobal(CardGeometry::inCell(visualRect(index)).more.bottomLeft()));
            event->accept();
            return;
        case Qt::Key_F10:
            if (event->modifiers() & Qt::ShiftModifier) {
                emit moreRequested(record, viewport()->mapToGlobal(
                                               CardGeometry::inCell(visualRect(index)).more.bottomLeft()));
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
    }
    QListView::keyPressEvent(event);
}

bool VideoGrid::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && CardGeometry::inCell(visualRect(index)).more.contains(help->pos()))
            showPlainToolTip(help->globalPos(), QStringLiteral("More"), viewport());
        else
            showPlainToolTip(help->globalPos(), QString(), viewport()); // hides a tip shown before
        return true;
    }
    return QListView::viewportEvent(event);
}

void VideoGrid::mouseReleaseEvent(QMouseEvent *event)
{
    m_longPress.stop();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || m_longPressFired || !index.isValid() || index != m_pressed) {
        event->accept();
        return;
    }
    const QJsonObject record = index.data(VideoListModel::RecordRole).value<QJsonObject>();
    const CardGeometry g = CardGeometry::inCell(visualRect(index));
    const QPoint at = event->position().toPoint();
    if (g.more.contains(at))
        emit moreRequested(record, viewport()->mapToGlobal(g.more.bottomLeft()));
    else if (g.card.contains(at))
        emit openRequested(record);
    event->accept();
}

} // namespace zorva
