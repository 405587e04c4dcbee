// Notifications: the bell with its unread badge in the library's header, and the dialog that
// lists them.
#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QToolButton>

class QLabel;

namespace zorva {

// A notification is unread while its "read_at" is missing or null.
bool isUnread(const QJsonObject &notification);
// The row text: "body", or the actor and kind ("Ann (comment)") when there is no body.
QString notificationText(const QJsonObject &notification);
// The icon of a kind of notification.
QString notificationIcon(const QString &kind);

class NotificationBell : public QToolButton
{
    Q_OBJECT
public:
    explicit NotificationBell(QWidget *parent = nullptr);
    // The badge shows count while it is above 0.
    void setUnread(int count);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeBadge();

    QLabel *m_badge;
};

// The list of notifications as they were when it opened; polls do not change it. Closes with
// its close button, Escape or a click outside.
class NotificationsDialog : public QDialog
{
    Q_OBJECT
public:
    NotificationsDialog(QList<QJsonObject> items, QWidget *parent);

    const QList<QJsonObject> &items() const { return m_items; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildTitleRow();
    QWidget *buildEmpty();
    QWidget *buildList();
    QWidget *buildRow(const QJsonObject &notification, int index);

    QList<QJsonObject> m_items;
};

} // namespace zorva
