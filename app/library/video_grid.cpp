#include "video_grid.h"

#include "app/service/thumbnail_cache.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"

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

void VideoListModel::setVideos(QList<QJsonObject> videos)
{
    beginResetModel();
    m_videos = std::move(videos);
    endResetModel();
}

void VideoListModel::refreshVideo(const QString &videoId)
{
    for (int row = 0; row < m_videos.size(); ++row) {
        if (_textOf(m_videos[row], "id") == videoId)
            emit dataChanged(index(row), index(row));
    }
}

int VideoListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_videos.size());
}

QVariant VideoListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_videos.size())
        return {};
    const QJsonObject &video = m_videos[index.row()];
    switch (role) {
    case RecordRole:
        return QVariant::fromValue(video);
    case IdRole:
        return _textOf(video, "id");
    case TitleRole:
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return _textOf(video, "title", QStringLiteral("Untitled"));
    default:
        return {};
    }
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
    const auto image = m_thumbnails->get(_textOf(video, "id"));
    if (image && !image->isNull()) {
        const QImage scaled =
            image->scaled(g.thumbnail.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QPoint offset((scaled.width() - g.thumbnail.width()) / 2,
                            (scaled.height() - g.thumbnail.height()) / 2);
        p->drawImage(g.thumbnail, scaled, QRect(offset, g.thumbnail.size()));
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
      m_delegate(new VideoCardDelegate(thumbnails, this))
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
    setViewportMargins(CardGeometry::kGap / 2, CardGeometry::kGap / 2, CardGeometry::kGap / 2, 0);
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
    relayout();
}

void VideoGrid::relayout()
{
    // As many columns as needed for cards of at most 300, sharing the width.
    const int available = std::max(1, viewport()->width());
    const int columns =
        std::max(1, int(std::ceil(double(available) / (CardGeometry::kMaxWidth + CardGeometry::kGap))));
    const int cellWidth = available / columns;
    const int cardWidth = cellWidth - CardGeometry::kGap;
    const QSize cell(cellWidth, int(std::lround(cardWidth / CardGeometry::kAspect)) + CardGeometry::kGap);
    if (cell != gridSize()) {
        m_delegate->setCellSize(cell);
        setGridSize(cell);
    }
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
    QListView::mouseMoveEvent(event);
    viewport()->update();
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
