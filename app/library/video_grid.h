// The grid of video cards: a list model over video records, a delegate that paints each card, and
// a view that lays cards out (at most 300 wide, 24 apart and 24 from the edges, width to height
// 0.82) and turns clicks, the "More" button, long presses and keys into signals. Only cards in view
// are painted; a card's thumbnail is requested when it is painted, and fetches for cards that left
// the view are cancelled.
#pragma once

#include "app/service/json_records.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonObject>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

namespace zorva {

class ThumbnailCache;

class VideoListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { RecordRole = Qt::UserRole + 1, IdRole, TitleRole };

    explicit VideoListModel(QObject *parent = nullptr);
    void setVideos(JsonRecords videos);
    const JsonRecords &videos() const { return m_videos; }
    // Marks the cards of this video for repainting (its thumbnail arrived): a look-up, not a walk
    // of the list (the index of rows by id is made at the first look-up, after the first paint).
    void refreshVideo(const QString &videoId);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // The card's painted details as a sentence for a screen reader.
    static QString cardDescription(const QJsonObject &video);

private:
    // The record of a row, parsed once while it is in use (the cards on screen ask for theirs at
    // every paint).
    const QJsonObject &record(int row) const;

    JsonRecords m_videos;
    mutable QMultiHash<QString, int> m_rowsById;
    mutable bool m_rowsIndexed = false;
    mutable QHash<int, QJsonObject> m_parsed; // a few hundred rows at most
};

// Where each part of a card sits inside its grid cell. Painting and hit-testing both use it.
struct CardGeometry
{
    QRect card, thumbnail, more, text;
    static constexpr int kGap = 24;
    static constexpr int kMaxWidth = 300;
    static constexpr double kAspect = 0.82; // width / height
    static constexpr int kTextHeight = 56;
    static constexpr int kRadius = 12; // the card's corners
    static CardGeometry inCell(const QRect &cell);
    // The grid cell for a width to lay cards in: as many columns as keep cards at most kMaxWidth.
    static QSize cellFor(int width);
};

class VideoCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    VideoCardDelegate(ThumbnailCache *thumbnails, QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    void setCellSize(QSize size) { m_cell = size; }

private:
    ThumbnailCache *m_thumbnails;
    QSize m_cell{324, 390};
};

class VideoGrid : public QListView
{
    Q_OBJECT
public:
    VideoGrid(ThumbnailCache *thumbnails, QWidget *parent = nullptr);

    VideoListModel *videoModel() const { return m_model; }
    void setVideos(JsonRecords videos) { m_model->setVideos(std::move(videos)); }
    void setVideos(QList<QJsonObject> videos) { m_model->setVideos(JsonRecords(std::move(videos))); }

    // The grid cell of a row in viewport coordinates (for tests and the bench).
    QRect cellRect(int row) const { return visualRect(m_model->index(row)); }

signals:
    void openRequested(const QJsonObject &record);
    // The "More" button: a pop-up menu at globalPos.
    void moreRequested(const QJsonObject &record, const QPoint &globalPos);
    // A long press: the bottom-sheet menu.
    void longPressed(const QJsonObject &record);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void trimThumbnailFetches();

    VideoListModel *m_model;
    VideoCardDelegate *m_delegate;
    ThumbnailCache *m_thumbnails;
    QTimer m_longPress;
    QTimer m_trimFetches; // after scrolling settles: cancel fetches of cards no longer in view
    QPersistentModelIndex m_pressed;
    bool m_longPressFired = false;
};

} // namespace zorva
