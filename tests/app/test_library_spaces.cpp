// The Spaces section: the list, an open space with its grid, refresh and late answers.
#include "app/library/library_screen.h"
#include "app/library/video_grid.h"
#include "library_fixture.h"
#include "tests/support/widget_driver.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace zorva;
using namespace zorva::testing;

namespace {

// Sent in an order that differs from the one expected on screen. The records also vary in form: s3
// gives its count as the string "3", and s1 alone has the kind "all_company".
const QByteArray kSpaces = R"({"spaces":[{"id":"s2","name":"beta","video_count":7},)"
                           R"({"id":"s3","name":"Alpha","video_count":"3"},)"
                           R"({"id":"s1","name":"Zeta","kind":"all_company","video_count":12}]})";

// Returns the space ids in the order of the card widgets among the list's children. The prefix
// "spaceCard_" is 10 characters long, so "spaceCard_s2" yields "s2"; other buttons in the list are
// skipped.
QStringList cardOrder(LibraryScreen *screen)
{
    QStringList ids;
    auto *list = byKey<QWidget>(screen, "spacesList");
    for (auto *card : list->findChildren<QPushButton *>()) {
        if (card->objectName().startsWith("spaceCard_"))
            ids << card->objectName().mid(10);
    }
    return ids;
}

// Reads the ids from the grid's model, in model order, so it does not depend on which tiles are
// painted.
QStringList gridIds(VideoGrid *grid)
{
    QStringList ids;
    for (const auto &video : grid->videoModel()->videos().toList())
        ids << video.value("id").toString();
    return ids;
}

} // namespace

class TestLibrarySpaces : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    LibraryHarness m_library{m_server};

    // Opens the library, switches to Spaces and waits until the list request has been settled,
    // which includes a failed one. A failed step or a timeout gives nullptr, so callers check the
    // result before using it.
    LibraryScreen *openSpaces()
    {
        LibraryScreen *screen = m_library.open();
        if (!screen || !click(screen, "navSpaces"))
            return nullptr;
        return QTest::qWaitFor([&] { return screen->spacesLoaded(); }) ? screen : nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        m_server.clearRequests();
        m_library.scriptDefaults();
        m_server.on("GET", "/api/spaces", ScriptedReply::json(200, kSpaces));
        // Two videos, while the record of s2 says 7. The gap lets a test tell which of the two
        // numbers a label shows.
        m_server.on("GET", "/api/spaces/s2/videos",
                    ScriptedReply::json(200, R"({"videos":[{"id":"a","share_slug":"sa"},{"id":"b"}]})"));
        m_server.on("GET", "/api/spaces/s1/videos", ScriptedReply::json(200, R"({"videos":[{"id":"c"}]})"));
    }

    void cleanup() { m_library.close(); }

    void listCompanyFirstThenByName()
    {
        LibraryScreen *screen = openSpaces();
        QVERIFY(screen);
        QTRY_VERIFY(byKey<QWidget>(screen, "spacesList")->isVisible());
        // By name alone Zeta (s1) would come last; being the all-company space puts it first, and
        // Alpha and beta follow by name.
        QCOMPARE(cardOrder(screen), (QStringList{"s1", "s3", "s2"}));
        // Looked up inside its own card, because the cards share the object name "spaceSubtitle".
        QCOMPARE(byKey<QLabel>(byKey<QWidget>(screen, "spaceCard_s1"), "spaceSubtitle")->text(),
                 QStringLiteral("12 videos  -  all company"));
        QCOMPARE(byKey<QLabel>(byKey<QWidget>(screen, "spaceCard_s3"), "spaceSubtitle")->text(),
                 QStringLiteral("3 videos"));
    }

    void withoutSpacesTheEmptyState()
    {
        // Has to replace the reply before openSpaces() sends the request. The failure still counts
        // as loaded and ends in the empty state.
        m_server.on("GET", "/api/spaces", ScriptedReply::json(500, "{}"));
        LibraryScreen *screen = openSpaces();
        QVERIFY(screen);
        QTRY_VERIFY(byKey<QWidget>(screen, "spacesEmpty")->isVisible());
    }

    void openingASpaceShowsItsGridAndTheRecordsCount()
    {
        LibraryScreen *screen = openSpaces();
        QVERIFY(screen);
        QVERIFY(click(screen, "spaceCard_s2"));
        auto *grid = byKey<VideoGrid>(screen, "spaceGrid");
        // The grid becoming visible is the sign that the videos are in, so the ids below are
        // compared without a further wait.
        QTRY_VERIFY(grid->isVisible());
        QCOMPARE(gridIds(grid), (QStringList{"a", "b"}));
        QCOMPARE(byKey<QLabel>(screen, "spaceName")->text(), QStringLiteral("beta"));
        QCOMPARE(byKey<QLabel>(screen, "spaceVideoCount")->text(),
                 QStringLiteral("7 videos")); // the record's

        // The open space stays open across sections; back shows the list without reloading it.
        QVERIFY(click(screen, "navLibrary"));
        QVERIFY(click(screen, "navSpaces"));
        QVERIFY(grid->isVisible());
        QVERIFY(click(screen, "spaceBackBtn"));
        QVERIFY(byKey<QWidget>(screen, "spacesList")->isVisible());
        // The call for the videos of s2 does not add to this count, which is for the list's own
        // path.
        QCOMPARE(countRequests(m_server, "/api/spaces"), 1);
    }

    void aSpaceWithoutIdAsksNothing()
    {
        LibraryScreen *screen = openSpaces();
        QVERIFY(screen);
        // Baseline for the comparison below: opening a record without an id has to reach the empty
        // state with no request added.
        const int before = int(m_server.requests().size());
        auto open = screen->_openSpace(QJsonObject{{"name", "Nowhere"}});
        QTRY_VERIFY(byKey<QWidget>(screen, "spaceEmpty")->isVisible());
        QTest::qWait(100);
        QCOMPARE(int(m_server.requests().size()), before);
    }

    // What the refresh button reloads depends on what is open: first the videos of s2, with the
    // list count staying at 1, then, after going back, the list itself.
    void refreshWhileOpenReloadsThatSpaceOnly()
    {
        LibraryScreen *screen = openSpaces();
        QVERIFY(screen);
        QVERIFY(click(screen, "spaceCard_s2"));
        QTRY_COMPARE(countRequests(m_server, "/api/spaces/s2/videos"), 1);
        QVERIFY(click(screen, "refreshBtn"));
        QTRY_COMPARE(countRequests(m_server, "/api/spaces/s2/videos"), 2);
        QCOMPARE(countRequests(m_server, "/api/spaces"), 1);
        QVERIFY(click(screen, "spaceBackBtn"));
        QVERIFY(click(screen, "refreshBtn"));
        QTRY_COMPARE(countRequests(m_server, "/api/spaces"), 2);
    }

    void anAnswerForASpaceNoLongerOpenIsDropped()
    {
        ScriptedReply slow = ScriptedReply::json(200, R"({"videos":[{"id":"a"},{"id":"b"}]})");
        slow.delayMs = 300;
        m_server.on("GET", "/api/spaces/s2/videos", slow);
        LibraryScreen *screen = openSpaces();
        QVERIFY(screen);
        QVERIFY(click(screen, "spaceCard_s2"));
        // Makes sure the slow request is under way before s2 is left, so that its answer really
        // arrives while s1 is open.
        QTRY_COMPARE(countRequests(m_server, "/api/spaces/s2/videos"), 1);
        QVERIFY(click(screen, "spaceBackBtn"));
        QVERIFY(click(screen, "spaceCard_s1"));
        auto *grid = byKey<VideoGrid>(screen, "spaceGrid");
        QTRY_COMPARE(gridIds(grid), QStringList{"c"});
        // Longer than the 300 ms delay of s2. If that answer were applied, the grid would change
        // from "c" to "a", "b".
        QTest::qWait(500); // s2's answer has come
        QCOMPARE(gridIds(grid), QStringList{"c"});
        QCOMPARE(byKey<QLabel>(screen, "spaceName")->text(), QStringLiteral("Zeta"));
    }

    void sharingToTheOpenSpaceReloadsIt()
    {
        m_server.on("POST", "/api/spaces/s2/videos", ScriptedReply::json(201, "{}"));
        LibraryScreen *screen = openSpaces();
        QVERIFY(screen);
        QVERIFY(click(screen, "spaceCard_s2"));
        // Waits for the first load, so the second request counted below can be put down to the
        // share.
        QTRY_COMPARE(countRequests(m_server, "/api/spaces/s2/videos"), 1);
        auto share = screen->_shareToSpace(QJsonObject{{"id", "v0"}});
        QTRY_VERIFY(openDialog());
        // Choices are numbered from 0 in the order of the list, so 2 is beta, the space that is
        // open.
        QVERIFY(click(openDialog(), "choice2")); // Zeta, Alpha, beta
        QTRY_COMPARE(m_library.toast(), QStringLiteral("Shared to beta"));
        QTRY_COMPARE(countRequests(m_server, "/api/spaces/s2/videos"), 2);
        QTRY_COMPARE(countRequests(m_server, "/api/spaces"), 2); // the list had been loaded: reloaded too
    }
};

QTEST_MAIN(TestLibrarySpaces)
#include "test_library_spaces.moc"
