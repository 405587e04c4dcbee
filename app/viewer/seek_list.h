// A list of timed rows that seek the player when chosen (transcript cues, highlights): a time chip,
// an optional icon and plain text that wraps. A model and a painting delegate instead of a widget
// per row, so thousands of rows cost only the rows on screen: the page does not lay out a child
// per row and a new list replaces the old in one step.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace zorva {

struct SeekItem
{
    qint64 ms = 0;
    QString text;
};

class SeekListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        MsRole = Qt::UserRole + 1, // the time to seek to, in milliseconds
        TimeRole,                  // the time as shown in the chip ("1:05")
    };

    using QAbstractListModel::QAbstractListModel;

    void setItems(QList<SeekItem> items);
    const QList<SeekItem> &items() const { return m_items; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<SeekItem> m_items;
};

// Paints one row with the colours of the view's palette at paint time, so a theme change needs
// nothing but a repaint.
class SeekRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    SeekRowDelegate(QString icon, QObject *parent);

    // The height of a row of text at a view width.
    int rowHeight(const QString &text, int width) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    int textLeft() const;
    QPixmap iconPixmap(const QColor &color) const;

    QString m_icon;
    QFont m_chipFont;
    QFont m_textFont;
    int m_chipWidth; // wide enough for "000:00" in the chip's font
    mutable QHash<QRgb, QPixmap> m_icons;
};

class SeekList : public QListView
{
    Q_OBJECT
public:
    // At most this tall; a longer list scrolls inside (a short one shows whole, without a scroll bar).
    static constexpr int kMaxHeight = 440;

    // icon: the Material icon in front of each row's text, or empty for none.
    explicit SeekList(const QString &icon, QWidget *parent = nullptr);

    void setItems(QList<SeekItem> items);
    SeekListModel *seekModel() const { return m_model; }
    // The height the rows need at the list's width, counted up to kMaxHeight.
    int contentHeight(int cap) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void seekRequested(qint64 ms);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    SeekListModel *m_model;
    SeekRowDelegate *m_delegate;
    int m_heightWidth = -1; // the width the height was last given for
};

} // namespace zorva
