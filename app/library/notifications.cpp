/*
 * Draws a bell button with an unread badge and a pop-up list of notifications, and holds the two
 * LibraryScreen coroutines that feed them. _loadNotifications fetches the list and the unread
 * count into _notifications and _unread, then redraws. _openNotifications runs that load first,
 * sets _unread to zero, asks the service to mark everything read and then builds the dialog from a
 * copy of the list. The dialog builds its rows once, in its constructor; the free functions that
 * read the raw JSON choose each row's text, icon and weight.
 */
#include "notifications.h"

#include "app/service/quarn_api.h"
#include "app/shell/dialogs.h"
#include "app/shell/helpers.h"
#include "app/shell/icons.h"
#include "app/shell/navigator.h"
#include "app/shell/plain_text.h"
#include "app/shell/theme.h"
#include "library_screen.h"
#include "section_parts.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zorva {

namespace {

// Shared by buildEmpty and buildList, so the dialog keeps one size whether or not there is
// anything to list.
constexpr int kContentWidth = 400;
constexpr int kContentHeight = 420;

} // namespace

bool isUnread(const QJsonObject &notification)
{
    const QJsonValue readAt = notification.value(QStringLiteral("read_at"));
    // A missing key gives an undefined value and an explicit null gives a null one. Anything else
    // counts as read, even an empty string.
    return readAt.isUndefined() || readAt.isNull();
}

QString notificationText(const QJsonObject &notification)
{
    const QString body = _textOf(notification, "body");
    if (!body.isEmpty())
        return body;
    // Both values go into one arg call, which fills the two places in a single pass. With two
    // chained calls, a "%2" inside an actor's name would be replaced as well.
    return QStringLiteral("%1 (%2)").arg(_textOf(notification, "actor_name", QStringLiteral("Someone")),
                                         _textOf(notification, "kind"));
}

QString notificationIcon(const QString &kind)
{
    if (kind == QLatin1String("view"))
        return QStringLiteral("visibility");
    if (kind == QLatin1String("comment"))
        return QStringLiteral("chat_bubble_outline");
    if (kind == QLatin1String("reaction"))
        return QStringLiteral("favorite_border");
    if (kind == QLatin1String("mention"))
        return QStringLiteral("alternate_email");
    // A kind not handled above, or an empty one, gets the plain bell, so a new kind from the
    // service still has an icon.
    return QStringLiteral("notifications");
}

NotificationBell::NotificationBell(QWidget *parent) : QToolButton(parent), m_badge(new PlainLabel(this))
{
    setObjectName(QStringLiteral("notifBell"));
    setToolTip(QStringLiteral("Notifications"));
    setAccessibleName(QStringLiteral("Notifications"));
    setIconSize(QSize(22, 22));
    setFixedSize(40, 40);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    // The icon is set only in this callback, which reads the ink colour again each time it runs,
    // so the bell follows a change of theme.
    onThemeChanged(this, [this] { setIcon(materialIcon(QStringLiteral("notifications"), inkOf(this), 22)); });

    m_badge->setObjectName(QStringLiteral("notifBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    // The badge lies on top of the button. With this attribute, mouse events over it go to the
    // button beneath.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 8px; font-size: 10px;"
                                          " font-weight: bold; padding: 0 4px;")
                               .arg(errorRed.name()));
    // Height 16 with the 8px radius above gives round ends: a circle at the minimum width, a pill
    // once the number needs more room.
    m_badge->setFixedHeight(16);
    m_badge->setMinimumWidth(16);
    m_badge->hide();
}

void NotificationBell::setUnread(int count)
{
    m_badge->setVisible(count > 0);
    // The hidden badge keeps its old number; the next count above 0 overwrites it in the same call
    // that shows it.
    if (count <= 0)
        return;
    m_badge->setText(QString::number(count));
    // No layout manages the badge, so it must be fitted to its new text by hand. This has to come
    // before placeBadge, which reads the badge's width.
    m_badge->adjustSize();
    placeBadge();
}

void NotificationBell::resizeEvent(QResizeEvent *event)
{
    QToolButton::resizeEvent(event);
    placeBadge();
}

void NotificationBell::placeBadge()
{
    // Keeps the badge's right edge 2 px inside the button, so a wider number grows to the left. On
    // the 40 px bell a 16 px badge starts at 40 - 16 - 2 = 22, a 24 px one at 14.
    m_badge->move(width() - m_badge->width() - 2, 2);
}

// The parent is the caller's top-level window, so showEvent centres on the whole window and not on
// the widget that opened the dialog. Qt::Popup is what makes a click outside close it. m_items is
// filled before the body runs, because the body picks buildEmpty or buildList from it.
NotificationsDialog::NotificationsDialog(QList<QJsonObject> items, QWidget *parent)
    : QDialog(parent ? parent->window() : nullptr, Qt::Popup), m_items(std::move(items))
{
    setObjectName(QStringLiteral("notificationsDialog"));
    setWindowTitle(QStringLiteral("Notifications"));
    // The background comes from the palette's Window colour, which setAutoFillBackground below
    // makes the dialog paint, so a theme change only has to replace that colour.
    onThemeChanged(this, [this] {
        QPalette p = palette();
        p.setColor(QPalette::Window, currentTheme().scheme.surfaceContainerHigh);
        setPalette(p);
    });
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    column->addWidget(buildTitleRow());
    column->addWidget(m_items.isEmpty() ? buildEmpty() : buildList());
}

QWidget *NotificationsDialog::buildTitleRow()
{
    auto *row = new QWidget(this);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    auto *bell = iconLabel(QStringLiteral("notifications"), inkOf(this), 22, row);
    line->addWidget(bell);
    auto *title = textLabel(QStringLiteral("Notifications"), 18, QFont::Black, row);
    line->addWidget(title, 1);
    auto *close = new QToolButton(row);
    close->setObjectName(QStringLiteral("notificationsClose"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setAutoRaise(true);
    close->setIconSize(QSize(20, 20));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    line->addWidget(close);
    // The captured label, title and button are all children of row, the widget the callback is
    // registered with.
    onThemeChanged(row, [bell, title, close] {
        bell->setStyleSheet(colorRule(inkOf(bell)));
        title->setStyleSheet(colorRule(inkOf(title)));
        close->setIcon(materialIcon(QStringLiteral("close"), mutedOf(close), 20));
    });
    return row;
}

QWidget *NotificationsDialog::buildEmpty()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("notificationsEmpty"));
    page->setFixedSize(kContentWidth, kContentHeight);
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    auto *icon = iconLabel(QStringLiteral("notifications_off"), mutedOf(this), 48, page);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *text = textLabel(QStringLiteral("You're all caught up"), 14, QFont::Normal, page);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch();
    onThemeChanged(page, [icon, text] {
        icon->setStyleSheet(colorRule(mutedOf(icon)));
        text->setStyleSheet(colorRule(mutedOf(text)));
    });
    return page;
}

QWidget *NotificationsDialog::buildList()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("notificationsList"));
    scroll->setFixedSize(kContentWidth, kContentHeight);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows take the viewport's width. With the horizontal bar off, this makes long texts wrap
    // instead of running out of sight.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = new QWidget(scroll);
    rows->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < m_items.size(); ++i) {
        // A divider goes before each row except the first, so three rows get two dividers and none
        // hangs at either end.
        if (i > 0) {
            auto *divider = new QWidget(rows);
            divider->setFixedHeight(1);
            onThemeChanged(divider, [divider] {
                divider->setStyleSheet(QStringLiteral("background: %1;").arg(borderOf(divider).name()));
            });
            column->addWidget(divider);
        }
        column->addWidget(buildRow(m_items[i], i));
    }
    // Takes up the height left over when the rows are shorter than the fixed area, which keeps
    // them at the top.
    column->addStretch();
    // setWidget turns autoFillBackground on for the widget it is given, so the flag has to be
    // cleared again after this call.
    scroll->setWidget(rows);
    // On the dialog's own surface: the scroll area would otherwise paint the base colour.
    rows->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QWidget *NotificationsDialog::buildRow(const QJsonObject &notification, int index)
{
    const bool unread = isUnread(notification);
    auto *row = new QWidget(this);
    // The number is the position in m_items, not an id of the notification.
    row->setObjectName(QStringLiteral("notificationRow%1").arg(index));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(4, 10, 8, 10);
    line->setSpacing(12);

    auto *avatar = new PlainLabel(iconText(notificationIcon(_textOf(notification, "kind"))), row);
    avatar->setObjectName(QStringLiteral("notificationAvatar"));
    avatar->setFont(iconFont(20));
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    line->addWidget(avatar, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *text = textLabel(notificationText(notification), 14, unread ? QFont::Bold : QFont::Normal, row);
    text->setObjectName(QStringLiteral("notificationText"));
    text->setWordWrap(true);
    texts->addWidget(text);
    auto *when = textLabel(relativeTime(_textOf(notification, "created_at")), 12, QFont::Normal, row);
    texts->addWidget(when);
    line->addLayout(texts, 1);

    // Only unread rows get a dot widget; 10 px square with a 5px radius makes it round.
    QLabel *dot = nullptr;
    if (unread) {
        dot = new PlainLabel(row);
        dot->setObjectName(QStringLiteral("notificationUnreadDot"));
        dot->setFixedSize(10, 10);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(accent.name()));
        line->addWidget(dot, 0, Qt::AlignVCenter);
    }
    onThemeChanged(row, [avatar, text, when, unread] {
        const QColor fg = unread ? deepAccent : mutedOf(avatar);
        const QColor bg = unread ? QColor::fromRgba(0x22625DF5) : currentTheme().scheme.surfaceVariant;
        // HexArgb keeps the transparency: 0x22625DF5 is written as #22625df5, while plain name()
        // would drop the 22 and give a solid fill. Radius 20 is half the avatar's 40 px side,
        // which makes a circle.
        avatar->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 20px;")
                                  .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb)));
        text->setStyleSheet(colorRule(inkOf(text)));
        when->setStyleSheet(colorRule(mutedOf(when)));
    });
    return row;
}

void NotificationsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A pop-up has no window manager to place it: centre it on the window it belongs to.
    if (QWidget *owner = parentWidget()) {
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        // For a 1000 by 600 window at (100, 50), rect().center() is (499, 299), or (599, 349) on
        // screen. A 440 by 500 dialog then moves to (379, 99).
        move(centre - QPoint(width() / 2, height() / 2));
    }
}

void NotificationsDialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setPen(borderOf(this));
    // A 1 px outline covers one pixel more than the rectangle's width and height, so without the
    // -1 the right and bottom edges would fall outside the dialog.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

QCoro::Task<> LibraryScreen::_loadNotifications()
{
    ScreenGuard alive(this);
    // The screen can be destroyed while the request runs, so no member is touched before the alive
    // test that follows.
    const QJsonObject reply = co_await api().listNotifications();
    if (!alive)
        co_return;
    _notifications = _records(reply.value(QStringLiteral("notifications")));
    _unread = int(_asInt(reply.value(QStringLiteral("unread_count"))));
    redraw();
}

QCoro::Task<> LibraryScreen::_openNotifications()
{
    // A second click while the list loads or is shown opens nothing more.
    if (m_notificationsLoading || (m_notificationsDialog && m_notificationsDialog->isVisible()))
        co_return;
    // Set before the first co_await, so a click that arrives during the load meets the test above.
    // Once the load is over, the visible dialog takes over as the guard.
    m_notificationsLoading = true;
    ScreenGuard alive(this);
    co_await _loadNotifications();
    // _loadNotifications also returns normally when the screen is gone, so the caller has to test
    // for itself before it touches a member.
    if (!alive)
        co_return;
    m_notificationsLoading = false;
    // Copied before marking: what was unread still shows as unread in the dialog that marks it.
    const QList<QJsonObject> items = _notifications;
    // The count drops to zero at once, ahead of the service's answer.
    _unread = 0;
    redraw();
    api().markAllNotificationsRead(); // not waited for; the next poll shows the service's count
    // Stored in the member before the wait, because the test at the top looks there for an open
    // dialog.
    m_notificationsDialog = new NotificationsDialog(items, this);
    co_await awaitDialog(m_notificationsDialog);
}

} // namespace zorva
