// The Library body while a search text is set: a spinner, "No results for ...", or a list whose
// first row is the header line and whose other rows are the hits as tiles.
#pragma once

#include <QAbstractListModel>
#include <QJsonObject>
#include <QStackedWidget>
#include <QStyledItemDelegate>

class QLabel;
class QListView;

namespace zorva {

// "2 results for "q"", "1 result for "q"".
QString searchHeaderText(qsizetype count, const QString &query);
// "No results for "q"".
QString noResultsText(const QString &query);
// The badge of a match kind: its text (the kind in upper case, MATCH when empty) and colour.
QString matchBadgeText(const QString &match);
QColor matchBadgeColor(const QString &match);

class SearchHitModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { HitRole = Qt::UserRole + 1, IsHeaderRole };

    explicit SearchHitModel(QObject *parent = nullptr);
    // Row 0 is the header line when there are hits; no rows otherwise.
    void setHits(QList<QJsonObject> hits, QString query);
    const QList<QJsonObject> &hits() const { return m_hits; }

    int rowCount(const QModelIndex &parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<QJsonObject> m_hits;
    QString m_query;
};

class SearchHitDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    void paintHeader(QPainter *p, const QWidget *view, const QRect &cell, const QString &text) const;
    void paintTile(QPainter *p, const QWidget *view, const QRect &cell, const QJsonObject &hit, bool hovered,
                   bool focused) const;
};

class SearchResults : public QStackedWidget
{
    Q_OBJECT
public:
    explicit SearchResults(QWidget *parent = nullptr);

    // query: the search text trimmed.
    void setState(const QString &query, const QList<QJsonObject> &results, bool searching);
    QListView *list() const { return m_list; }
    SearchHitModel *model() const { return m_model; }

signals:
    void hitClicked(const QJsonObject &hit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildEmptyPage();
    void open(const QModelIndex &index);

    SearchHitModel *m_model;
    QListView *m_list;
    QLabel *m_emptyText = nullptr;
};

} // namespace zorva
