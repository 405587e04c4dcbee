// The Workspace section: figures, top videos, members, and the state without figures.
#include "app/library/library_screen.h"
#include "app/library/workspace_view.h"
#include "library_fixture.h"
#include "tests/support/widget_driver.h"

#include <QLabel>
#include <QTest>

using namespace zorva;
using namespace zorva::testing;

namespace {

// Gathers the text of the labels below root whose object name is key, in findChildren order, so a
// whole column of the page can be compared as one list. A null key, as missingFiguresReadAsZero
// passes, matches labels of every name.
QStringList texts(QWidget *root, const QString &key)
{
    QStringList found;
    for (auto *label : root->findChildren<QLabel *>(key))
        found << label->text();
    return found;
}

// Mixes plain values with irregular ones: total_views is a string, the second video has no title
// and the second member has an empty user. The figures test relies on these for "Untitled" and the
// initial "U".
const QByteArray kStats =
    R"({"total_videos":3,"total_views":"17","total_watch_ms":7530000,"active_viewers":5,)"
    R"("avg_completion":0.456,"top_videos":[{"title":"Demo","views":9},{"views":2}],)"
    R"("per_member":[{"user":"ann","videos":4,"views":17},{"user":"","videos":1,"views":0}]})";

} // namespace

class TestLibraryWorkspace : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    LibraryHarness m_library{m_server};

    // Returns null when the screen does not open, the click fails or the request is not seen in
    // time, so callers check the pointer first. Success only means that the request arrived; the
    // reply may still be on its way, hence the QTRY checks in the tests.
    LibraryScreen *openWorkspace()
    {
        LibraryScreen *screen = m_library.open("admin");
        if (!screen || !click(screen, "navWorkspace"))
            return nullptr;
        return QTest::qWaitFor([&] { return countRequests(m_server, "/api/admin/analytics") == 1; })
                   ? screen
                   : nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        // The request count has to start at zero for each test, because openWorkspace waits for
        // exactly one analytics request.
        m_server.clearRequests();
        m_library.scriptDefaults();
        m_server.on("GET", "/api/admin/analytics", ScriptedReply::json(200, kStats));
    }

    void cleanup() { m_library.close(); }

    void watchTime_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0LL << "0s";
        QTest::newRow("59 499") << 59499LL << "59s";
        // The time is rounded to whole seconds before it is split into units: 59.5 s becomes 60 s
        // and reads as one minute, not as "60s".
        QTest::newRow("59 500 rounds up") << 59500LL << "1m 00s";
        QTest::newRow("60 000") << 60000LL << "1m 00s";
        QTest::newRow("425 000") << 425000LL << "7m 05s";
        QTest::newRow("3 599 000") << 3599000LL << "59m 59s";
        QTest::newRow("3 600 000") << 3600000LL << "1h 0m";
        // 7530 s is 2 h and 330 s, which holds 5 full minutes; the remaining 30 s are dropped, and
        // the minutes are not padded.
        QTest::newRow("7 530 000") << 7530000LL << "2h 5m";
    }
    void watchTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(_wsWatch(ms), text);
    }

    void figuresTopVideosAndMembers()
    {
        LibraryScreen *screen = openWorkspace();
        QVERIFY(screen);
        auto *section = byKey<QWidget>(screen, "wsAnalytics");
        QTRY_VERIFY(byKey<QWidget>(section, "wsContent") &&
                    byKey<QWidget>(section, "wsContent")->isVisible());
        // The average completion of 0.456 is shown as a rounded percentage, 46%.
        QCOMPARE(texts(section, "wsStatValue"), (QStringList{"3", "17", "2h 5m", "46%", "5"}));
        QCOMPARE(texts(section, "wsTopTitle"), (QStringList{"Demo", "Untitled"}));
        // A title is one line cut with an ellipsis: it never sets the page's width.
        QVERIFY(byKey<QLabel>(section, "wsTopTitle")->minimumSizeHint().width() < 60);
        QCOMPARE(texts(section, "wsTopViews"), (QStringList{"9", "2"}));
        QCOMPARE(texts(section, "wsMemberInitial"), (QStringList{"A", "U"}));
        QCOMPARE(texts(section, "wsMemberFigures"),
                 (QStringList{"4 videos  -  17 views", "1 videos  -  0 views"}));
        QVERIFY(byKey<QWidget>(section, "wsPerMemberHeading"));
    }

    void missingFiguresReadAsZero()
    {
        // Replaces the reply from init, and must come before openWorkspace, since opening the
        // section sends the request.
        m_server.on("GET", "/api/admin/analytics", ScriptedReply::json(200, R"({"per_member":[]})"));
        LibraryScreen *screen = openWorkspace();
        QVERIFY(screen);
        auto *section = byKey<QWidget>(screen, "wsAnalytics");
        QTRY_VERIFY(byKey<QWidget>(section, "wsContent"));
        QCOMPARE(texts(section, "wsStatValue"), (QStringList{"0", "0", "0s", "0%", "0"}));
        QVERIFY(texts(section, QString()).contains("No videos yet."));
        QVERIFY(!byKey<QWidget>(section, "wsPerMemberHeading")); // no heading without members
    }

    void aFailedRefreshShowsNotAvailable()
    {
        LibraryScreen *screen = openWorkspace();
        QVERIFY(screen);
        QTRY_VERIFY(byKey<QWidget>(screen, "wsContent"));
        // The first load has succeeded by now, so only the refresh meets the 403.
        m_server.on("GET", "/api/admin/analytics", ScriptedReply::json(403, "{}"));
        QVERIFY(click(screen, "refreshBtn"));
        QTRY_VERIFY(byKey<QWidget>(screen, "wsUnavailable")->isVisible());
        QCOMPARE(countRequests(m_server, "/api/admin/analytics"), 2);
    }
};

QTEST_MAIN(TestLibraryWorkspace)
#include "test_library_workspace.moc"
