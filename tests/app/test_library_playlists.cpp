// The Playlists section: rows with their badge, new playlists and publishing.
#include "app/library/library_screen.h"
#include "app/library/playlists_view.h"
#include "library_fixture.h"
#include "tests/support/widget_driver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace zorva;
using namespace zorva::testing;

namespace {

// A function and not a constant, because the age of p1 is counted from now. p2 has nothing but an
// id, to bring out the defaults, and p3 has a time that cannot be read.
QByteArray threePlaylists()
{
    const QString threeDaysAgo = QDateTime::currentDateTimeUtc().addDays(-3).toString(Qt::ISODate);
    const QJsonArray playlists{
        QJsonObject{{"id", "p1"}, {"name", "Roadmap"}, {"visibility", "link"}, {"created_at", threeDaysAgo}},
        QJsonObject{{"id", "p2"}},
        QJsonObject{{"id", "p3"}, {"name", "Later"}, {"visibility", "workspace"}, {"created_at", "soon"}},
    };
    return QJsonDocument(QJsonObject{{"playlists", playlists}}).toJson(QJsonDocument::Compact);
}

} // namespace

// init() resets the server's replies and log, openPlaylists() brings the screen to the Playlists
// section, and the tests go on from there. Their request counts therefore start with the one load
// that opening the section makes.
class TestLibraryPlaylists : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    // Built from a reference to m_server, so it has to be declared after it.
    LibraryHarness m_library{m_server};

    // The library with the Playlists section open and its first answer shown.
    LibraryScreen *openPlaylists()
    {
        // Returns null when a step fails, and callers check the result. QVERIFY cannot be used in
        // here, since on failure it returns without a value.
        LibraryScreen *screen = m_library.open();
        if (!screen || !click(screen, "navPlaylists"))
            return nullptr;
        // Waits for the request first and then for the button that comes with the loaded view. The
        // exact count of 1 relies on init() having cleared the log.
        return QTest::qWaitFor([&] { return countRequests(m_server, "/api/playlists") == 1; }) &&
                       QTest::qWaitFor([&] { return byKey<QWidget>(screen, "newPlaylistBtn")->isVisible(); })
                   ? screen
                   : nullptr;
    }

    // Keys are made from the playlist's id, so a row is found wherever it stands in the list. The
    // result is null if there is no such row.
    static QWidget *row(LibraryScreen *screen, const QString &id)
    {
        return byKey<QWidget>(screen, "playlistRow_" + id);
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        m_server.clearRequests();
        m_library.scriptDefaults();
        // Built anew before each test, so p1 is three days old whenever the test runs.
        m_server.on("GET", "/api/playlists", ScriptedReply::json(200, threePlaylists()));
    }

    void cleanup() { m_library.close(); }

    void rowsShowNameAgeAndPublishedState()
    {
        LibraryScreen *screen = openPlaylists();
        QVERIFY(screen);
        QVERIFY(!byKey<QWidget>(screen, "playlistsEmpty")->isVisible());

        QCOMPARE(byKey<QLabel>(row(screen, "p1"), "playlistName")->text(), QStringLiteral("Roadmap"));
        QCOMPARE(byKey<QLabel>(row(screen, "p1"), "playlistCreated")->text(),
                 QStringLiteral("Created 3d ago"));
        // Ages move on while the list shows.
        screen->findChild<PlaylistsView *>()->refreshAges(QDateTime::currentDateTime().addDays(7));
        // Three days plus seven make ten, and from a week on the age is given in weeks: 10 days
        // read as "1w". The time is passed in, so nothing has to wait for the clock.
        QCOMPARE(byKey<QLabel>(row(screen, "p1"), "playlistCreated")->text(),
                 QStringLiteral("Created 1w ago"));
        QCOMPARE(byKey<QLabel>(row(screen, "p1"), "playlistBadge")->text(), QStringLiteral("Published"));
        // Visibility "link" counts as published, so p1 has the badge and no button to publish it
        // again.
        QVERIFY(!byKey<QPushButton>(screen, "publishBtn_p1"));

        // p2 brought neither a name nor a visibility, so the title and the badge both show their
        // defaults.
        QCOMPARE(byKey<QLabel>(row(screen, "p2"), "playlistName")->text(),
                 QStringLiteral("Untitled Playlist"));
        QCOMPARE(byKey<QLabel>(row(screen, "p2"), "playlistBadge")->text(), QStringLiteral("Workspace"));
        QVERIFY(!byKey<QLabel>(row(screen, "p2"), "playlistCreated")); // no time, no line
        QVERIFY(byKey<QPushButton>(screen, "publishBtn_p2")->isVisible());

        QVERIFY(!byKey<QLabel>(row(screen, "p3"), "playlistCreated")); // unreadable time, no line
        QVERIFY(byKey<QPushButton>(screen, "publishBtn_p3"));
    }

    // A refused list ends in the empty state. openPlaylists() still succeeds, because it waits for
    // the request and the New playlist button and not for rows.
    void withoutPlaylistsTheEmptyState()
    {
        m_server.on("GET", "/api/playlists", ScriptedReply::json(500, "{}"));
        LibraryScreen *screen = openPlaylists();
        QVERIFY(screen);
        QTRY_VERIFY(byKey<QWidget>(screen, "playlistsEmpty")->isVisible());
    }

    void refreshKeepsTheListOnScreen()
    {
        LibraryScreen *screen = openPlaylists();
        QVERIFY(screen);
        ScriptedReply slow = ScriptedReply::json(200, threePlaylists());
        // The delay keeps the second answer away long enough to look at the screen in between.
        slow.delayMs = 300;
        m_server.on("GET", "/api/playlists", slow);
        QVERIFY(click(screen, "refreshBtn"));
        // The server has the request but holds its answer back, so the two checks below see the
        // screen in the middle of a refresh.
        QTRY_COMPARE(countRequests(m_server, "/api/playlists"), 2);
        QVERIFY(row(screen, "p1")->isVisible());
        QVERIFY(!byKey<QWidget>(screen, "playlistsLoading")->isVisible());
    }

    void newPlaylist_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("sent"); // empty: nothing sent
        QTest::addColumn<QString>("toast");
        QTest::newRow("trimmed") << " Demo days " << false << 201 << QByteArray(R"({"name":"Demo days"})")
                                 << "Playlist created";
        // Unlike a new folder, a blank name does not stop the request: "Untitled Playlist" is sent
        // in its place. The status of 200 here shows that success is not tied to 201.
        QTest::newRow("empty name") << "  " << false << 200 << QByteArray(R"({"name":"Untitled Playlist"})")
                                    << "Playlist created";
        QTest::newRow("refused") << "Demo" << false << 500 << QByteArray(R"({"name":"Demo"})")
                                 << "Could not create playlist";
        QTest::newRow("cancelled") << "Demo" << true << 201 << QByteArray() << "";
    }
    void newPlaylist()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cancel);
        QFETCH(int, status);
        QFETCH(QByteArray, sent);
        QFETCH(QString, toast);
        // The reply carries an id and no name. The new row has to come from the reload, not from
        // this answer.
        m_server.on("POST", "/api/playlists", ScriptedReply::json(status, R"({"id":"p9"})"));
        LibraryScreen *screen = openPlaylists();
        QVERIFY(screen);
        QVERIFY(click(screen, "newPlaylistBtn"));
        QTRY_VERIFY(openDialog());
        QCOMPARE(byKey<QLineEdit>(openDialog(), "newPlaylistField")->placeholderText(),
                 QStringLiteral("Playlist name"));
        QVERIFY(typeInto(openDialog(), "newPlaylistField", typed));
        QVERIFY(click(openDialog(), cancel ? "newPlaylistCancel" : "createPlaylistBtn"));
        if (sent.isEmpty()) {
            // Gives a request that should not be sent the time to turn up before the count.
            QTest::qWait(100);
            QCOMPARE(countRequests(m_server, "/api/playlists", "POST"), 0);
            return;
        }
        QTRY_COMPARE(m_library.toast(), toast);
        QCOMPARE(lastBody(m_server, "/api/playlists", "POST"), sent);
        // The count covers GET requests and leaves out the POST: 2 is the first load plus the
        // reload, and 1 means a refused playlist did not reload the list.
        QTRY_COMPARE(countRequests(m_server, "/api/playlists"), status < 300 ? 2 : 1); // reload on success
    }

    void publish_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("toast");
        // The toast includes the address when the reply has one; the row below shows the plain
        // text used without it.
        QTest::newRow("with url") << 200 << QByteArray("{\"url\":\"http://127.0.0.1/p/abc\"}")
                                  << "Published: http://127.0.0.1/p/abc";
        QTest::newRow("without url") << 201 << QByteArray("{}") << "Playlist published";
        QTest::newRow("refused") << 403 << QByteArray("{}") << "Could not publish playlist";
    }
    void publish()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, toast);
        // p2 is used because it is not published yet. p1 has no publish button to click.
        m_server.on("POST", "/api/playlists/p2/publish", ScriptedReply::json(status, reply));
        LibraryScreen *screen = openPlaylists();
        QVERIFY(screen);
        QVERIFY(click(screen, "publishBtn_p2"));
        QTRY_COMPARE(m_library.toast(), toast);
        // There is nothing to tell the server beyond the path, yet the body is still a JSON
        // object.
        QCOMPARE(lastBody(m_server, "/api/playlists/p2/publish"), QByteArray("{}"));
        // Both 200 and 201 reload the list, so that the badge can change; after a 403 the count
        // stays at the first load.
        QTRY_COMPARE(countRequests(m_server, "/api/playlists"), status < 300 ? 2 : 1);
    }
};

QTEST_MAIN(TestLibraryPlaylists)
#include "test_library_playlists.moc"
