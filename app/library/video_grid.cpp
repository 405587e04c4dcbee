#include "video_grid.h"

#include "app/service/thumbnail_cache.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/plain_text.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

namespace zorva {

namespace {

constexpr int kLongPressMs = 500;

// The placeholder gradient with its play icon, drawn once per size.
QPixmap placeholder(QSize size)
{
    static QHash<quint64, QPixmap> cache;
    const quint64 key = (quint64(size.width()) << 32) | quint32(size.height());
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, accent);
    g.setColorAt(1, deepAccent);
    p.fillRect(pixmap.rect(), g);
    p.setFont(iconFont(44));
    p.setPen(Qt::white);
    p.drawText(pixmap.rect(), Qt::AlignCenter, iconText(QStringLiteral("play_circle")));
    p.end();
    cache.insert(key, pixmap);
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

void VideoCardDelegate::paintChip(QPainter *p, const QString &label, const QColor &bg, QPoint at,
                                  bool alignRight, bool alignBottom) const
{
    QFont font = p->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics fm(font);
    const QSize size(fm.horizontalAdvance(label) + 12, fm.height() + 4);
    QRect r(at, size);
    if (alignRight)
        r.moveRight(at.x());
    if (alignBottom)
        r.moveBottom(at.y());
    p->setPen(Qt::NoPen);
    p->setBrush(bg);
    p->drawRoundedRect(r, 4, 4);
    p->setFont(font);
    p->setPen(Qt::white);
    p->drawText(r, Qt::AlignCenter, label);
}

void VideoCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QJsonObject video = index.data(VideoListModel::RecordRole).value<QJsonObject>();
    const CardGeometry g = CardGeometry::inCell(option.rect);
    const QWidget *widget = option.widget;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    QPainterPath shape;
    shape.addRoundedRect(g.card, 12, 12);
    p->fillPath(shape, surfaceOf(widget));
    p->setPen(QPen(borderOf(widget), 1));
    p->drawPath(shape);

    // Thumbnail, clipped to the card's rounded top.
    p->save();
    p->setClipPath(shape);
    // Decoded at the painted size in device pixels: drawn without scaling.
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    const auto image = m_thumbnails->get(_textOf(video, "id"), (QSizeF(g.thumbnail.size()) * ratio).toSize());
    if (image && !image->isNull()) {
        p->drawImage(g.thumbnail, *image);
    } else {
        p->drawPixmap(g.thumbnail, placeholder(g.thumbnail.size()));
    }
    p->restore();

    const QString status = _textOf(video, "status");
    if (!status.isEmpty() && status != QLatin1String("ready"))
        paintChip(p, status.toUpper(), deepAccent, g.thumbnail.topLeft() + QPoint(8, 8), false, false);
    const QString duration = _dur(_asInt(video.value(QStringLiteral("duration_ms"))));
    if (duration != QLatin1String("0:00"))
        paintChip(p, duration, QColor::fromRgba(0xBF000000), g.thumbnail.bottomRight() - QPoint(8, 8), true,
                  true);

    // The "More" button: white dots on a soft shadow so they read on any thumbnail.
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0, 0, 0, option.state & QStyle::State_MouseOver ? 70 : 40));
    p->drawEllipse(g.more.adjusted(4, 4, -4, -4));
    p->setFont(iconFont(20));
    p->setPen(Qt::white);
    p->drawText(g.more, Qt::AlignCenter, iconText(QStringLiteral("more_vert")));

    // The keyboard's place: a ring around the focused card.
    if ((option.state & QStyle::State_HasFocus) && widget && widget->hasFocus()) {
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(accent, 3));
        p->drawRoundedRect(QRectF(g.card).adjusted(-2.5, -2.5, 2.5, 2.5), 14, 14);
    }

    QFont titleFont = option.font;
    titleFont.setPixelSize(14);
    titleFont.setBold(true);
    p->setFont(titleFont);
    p->setPen(inkOf(widget));
    const QRect titleRect(g.text.left(), g.text.top() + 8, g.text.width(), 20);
    p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(titleFont).elidedText(_textOf(video, "title", QStringLiteral("Untitled")),
                                                   Qt::ElideRight, titleRect.width()));
    QFont subFont = option.font;
    subFont.setPixelSize(12);
    p->setFont(subFont);
    p->setPen(mutedOf(widget));
    const QString sub = QStringLiteral("%1 views  -  %2")
                            .arg(_asInt(video.value(QStringLiteral("view_count"))))
                            .arg(_textOf(video, "visibility"));
    p->drawText(QRect(g.text.left(), titleRect.bottom() + 2, g.text.width(), 18),
                Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(subFont).elidedText(sub, Qt::ElideRight, g.text.width()));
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
