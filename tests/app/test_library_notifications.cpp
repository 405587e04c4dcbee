// Notifications: the bell's badge, the poll's answer and the dialog that marks them read.
#include "app/library/library_screen.h"
#include "app/library/notifications.h"
#include "library_fixture.h"
#include "tests/support/widget_driver.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace zorva;
using namespace zorva::testing;

namespace {

// The count of 2 matches the rows: the first has no read_at, the third has a null one, and the
// second has a time and so is read. The first also has no body, so its text must be put together
// from the actor and the kind.
const QByteArray kThree = R"({"unread_count":2,"notifications":[)"
                          R"({"kind":"comment","actor_name":"Ann","created_at":"2020-01-01T00:00:00Z"},)"
                          R"({"kind":"view","body":"Bo watched Demo","read_at":"2024-01-01T00:00:00Z"},)"
                          R"({"kind":"mention","body":"Cy mentioned you","read_at":null}]})";

// Rows are found by their position, counted from 0 as in the reply. The result is null when the
// row or its label is missing.
QLabel *rowText(QDialog *dialog, int row)
{
    auto *widget = byKey<QWidget>(dialog, QStringLiteral("notificationRow%1").arg(row));
    return widget ? byKey<QLabel>(widget, "notificationText") : nullptr;
}

// Looks for the dot inside the one row, so the dot of another row cannot answer for it.
bool rowHasDot(QDialog *dialog, int row)
{
    return byKey<QWidget>(byKey<QWidget>(dialog, QStringLiteral("notificationRow%1").arg(row)),
                          "notificationUnreadDot") != nullptr;
}

} // namespace

// Tests share one server, and init() clears its log before each of them. Many checks compare exact
// request counts, so a request still on its way when a test ends would upset the next one.
class TestLibraryNotifications : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    // Declared after m_server because it is built from a reference to it.
    LibraryHarness m_library{m_server};

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        m_server.clearRequests();
        m_library.scriptDefaults();
        // Opening the list posts to this route, so it needs an answer in any test that clicks the
        // bell.
        m_server.on("POST", "/api/me/notifications/read", ScriptedReply::json(200, "{}"));
    }

    void cleanup() { m_library.close(); }

    void badge_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("badge"); // empty: hidden
        QTest::newRow("count") << QByteArray(R"({"unread_count":4})") << 200 << "4";
        // A count sent as a JSON string is read as a number too.
        QTest::newRow("text") << QByteArray(R"({"unread_count":"3"})") << 200 << "3";
        QTest::newRow("zero") << QByteArray(R"({"unread_count":0})") << 200 << "";
        // Anything below one hides the badge; a negative count is not shown as it stands.
        QTest::newRow("negative") << QByteArray(R"({"unread_count":-2})") << 200 << "";
        QTest::newRow("missing") << QByteArray(R"({"notifications":[]})") << 200 << "";
        // The body holds a count of 9, but the status is 500, so the body is not used.
        QTest::newRow("failure") << QByteArray(R"({"unread_count":9})") << 500 << "";
    }
    void badge()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, badge);
        // Scripted before open(), since the first poll goes out when the screen opens.
        m_server.on("GET", "/api/me/notifications", ScriptedReply::json(status, reply));
        LibraryScreen *screen = m_library.open();
        QTRY_COMPARE(countRequests(m_server, "/api/me/notifications"), 1);
        // The count above proves that the request arrived, not that the reply was handled. Without
        // this wait the rows that expect a hidden badge would pass before the reply had any
        // effect.
        QTest::qWait(100);
        auto *label = byKey<QLabel>(screen, "notifBadge");
        QCOMPARE(label->isVisible(), !badge.isEmpty());
        if (!badge.isEmpty())
            QCOMPARE(label->text(), badge);
    }

    void aFailedPollEmptiesTheList()
    {
        m_server.on("GET", "/api/me/notifications", ScriptedReply::json(200, kThree));
        LibraryScreen *screen = m_library.open();
        // The list has to be filled first, or finding it empty later would prove nothing.
        QTRY_COMPARE(screen->notifications().size(), 3);
        m_server.on("GET", "/api/me/notifications", ScriptedReply::json(503, "{}"));
        // Polls at once by a direct call. The call returns a task and the result comes later, so
        // the next check waits for it.
        auto poll = screen->_loadNotifications();
        QTRY_VERIFY(screen->notifications().isEmpty());
        QCOMPARE(screen->unread(), 0);
        QVERIFY(!byKey<QLabel>(screen, "notifBadge")->isVisible());
    }

    void openingShowsWhatWasUnreadAndMarksAllRead()
    {
        m_server.on("GET", "/api/me/notifications", ScriptedReply::json(200, kThree));
        LibraryScreen *screen = m_library.open();
        // Waits for the first poll to be handled, so the request counts below start from a known
        // 1.
        QTRY_COMPARE(screen->unread(), 2);
        QVERIFY(click(screen, "notifBell"));
        QTRY_VERIFY(openDialog());
        QCOMPARE(countRequests(m_server, "/api/me/notifications"), 2); // loaded again on opening
        QTRY_COMPARE(countRequests(m_server, "/api/me/notifications/read", "POST"), 1);
        QCOMPARE(lastBody(m_server, "/api/me/notifications/read"), QByteArray(R"({"all":true})"));
        // The screen's own count drops to 0 although the dialog still shows two rows as unread:
        // the dialog keeps the list it was opened with.
        QCOMPARE(screen->unread(), 0);
        QVERIFY(!byKey<QLabel>(screen, "notifBadge")->isVisible());

        // The dialog shows the list as it was before marking: unread rows bold with the dot.
        QDialog *dialog = openDialog();
        // No body in this record, so the text is the actor followed by the kind in brackets.
        QCOMPARE(rowText(dialog, 0)->text(), QStringLiteral("Ann (comment)"));
        QCOMPARE(rowText(dialog, 1)->text(), QStringLiteral("Bo watched Demo"));
        QCOMPARE(rowText(dialog, 2)->text(), QStringLiteral("Cy mentioned you"));
        QVERIFY(rowText(dialog, 0)->font().bold());
        QVERIFY(!rowText(dialog, 1)->font().bold());
        QVERIFY(rowText(dialog, 2)->font().bold()); // a null read_at is unread
        QVERIFY(rowHasDot(dialog, 0));
        QVERIFY(!rowHasDot(dialog, 1));
        QVERIFY(rowHasDot(dialog, 2));

        QVERIFY(click(dialog, "notificationsClose"));
        QTRY_VERIFY(!openDialog());
    }

    // The second click falls into the 300 ms during which the list is still loading. It must
    // neither ask again nor open a second dialog.
    void aDoubleClickOpensOneList()
    {
        ScriptedReply slow = ScriptedReply::json(200, kThree);
        slow.delayMs = 300;
        LibraryScreen *screen = m_library.open();
        // The poll at opening must have reached the server before the slow reply is set, or that
        // poll would be delayed as well.
        QTRY_COMPARE(countRequests(m_server, "/api/me/notifications"), 1);
        m_server.on("GET", "/api/me/notifications", slow);
        QVERIFY(click(screen, "notifBell"));
        QVERIFY(click(screen, "notifBell")); // while the list still loads
        QTRY_VERIFY(openDialog());
        // Longer than the 300 ms delay, so a second list, had one been asked for, would be on
        // screen by now.
        QTest::qWait(400);
        int shown = 0;
        // Goes through all top-level windows, because openDialog() hands back a single dialog and
        // could not reveal a second one. The cast gives null for other kinds of window, which then
        // add 0.
        for (QWidget *w : QApplication::topLevelWidgets())
            shown += qobject_cast<NotificationsDialog *>(w) && w->isVisible() ? 1 : 0;
        QCOMPARE(shown, 1);
        // One request at opening and one for both clicks together.
        QCOMPARE(countRequests(m_server, "/api/me/notifications"), 2);

        // Once it is closed the bell opens the list again.
        QVERIFY(click(openDialog(), "notificationsClose"));
        QTRY_VERIFY(!openDialog());
        QVERIFY(click(screen, "notifBell"));
        QTRY_VERIFY(openDialog());
        QCOMPARE(countRequests(m_server, "/api/me/notifications"), 3);
        // Each opening marks read once; wait for the last, or it lands in the next test's count.
        QTRY_COMPARE(countRequests(m_server, "/api/me/notifications/read", "POST"), 2);
    }

    // The read request does not depend on there being an unread row: it is sent for an empty list
    // too.
    void withNothingToShowStillMarksRead()
    {
        m_server.on("GET", "/api/me/notifications", ScriptedReply::json(200, R"({"notifications":[]})"));
        LibraryScreen *screen = m_library.open();
        QVERIFY(click(screen, "notifBell"));
        QTRY_VERIFY(openDialog());
        QVERIFY(byKey<QWidget>(openDialog(), "notificationsEmpty")->isVisible());
        QTRY_COMPARE(countRequests(m_server, "/api/me/notifications/read", "POST"), 1);
    }

    void aClickOutsideOrEscapeCloses()
    {
        LibraryScreen *screen = m_library.open();
        // The second round also shows that the bell works again after the list was closed by a
        // click outside.
        for (bool escape : {false, true}) {
            QVERIFY(click(screen, "notifBell"));
            QTRY_VERIFY(openDialog());
            // Escape goes to the dialog itself, while the mouse click goes to the main window at a
            // point that has to lie outside the dialog.
            if (escape)
                QTest::keyClick(openDialog(), Qt::Key_Escape);
            else
                // Through the window, as a real click comes (a pop-up sees clicks outside itself).
                QTest::mouseClick(m_library.app()->window()->windowHandle(), Qt::LeftButton, {},
                                  QPoint(20, 600));
            QTRY_VERIFY(!openDialog());
        }
    }

    void rowTexts_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("text");
        // A body wins over the actor and kind, so "Hi" is shown without Ann's name.
        QTest::newRow("body") << QByteArray(R"({"kind":"comment","actor_name":"Ann","body":"Hi"})") << "Hi";
        QTest::newRow("no body") << QByteArray(R"({"kind":"comment","actor_name":"Ann"})") << "Ann (comment)";
        // Without an actor the name falls back to "Someone"; the kind is still added.
        QTest::newRow("no actor") << QByteArray(R"({"kind":"comment"})") << "Someone (comment)";
        QTest::newRow("empty body") << QByteArray(R"({"kind":"view","actor_name":"Bo","body":""})")
                                    << "Bo (view)";
    }
    void rowTexts()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, text);
        // Calls the text function directly on a parsed record, so no screen is opened here.
        QCOMPARE(notificationText(QJsonDocument::fromJson(record).object()), text);
    }
};

QTEST_MAIN(TestLibraryNotifications)
#include "test_library_notifications.moc"
