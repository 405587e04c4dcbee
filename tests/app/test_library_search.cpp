// Search: the delayed request, which results are kept, the results body and opening a hit.
#include "app/library/library_screen.h"
#include "app/library/search_results.h"
#include "app/library/video_grid.h"
#include "library_fixture.h"
#include "tests/support/widget_driver.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace zorva;
using namespace zorva::testing;

namespace {

// The two adjacent raw strings join into one JSON body. The hits differ on purpose: v1 carries a
// match and a snippet but no share_slug, while x9 has a share_slug and no match. Tests that open a
// hit from the list therefore aim at x9, which sits in row 2 below the header line and v1.
const QByteArray kTwoHits = R"({"hits":[{"id":"v1","title":"Planning","match":"title","snippet":"the plan"},)"
                            R"({"id":"x9","title":"Elsewhere","share_slug":"sx"}]})";

// Picks the search calls out of the server's request log and returns their q values in log order,
// percent-decoded so they compare directly with the text typed. An empty list means no search has
// reached the server since init() cleared the log.
QStringList searchedFor(const ScriptedServer &server)
{
    QStringList queries;
    for (const auto &r : server.requests()) {
        if (r.path == "/api/search")
            queries << r.query.queryItemValue("q", QUrl::FullyDecoded);
    }
    return queries;
}

} // namespace

// One server serves the whole class, while the request log, the scripted replies and the log of
// opened viewers are set afresh before each test function or data row. A test that needs another
// search reply scripts it again for the same path before the search is sent. Most checks then
// compare three things: what the server was asked, what the screen holds in results(), and what
// the list model shows.
class TestLibrarySearch : public QObject
{
    Q_OBJECT
private:
    // Must stay above m_library, whose initializer takes it: members are built in declaration
    // order and destroyed in reverse.
    ScriptedServer m_server;
    LibraryHarness m_library{m_server};
    // Viewer openings in order, written as "slug id owner" with the owner flag as 1 or 0, for
    // example "sx x9 0".
    QStringList m_opened;

    static QWidget *shownPage(LibraryScreen *screen)
    {
        return byKey<QStackedWidget>(screen, "libraryBody")->currentWidget();
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        m_opened.clear();
        // Stands in for the real viewer page, so opening a hit leaves a line in m_opened and
        // pushes a bare widget. The lambda captures this test object, which is why cleanup() takes
        // it out again.
        setViewerPageFactory([this](const QString &slug, const QString &id, bool owner) {
            m_opened << QStringLiteral("%1 %2 %3").arg(slug, id).arg(owner);
            return new QWidget;
        });
        m_server.clearRequests();
        m_library.scriptDefaults();
        // Comes after scriptDefaults() so that this reply is the one in force for searches.
        m_server.on("GET", "/api/search", ScriptedReply::json(200, kTwoHits));
    }

    void cleanup()
    {
        m_library.close();
        setViewerPageFactory({});
    }

    // Follows the delay on a clock started before the first key. At 150 ms nothing may have been
    // sent, the request may not be seen before 290 ms, and 400 ms later there must still be just
    // one.
    void typingSendsOneRequestAfterThePause()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QElapsedTimer typed;
        typed.start();
        QVERIFY(typeInto(screen, "searchField", "pla"));
        // query() follows the field at once; only the request is delayed.
        QCOMPARE(screen->query(), QStringLiteral("pla"));
        QTest::qWait(150);                              // long enough for a request sent at once to arrive
        QCOMPARE(searchedFor(m_server), QStringList()); // nothing while the delay runs
        QTRY_COMPARE(searchedFor(m_server), QStringList{"pla"});
        QVERIFY2(typed.elapsed() >= 290, qPrintable(QString::number(typed.elapsed()))); // after the pause
        QTRY_COMPARE(screen->results().size(), 2);
        QTest::qWait(400);
        QCOMPARE(searchedFor(m_server), QStringList{"pla"}); // one request for three letters
        QCOMPARE(shownPage(screen), byKey<QWidget>(screen, "searchBody"));
        QVERIFY(byKey<QListView>(screen, "searchResults")->isVisible());
        QVERIFY(!byKey<QWidget>(screen, "foldersBar")->isVisible());
    }

    void enterSearchesAtOnceWithTheTextAsTyped()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        // The text is chosen to expose encoding and trimming. With a raw ampersand in the URL, q
        // would end after " a" and the rest would become another key, so getting " a&b " back
        // shows that it was escaped.
        QVERIFY(typeInto(screen, "searchField", " a&b "));
        QVERIFY(pressEnter(screen, "searchField"));
        QTRY_COMPARE(searchedFor(m_server), QStringList{" a&b "}); // untrimmed, encoded
        // Outlasts the typing pause, so a delayed request that was still pending after Enter would
        // show up as a second entry.
        QTest::qWait(400);
        QCOMPARE(searchedFor(m_server).size(), 1); // Enter cancelled the pending one
        QTRY_COMPARE(screen->results().size(), 2);
    }

    void blanksShowTheClearButtonButDoNotSearch()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QVERIFY(!byKey<QToolButton>(screen, "searchClearBtn")->isVisible());
        // The clear button goes by the raw text, so three spaces are enough to show it. Searching
        // needs something other than blanks, and even Enter does not get round that: the grid
        // stays in place.
        QVERIFY(typeInto(screen, "searchField", "   "));
        QVERIFY(byKey<QToolButton>(screen, "searchClearBtn")->isVisible());
        QVERIFY(pressEnter(screen, "searchField"));
        QTest::qWait(400);
        QCOMPARE(searchedFor(m_server), QStringList());
        QVERIFY(screen->grid()->isVisible());
    }

    // The "shown" column serves two widgets: a text starting with "No results" is looked for in
    // the empty label, any other in row 0 of the list.
    void resultsBody_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("shown");      // header line, or the empty text
        QTest::addColumn<QString>("firstTitle"); // of the first tile
        QTest::newRow("two") << kTwoHits << "2 results for \"plan\""
                             << "Planning";
        // A hit with nothing but an id covers two fallbacks: the singular "1 result" and the title
        // "Untitled".
        QTest::newRow("one") << QByteArray(R"({"hits":[{"id":"v1"}]})") << "1 result for \"plan\""
                             << "Untitled";
        QTest::newRow("none") << QByteArray(R"({"hits":[]})") << "No results for \"plan\""
                              << "";
        // The body "{}" doubles as the marker that makes resultsBody() answer with status 500. A
        // failed search is expected to read just like one without hits.
        QTest::newRow("failure") << QByteArray("{}") << "No results for \"plan\""
                                 << "";
    }
    void resultsBody()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, shown);
        QFETCH(QString, firstTitle);
        // Replaces the reply from init() and must run before the search is sent.
        m_server.on("GET", "/api/search", ScriptedReply::json(reply == "{}" ? 500 : 200, reply));
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        // Typed with blanks around it, yet the expected texts quote "plan": the display trims the
        // query although the request carries it untrimmed.
        QVERIFY(typeInto(screen, "searchField", " plan "));
        QVERIFY(pressEnter(screen, "searchField"));
        // searching() turns true as soon as Enter is handled, so waiting for false means waiting
        // for the answer, whether it succeeded or failed.
        QTRY_VERIFY(!screen->searching());
        auto *list = byKey<QListView>(screen, "searchResults");
        if (shown.startsWith("No results")) {
            QVERIFY(!list->isVisible());
            QCOMPARE(byKey<QLabel>(screen, "searchEmptyText")->text(), shown);
            QVERIFY(byKey<QLabel>(screen, "searchEmptyText")->isVisible());
            return;
        }
        QVERIFY(list->isVisible());
        // Row 0 is the header line and hits start at row 1, so two hits give three rows.
        QCOMPARE(list->model()->index(0, 0).data().toString(), shown);
        QCOMPARE(list->model()->rowCount(), screen->results().size() + 1);
        QCOMPARE(list->model()->index(1, 0).data().toString(), firstTitle);
    }

    void badges_data()
    {
        QTest::addColumn<QString>("match");
        QTest::addColumn<QString>("text");
        // Colours are compared as 0xAARRGGBB, so the expected values include the opaque FF alpha.
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("title") << "title"
                               << "TITLE" << QRgb(0xFF332CF2);
        QTest::newRow("description") << "description"
                                     << "DESCRIPTION" << QRgb(0xFF27AE60);
        QTest::newRow("transcript") << "transcript"
                                    << "TRANSCRIPT" << QRgb(0xFFF5A623);
        // Without a match kind the badge still gets a text, "MATCH", and the grey that unknown
        // kinds share. The next row gets the same grey because "Title" is not "title", though its
        // text is upper-cased all the same.
        QTest::newRow("missing") << ""
                                 << "MATCH" << QRgb(0xFF6B6E76);
        QTest::newRow("other case") << "Title"
                                    << "TITLE" << QRgb(0xFF6B6E76); // compared exactly
    }
    void badges()
    {
        QFETCH(QString, match);
        QFETCH(QString, text);
        QFETCH(QRgb, colour);
        QCOMPARE(matchBadgeText(match), text);
        QCOMPARE(matchBadgeColor(match).rgba(), colour);
    }

    void aNewSearchKeepsTheEarlierResultsUntilItsAnswer()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QVERIFY(typeInto(screen, "searchField", "plan"));
        QVERIFY(pressEnter(screen, "searchField"));
        QTRY_COMPARE(screen->results().size(), 2);

        ScriptedReply slow = ScriptedReply::json(200, R"({"hits":[{"id":"v2","title":"Plans"}]})");
        // Holds the second answer back for 300 ms, which leaves time to look at the screen while
        // the search is still running.
        slow.delayMs = 300;
        m_server.on("GET", "/api/search", slow);
        // Adds one letter to the text already there, turning "plan" into "plans".
        QTest::keyClick(byKey<QLineEdit>(screen, "searchField"), Qt::Key_S);
        QVERIFY(pressEnter(screen, "searchField"));
        QVERIFY(screen->searching());
        auto *list = byKey<QListView>(screen, "searchResults");
        QVERIFY(list->isVisible());
        QCOMPARE(list->model()->rowCount(), 3); // the earlier hits stay on screen
        // While waiting, the header mixes old and new: the count 2 belongs to the earlier hits,
        // the quoted text is already the new query.
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("2 results for \"plans\""));
        QTRY_COMPARE(screen->results().size(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("1 result for \"plans\""));
    }

    void lateAnswersForAnotherTextAreDropped()
    {
        ScriptedReply slow = ScriptedReply::json(200, kTwoHits);
        slow.delayMs = 300;
        m_server.on("GET", "/api/search", slow);
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QVERIFY(typeInto(screen, "searchField", "plan"));
        QVERIFY(pressEnter(screen, "searchField"));
        // The request has to be at the server before the field is cleared. Otherwise clearing
        // might stop it from being sent, and no late answer would ever arrive to be dropped.
        QTRY_COMPARE(searchedFor(m_server).size(), 1);
        QVERIFY(click(screen, "searchClearBtn"));
        QCOMPARE(byKey<QLineEdit>(screen, "searchField")->text(), QString());
        QCOMPARE(screen->query(), QString());
        // Twice the scripted delay of 300 ms.
        QTest::qWait(600); // the answer has come and gone
        QVERIFY(screen->results().isEmpty());
        QVERIFY(!screen->searching());
        QVERIFY(screen->grid()->isVisible());
        QVERIFY(byKey<QWidget>(screen, "foldersBar")->isVisible());
    }

    void openingHits()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        // v1 is the user's own video (owner u1 in the library list); the hit's own keys do not count.
        screen->_openSearchHit(QJsonObject{{"id", "v1"}, {"share_slug", "s1"}, {"owner_id", "someone"}});
        screen->_openSearchHit(QJsonObject{{"id", "x9"}, {"share_slug", "sx"}, {"owner_id", "u1"}});
        screen->_openSearchHit(QJsonObject{{"id", "v2"}}); // no share slug: nothing
        // Two entries for three calls. The last digit shows where ownership comes from: v1 counts
        // as owned despite its foreign owner_id, and x9 does not despite claiming u1.
        QCOMPARE(m_opened, (QStringList{"s1 v1 1", "sx x9 0"}));
        // One pop for each of the two viewers opened above, so that the library is on top again
        // for the clicks below.
        m_library.app()->navigator()->pop();
        m_library.app()->navigator()->pop();

        // A click on a tile opens its hit; the header line opens nothing.
        QVERIFY(typeInto(screen, "searchField", "plan"));
        QVERIFY(pressEnter(screen, "searchField"));
        QTRY_COMPARE(screen->results().size(), 2);
        auto *list = byKey<QListView>(screen, "searchResults");
        QTRY_VERIFY(list->isVisible());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(0, 0)).center());
        QCOMPARE(m_opened.size(), 2);
        // Row 2 is x9. Row 1 would be no use here, since v1 has no share_slug and would open
        // nothing.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(2, 0)).center());
        QCOMPARE(m_opened.size(), 3);
        QCOMPARE(m_opened.last(), QStringLiteral("sx x9 0"));
        m_library.app()->navigator()->pop();

        // From the keyboard: the header line is never the current row; Return and Space open.
        QTest::keyClick(list, Qt::Key_Up);
        // The click left row 2 current, so the first Up goes to row 1 and this second one has to
        // stop there instead of reaching the header.
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), 1);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(m_opened.size(), 4);
        QCOMPARE(m_opened.last(), QStringLiteral("sx x9 0"));
        m_library.app()->navigator()->pop();
        // Needs no arrow key first: x9 is still the current row after the viewer is popped.
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(m_opened.size(), 5);
        QCOMPARE(m_opened.last(), QStringLiteral("sx x9 0"));
    }

    void theFieldLivesInTheLibrarySectionOnly()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QVERIFY(typeInto(screen, "searchField", "plan"));
        // Enter is not pressed in this test, so the results checked at the end come from the
        // delayed search, even though the section was left right after typing.
        QVERIFY(click(screen, "navPlaylists"));
        QVERIFY(!byKey<QLineEdit>(screen, "searchField")->isVisible());
        QVERIFY(click(screen, "navLibrary"));
        QVERIFY(byKey<QLineEdit>(screen, "searchField")->isVisible());
        QCOMPARE(byKey<QLineEdit>(screen, "searchField")->text(), QStringLiteral("plan"));
        QTRY_COMPARE(screen->results().size(), 2);
        QVERIFY(byKey<QListView>(screen, "searchResults")->isVisible());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include below belongs to
// it because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestLibrarySearch)
#include "test_library_search.moc"
