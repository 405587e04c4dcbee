/*
 * Drives the library screen against a scripted local server: a test sets replies, opens the screen
 * through the shared harness, clicks widgets found by key, and checks what is shown and which
 * requests arrived. One server runs for the whole class, while init() and cleanup() reset its log,
 * its replies and the page factories around each test. Replies for the first load must be set
 * before open(); later ones can be swapped between clicks. Loading is asynchronous, so tests wait
 * for libraryLoaded or poll a condition, and use a short fixed wait where nothing should happen.
 */
#include "app/library/library_screen.h"
#include "app/library/video_grid.h"
#include "app/service/quarn_api.h"
#include "app/service/thumbnail_cache.h"
#include "app/shell/helpers.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/shell/routes.h"
#include "app/shell/toast_host.h"
#include "library_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/scripted_server.h"
#include "tests/support/widget_driver.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace zorva;
using namespace zorva::testing;

namespace {

// Makes a small, fully opaque red PNG in memory. The format has no alpha, so a transparent pixel
// found later can only come from the rounding of the card's corners.
QByteArray pngBytes()
{
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into bytes and has to be open for writing before the image is
    // saved to it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The private helpers pass on to the harness to keep the tests short. Methods ending in _data
// supply the rows for the test of the same name, and init() and cleanup() run around each row.
class TestLibraryScreen : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    // Takes a reference to m_server and so must follow it in the declaration order.
    LibraryHarness m_library{m_server};

    // By default the user is a plain member without the automatic-name flag, so no name prompt
    // covers the screen in tests about something else.
    LibraryScreen *open(const QString &role = "member", bool nameAuto = false)
    {
        return m_library.open(role, nameAuto);
    }
    QuarnApp *app() const { return m_library.app(); }
    QString toast() const { return m_library.toast(); }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        // Cards open a stand-in page here; the viewer has its own tests.
        setViewerPageFactory([](const QString &, const QString &, bool) { return new QWidget; });
        // Request counts in the tests are exact, so the log has to start empty, before the screen
        // opens and sends its first requests.
        m_server.clearRequests();
        m_library.scriptDefaults();
    }

    void cleanup()
    {
        m_library.close();
        // Some tests install factories whose lambdas hold references to their own local variables.
        // Those are gone once the test returns, so both factories are cleared before another test
        // could call them.
        setViewerPageFactory({});
        LibraryScreen::setRecorderPageFactory({});
    }

    void railByRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("workspace");
        QTest::newRow("member") << "member" << false;
        QTest::newRow("empty") << "" << false;
        // Roles are compared with their case: "Owner" gets the rail of a member.
        QTest::newRow("Owner is not owner") << "Owner" << false;
        QTest::newRow("owner") << "owner" << true;
        QTest::newRow("admin") << "admin" << true;
    }
    void railByRole()
    {
        QFETCH(QString, role);
        QFETCH(bool, workspace);
        LibraryScreen *screen = open(role);
        QVERIFY(screen);
        QVERIFY(byKey<QToolButton>(screen, "navLibrary"));
        QVERIFY(byKey<QToolButton>(screen, "navPlaylists"));
        // The Workspace button is looked up by its existence. For other roles it is not there at
        // all, rather than disabled.
        QCOMPARE(byKey<QToolButton>(screen, "navWorkspace") != nullptr, workspace);
    }

    void startUpLoadsLibraryAndNotifications()
    {
        LibraryScreen *screen = open();
        // Checked right after opening, before events run again, when the first load cannot have
        // finished.
        QVERIFY(screen->loading());
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        QCOMPARE(screen->videos().size(), 3);
        QCOMPARE(screen->folders().size(), 1);
        // Notifications come from a request of their own and may arrive after libraryLoaded, so
        // this value is waited for.
        QTRY_COMPARE(screen->unread(), 4);
        QCOMPARE(countRequests(m_server, "/api/spaces"), 0); // not at start-up
        QCOMPARE(byKey<QLabel>(screen, "libraryTitle")->text(), QStringLiteral("ZORVA  -  My Library"));
        QVERIFY(screen->grid()->isVisible());
    }

    void failedLoadSaysSoAndRetries_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("refused") << 503 << QByteArray("{}");
        // The status is fine, but "videos" is not a list. That counts as a failed load, just like
        // a bad status or a body that is no JSON.
        QTest::newRow("malformed") << 200 << QByteArray(R"({"videos":"broken"})");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>");
    }
    void failedLoadSaysSoAndRetries()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_server.on("GET", "/api/videos", ScriptedReply::json(status, body));
        LibraryScreen *screen = open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        // The signal also comes after a load that failed; it means that loading has ended, not
        // that it worked.
        QVERIFY(loaded.wait());
        // A library that could not be read is never shown as an empty one.
        QVERIFY(screen->loadFailed());
        QVERIFY(byKey<QWidget>(screen, "libraryFailed")->isVisible());
        QVERIFY(!byKey<QWidget>(screen, "libraryEmpty")->isVisible());
        // Two videos, where the default reply has three, so the check below can tell that the list
        // came from the retry.
        m_server.on("GET", "/api/videos", ScriptedReply::json(200, videosJson(2)));
        QVERIFY(click(screen, "libraryRetry"));
        // wait() looks for a signal that comes after it is called, so the one from the failed load
        // does not satisfy it.
        QVERIFY(loaded.wait());
        QVERIFY(!screen->loadFailed());
        QCOMPARE(screen->videos().size(), 2);
        QVERIFY(screen->grid()->isVisible());
    }

    // With videos already on screen a failed load is handled differently from a failed first load:
    // the old list stays in the grid and a toast tells of the failure.
    void failedRefreshKeepsWhatIsShown()
    {
        LibraryScreen *screen = open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        m_server.on("GET", "/api/videos", ScriptedReply::json(500, "{}"));
        QVERIFY(click(screen, "refreshBtn"));
        QVERIFY(loaded.wait());
        QCOMPARE(screen->videos().size(), 3);
        QVERIFY(screen->grid()->isVisible());
        QCOMPARE(toast(), QStringLiteral("Could not refresh your library"));
    }

    void sectionsLoadOnceOnFirstVisit()
    {
        // The owner role is needed for the Workspace button used further down.
        LibraryScreen *screen = open("owner");
        QVERIFY(click(screen, "navSpaces"));
        QCOMPARE(byKey<QLabel>(screen, "libraryTitle")->text(), QStringLiteral("ZORVA  -  Spaces"));
        // The first visit must have finished loading before the test leaves the section, or the
        // second visit would not show that the loaded data is kept.
        QTRY_VERIFY(screen->spacesLoaded());
        QVERIFY(click(screen, "navLibrary"));
        QVERIFY(click(screen, "navSpaces"));
        QTest::qWait(100);
        QCOMPARE(countRequests(m_server, "/api/spaces"), 1);
        QVERIFY(click(screen, "navWorkspace"));
        QTRY_COMPARE(countRequests(m_server, "/api/admin/analytics"), 1);
        QCOMPARE(byKey<QLabel>(screen, "libraryTitle")->text(), QStringLiteral("ZORVA  -  Workspace"));
        // Refresh reloads the current section only.
        const int videoLoads = countRequests(m_server, "/api/videos");
        QVERIFY(click(screen, "refreshBtn"));
        QTRY_COMPARE(countRequests(m_server, "/api/admin/analytics"), 2);
        QCOMPARE(countRequests(m_server, "/api/videos"), videoLoads);
    }

    void vanishedFolderFallsBackToAll()
    {
        LibraryScreen *screen = open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        // Sets the folder directly instead of clicking a chip; the chips have their own tests.
        screen->setFolderId(QStringLiteral("f1"));
        QVERIFY(byKey<QWidget>(screen, "emptyFolder")->isVisible()); // f1 holds none of the videos
        QCOMPARE(screen->_filtered().size(), 0);
        // The next load no longer lists f1. A selection that points to a missing folder would
        // leave the grid empty with no chip checked.
        m_server.on("GET", "/api/folders", ScriptedReply::json(200, R"({"folders":[]})"));
        QVERIFY(click(screen, "refreshBtn"));
        QVERIFY(loaded.wait());
        // The selection is cleared by the reload itself, and without a folder the filter lets all
        // three videos through.
        QVERIFY(!screen->folderId());
        QCOMPARE(screen->_filtered().size(), 3);
    }

    void displayNamePromptOnceWithTheFlag()
    {
        // Set before opening, because the prompt comes up by itself once the screen is there.
        m_server.on("PATCH", "/auth/me", ScriptedReply::json(200, R"({"display_name":"Ann Lee"})"));
        LibraryScreen *screen = open("member", true);
        QTRY_VERIFY(openDialog());
        auto *field = byKey<QLineEdit>(openDialog(), "displayNameField");
        QCOMPARE(field->text(), QStringLiteral("ann.lee")); // prefilled with the guess
        QCOMPARE(field->placeholderText(), QStringLiteral("e.g. Robin Vale"));
        // Blanks at both ends go, and the blank, tab and blank in the middle become one space, so
        // "Ann Lee" is what the server gets.
        field->setText("  Ann \t Lee ");
        QVERIFY(click(openDialog(), "displayNameSave"));
        QTRY_COMPARE(countRequests(m_server, "/auth/me", "PATCH"), 1);
        QCOMPARE(lastBody(m_server, "/auth/me"), QByteArray(R"({"display_name":"Ann Lee"})"));
        // Saving also clears the flag in the client, and that is what keeps the prompt from coming
        // back.
        QTRY_VERIFY(!api().displayNameAuto());
        // Once per screen: redrawing does not ask again.
        screen->update();
        QTest::qWait(100);
        QVERIFY(!openDialog());
    }

    void noPromptWithoutTheFlag()
    {
        open("member", false);
        // The prompt opens on its own some time after the start, so its absence can only be judged
        // after a wait.
        QTest::qWait(300);
        QVERIFY(!openDialog());
    }

    void blankNameSendsNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("skip");
        QTest::newRow("blanks") << "   " << false;
        // One more than the limit of 100. The name is refused as a whole and not cut to fit.
        QTest::newRow("101 characters") << QString(101, u'x') << false;
        // A good name is typed here, so it is the Skip button alone that keeps it from being sent.
        QTest::newRow("skip") << "Ann" << true;
    }
    void blankNameSendsNothing()
    {
        QFETCH(QString, typed);
        QFETCH(bool, skip);
        open("member", true);
        QTRY_VERIFY(openDialog());
        auto *field = byKey<QLineEdit>(openDialog(), "displayNameField");
        field->setValidator(nullptr); // let the too-long name through to the rule
        field->setText(typed);
        QVERIFY(click(openDialog(), skip ? "displayNameSkip" : "displayNameSave"));
        QTest::qWait(200);
        QCOMPARE(countRequests(m_server, "/auth/me", "PATCH"), 0);
        QCOMPARE(toast(), QString());
        // Nothing was saved, so the flag stays set and the user still counts as having an
        // automatic name.
        QVERIFY(api().displayNameAuto());
    }

    // The limit is 100 characters as a reader counts them. Each of these takes two UTF-16 units,
    // so the full text is 200 units long, and a limit on units would stop at the 50th.
    void nameLimitCountsCharactersNotUnits()
    {
        open("member", true);
        QTRY_VERIFY(openDialog());
        auto *field = byKey<QLineEdit>(openDialog(), "displayNameField");
        field->clear();
        QString hundred;
        for (int i = 0; i < 100; ++i)
            hundred += QString::fromUcs4(U"\U0001F600", 1); // two UTF-16 units each
        field->insert(hundred);
        // toUcs4() gives one entry per code point, whereas size() of the string itself would give
        // 200.
        QCOMPARE(field->text().toUcs4().size(), 100); // all of them: 100 characters is the limit
        field->insert(QStringLiteral("x"));
        QCOMPARE(field->text().toUcs4().size(), 100); // the 101st is refused
    }

    void failedNameSaveShowsTheMessage()
    {
        m_server.on("PATCH", "/auth/me", ScriptedReply::json(500, "{}"));
        open("member", true);
        QTRY_VERIFY(openDialog());
        byKey<QLineEdit>(openDialog(), "displayNameField")->setText("Ann");
        // Enter in the field saves like the Save button does. The toast then names the HTTP
        // status, so the text changes with the reply.
        QVERIFY(pressEnter(openDialog(), "displayNameField"));
        QTRY_COMPARE(toast(), QStringLiteral("Could not save your name (HTTP 500)."));
    }

    void moveActions()
    {
        LibraryScreen *screen = open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        // f1 is the folder in the default reply. In the dialog the top level is choice 0 and the
        // folders follow, so f1 is choice 1.
        const QJsonObject record{{"id", "v1"}, {"folder_id", "f1"}};

        // The folder the video is in is checked; choosing the top level sends a null folder.
        m_server.on("POST", "/api/videos/v1/move", ScriptedReply::json(200, "{}"));
        // The call returns while the dialog is still open, and the task goes on once a choice is
        // made. That lets the test click in the dialog from here.
        auto task = screen->_moveTo(record);
        QTRY_VERIFY(openDialog());
        QVERIFY(!byKey<QWidget>(openDialog(), "choiceCheck0"));
        QVERIFY(byKey<QWidget>(openDialog(), "choiceCheck1"));
        QVERIFY(click(openDialog(), "choice0"));
        QTRY_COMPARE(toast(), QStringLiteral("Moved."));
        // The first signal came from opening the screen, so a second one means the library was
        // loaded again after the move.
        QTRY_VERIFY(loaded.count() >= 2);
        bool sawMove = false;
        // The reload adds further requests to the log after the move, so the whole log is searched
        // for the right path and body.
        for (const auto &r : m_server.requests())
            sawMove |= r.path == "/api/videos/v1/move" && r.body == R"({"folder_id":null})";
        QVERIFY(sawMove);

        // A failed move; closing the dialog sends nothing.
        m_server.on("POST", "/api/videos/v1/move", ScriptedReply::json(500, "{}"));
        auto failing = screen->_moveTo(record);
        QTRY_VERIFY(openDialog());
        QVERIFY(click(openDialog(), "choice1"));
        QTRY_COMPARE(toast(), QStringLiteral("Move failed"));
        // Counted after the two moves above, so the cancelled one can be checked as no change.
        const int moves = countRequests(m_server, "/api/videos/v1/move", "POST");
        auto cancelled = screen->_moveTo(record);
        QTRY_VERIFY(openDialog());
        // Closes the dialog without a choice, as pressing Escape would.
        openDialog()->reject();
        QTest::qWait(100);
        QCOMPARE(countRequests(m_server, "/api/videos/v1/move", "POST"), moves);
    }

    void manyFoldersScrollInTheMoveDialog()
    {
        // With the top level in front, 25 folders make 26 choices, numbered 0 to 25. Folder f0 is
        // choice 1 and folder f24 is choice 25.
        QJsonArray folders;
        for (int i = 0; i < 25; ++i)
            folders.append(QJsonObject{{"id", QStringLiteral("f%1").arg(i)},
                                       {"name", QStringLiteral("Folder %1").arg(i)}});
        m_server.on("GET", "/api/folders",
                    ScriptedReply::json(200, QJsonDocument(QJsonObject{{"folders", folders}})));
        m_server.on("POST", "/api/videos/v1/move", ScriptedReply::json(200, "{}"));
        LibraryScreen *screen = open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        auto move = screen->_moveTo(QJsonObject{{"id", "v1"}});
        QTRY_VERIFY(openDialog());
        QDialog *dialog = openDialog();
        QTRY_VERIFY(dialog->isVisible());
        // The dialog fits the 720-high window; its 26 choices scroll, and the last can be reached.
        QVERIFY2(dialog->height() <= 720, qPrintable(QString::number(dialog->height())));
        auto *scroll = byKey<QScrollArea>(dialog, "choicesScroll");
        // A maximum above 0 means the content is taller than the area that shows it, so there is
        // something to scroll.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        auto *last = byKey<QAbstractButton>(dialog, "choice25");
        // The click goes to a place on the screen, so the last choice must be scrolled into view
        // first.
        scroll->ensureWidgetVisible(last);
        QVERIFY(click(dialog, "choice25"));
        // Choice 25 stands for folder index 24 because of the top level at 0. A mix-up in the
        // numbering would send the wrong folder here.
        QTRY_COMPARE(lastBody(m_server, "/api/videos/v1/move"), QByteArray(R"({"folder_id":"f24"})"));
    }

    void shareActions()
    {
        LibraryScreen *screen = open();
        const QJsonObject record{{"id", "v1"}};
        auto none = screen->_shareToSpace(record);
        // The default reply has no spaces, so a toast takes the place of an empty dialog.
        QTRY_COMPARE(toast(), QStringLiteral("No spaces available"));
        QVERIFY(!openDialog());

        // Design comes first in this reply on purpose. The dialog moves the space of kind
        // all_company to the front, so the choices are Everyone at 0 and Design at 1.
        m_server.on("GET", "/api/spaces",
                    ScriptedReply::json(200, R"({"spaces":[{"id":"s2","name":"Design","video_count":2},)"
                                             R"({"id":"s1","name":"Everyone","kind":"all_company"}]})"));
        m_server.on("POST", "/api/spaces/s2/videos", ScriptedReply::json(201, "{}"));
        auto share = screen->_shareToSpace(record);
        QTRY_VERIFY(openDialog());
        QVERIFY(byKey<QWidget>(openDialog(), "choice1")); // Everyone first, then Design
        QVERIFY(click(openDialog(), "choice1"));
        QTRY_COMPARE(toast(), QStringLiteral("Shared to Design"));
        QCOMPARE(lastBody(m_server, "/api/spaces/s2/videos"), QByteArray(R"({"video_id":"v1"})"));
        QVERIFY(!screen->spacesLoaded()); // loading for the dialog does not count as a visit

        // Only the share to s1 is refused, and s1 is choice 0 after the sorting.
        m_server.on("POST", "/api/spaces/s1/videos", ScriptedReply::json(403, "{}"));
        auto failing = screen->_shareToSpace(record);
        QTRY_VERIFY(openDialog());
        QVERIFY(click(openDialog(), "choice0"));
        QTRY_COMPARE(toast(), QStringLiteral("Could not share to space"));
    }

    void autoTitle_data()
    {
        QTest::addColumn<QByteArray>("suggestReply");
        QTest::addColumn<int>("applyStatus");
        QTest::addColumn<QString>("expected");   // the last toast
        QTest::addColumn<QByteArray>("applied"); // the body of the apply call; empty: no call
        QTest::newRow("suggestion only") << QByteArray(R"({"suggestion":"  Team sync  "})") << 200
                                         << "Title updated" << QByteArray(R"({"title":"Team sync"})");
        // The title is looked for under "title", then "suggested_title" and "suggestion". The
        // first usable one wins, so "A" is applied and "B" is ignored.
        QTest::newRow("title wins") << QByteArray(R"({"title":"A","suggested_title":"B"})") << 201
                                    << "Title updated" << QByteArray(R"({"title":"A"})");
        // A null does not count as a title, so the search goes on to the next key.
        QTest::newRow("null title skipped") << QByteArray(R"({"title":null,"suggested_title":"B"})") << 200
                                            << "Title updated" << QByteArray(R"({"title":"B"})");
        // Three blanks are nothing once trimmed, so no title is offered and no apply call is made.
        QTest::newRow("blank title") << QByteArray(R"({"title":"   "})") << 200 << "AI not available yet"
                                     << QByteArray();
        QTest::newRow("refused") << QByteArray("{}") << 200 << "AI not available yet" << QByteArray();
        // The suggestion was good and the apply call was made, but a failure there gives the same
        // toast as having no suggestion.
        QTest::newRow("apply fails") << QByteArray(R"({"title":"A"})") << 500 << "AI not available yet"
                                     << QByteArray(R"({"title":"A"})");
    }
    void autoTitle()
    {
        QFETCH(QByteArray, suggestReply);
        QFETCH(int, applyStatus);
        QFETCH(QString, expected);
        QFETCH(QByteArray, applied);
        LibraryScreen *screen = open();
        m_server.on("POST", "/api/videos/v1/ai/suggest", ScriptedReply::json(200, suggestReply));
        m_server.on("POST", "/api/videos/v1/ai/apply", ScriptedReply::json(applyStatus, "{}"));
        auto task = screen->_autoTitle(QJsonObject{{"id", "v1"}});
        // No waiting here: the toast is set before the call first gives control back.
        QCOMPARE(toast(), QStringLiteral("Asking AI for a title..."));
        // The confirm dialog comes up only when a title was found. Without one the task ends with
        // the toast and nothing has to be clicked.
        if (!applied.isEmpty()) {
            QTRY_VERIFY(openDialog());
            QVERIFY(click(openDialog(), "confirmYes"));
        }
        QTRY_COMPARE(toast(), expected);
        // A suggestion is never applied twice, and not at all when no title was found.
        QCOMPARE(countRequests(m_server, "/api/videos/v1/ai/apply", "POST"), applied.isEmpty() ? 0 : 1);
        if (!applied.isEmpty())
            QCOMPARE(lastBody(m_server, "/api/videos/v1/ai/apply"), applied);
    }

    void openingACard()
    {
        QStringList opened;
        // Stands in for the viewer and notes what it was given. The owner flag is written as 1 or
        // 0 at the end of the text.
        setViewerPageFactory([&](const QString &slug, const QString &id, bool owner) {
            opened << QStringLiteral("%1 %2 %3").arg(slug, id).arg(owner);
            return new QWidget;
        });
        LibraryScreen *screen = open();
        // The signed-in user of the harness is u1, so this video is the user's own and the flag is
        // 1. Another owner, or none in the record, gives 0.
        screen->_openVideo(QJsonObject{{"id", "v1"}, {"share_slug", "abc"}, {"owner_id", "u1"}});
        screen->_openVideo(QJsonObject{{"id", "v2"}, {"share_slug", "def"}, {"owner_id", "u2"}});
        screen->_openVideo(QJsonObject{{"id", "v3"}, {"share_slug", "ghi"}});
        screen->_openVideo(QJsonObject{{"id", "v4"}}); // no share slug: nothing happens
        QCOMPARE(opened, (QStringList{"abc v1 1", "def v2 0", "ghi v3 0"}));
        // The library plus three viewer pages. The video without a share slug has put nothing on
        // top.
        QCOMPARE(app()->navigator()->depth(), 4);
    }

    void newVideoReloadsWhenTheRecorderCloses()
    {
        // Becomes null by itself when the page is deleted, so it does not dangle after the pop
        // below.
        QPointer<QWidget> recorder;
        LibraryScreen::setRecorderPageFactory([&] { return recorder = new QWidget; });
        LibraryScreen *screen = open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        // The baseline for the two checks that follow: unchanged while the recorder is open, one
        // more after it closes.
        const int loads = countRequests(m_server, "/api/videos");
        QVERIFY(click(screen, "newVideoBtn"));
        QCOMPARE(app()->navigator()->top(), recorder.data());
        QTest::qWait(50);
        QCOMPARE(countRequests(m_server, "/api/videos"), loads); // nothing while the recorder is open
        app()->navigator()->pop();                               // closed without recording
        // Closing the page is enough to load again. The screen does not need to be told whether a
        // video was recorded.
        QVERIFY(loaded.wait());
        QCOMPARE(countRequests(m_server, "/api/videos"), loads + 1);
    }

    void gridCardsAndClicks()
    {
        LibraryScreen *screen = open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        VideoGrid *grid = screen->grid();
        QSignalSpy opens(grid, &VideoGrid::openRequested);
        QSignalSpy mores(grid, &VideoGrid::moreRequested);
        QSignalSpy holds(grid, &VideoGrid::longPressed);
        // Uses the same geometry as the cards, so the clicks below land on the right part of the
        // card in cell 1, which holds v1.
        const CardGeometry g = CardGeometry::inCell(grid->cellRect(1));
        QVERIFY(g.card.width() <= CardGeometry::kMaxWidth);
        // Width to height must be 0.82 within about half a hundredth, as whole pixels rarely hit
        // it exactly. A card of 246 by 300 gives 82.
        QCOMPARE(std::lround(g.card.width() / double(g.card.height()) * 100), std::lround(0.82 * 100));

        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, g.thumbnail.center());
        QCOMPARE(opens.count(), 1);
        // The first argument of the first signal is the whole video record, not just its id.
        QCOMPARE(opens[0][0].value<QJsonObject>().value("id").toString(), QStringLiteral("v1"));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, g.more.center());
        QCOMPARE(mores.count(), 1);
        // The button lies on the card, so this makes sure that its click does not open the video
        // as well.
        QCOMPARE(opens.count(), 1);
        // The button stays down with no release until longPressed has come.
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, g.text.center());
        QTRY_COMPARE(holds.count(), 1);
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, g.text.center());
        QCOMPARE(opens.count(), 1); // a long press does not also open
    }

    void thumbnailsAreFetchedOnceWithTheSessionHeaders()
    {
        // Only v0 has a picture. The other two get a 404 from the default replies, which the
        // checks below rely on.
        m_server.on("GET", "/api/videos/v0/thumbnail",
                    ScriptedReply{200, {{"Content-Type", "image/png"}}, pngBytes()});
        LibraryScreen *screen = open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        // One request for each of the three cards, whether or not it brings a picture.
        QTRY_COMPARE(screen->thumbnails()->requests(), 3);
        // Asked at the size the card paints it (device pixels), decoded off the UI thread.
        const QSize size = CardGeometry::inCell(screen->grid()->cellRect(0)).thumbnail.size() *
                           screen->grid()->devicePixelRatioF();
        ThumbnailCache *cache = screen->thumbnails();
        // An empty optional means the picture is not ready yet; an optional with a null image
        // means it could not be had. Asking also starts the work, so the call can simply be
        // repeated until it has an answer.
        QTRY_VERIFY(cache->get("v0", size).has_value() && cache->get("v1", size).has_value());
        QCOMPARE(cache->get("v0", size)->size(), size);
        QVERIFY(cache->get("v1", size)->isNull()); // 404: the placeholder
        // repaint() paints at once, so all cards have asked the cache again by the time the count
        // is read.
        screen->grid()->viewport()->repaint();
        QCOMPARE(cache->requests(), 3); // kept
        // With the card's round top: transparent outside the top corners, the rest as it was.
        QTRY_VERIFY(cache->get("v0", size, 12).has_value());
        // The third argument is the corner radius in pixels. This form is kept apart from the
        // square one, which is still used for the comparison below.
        const QImage round = *cache->get("v0", size, 12);
        QCOMPARE(round.size(), size);
        QCOMPARE(qAlpha(round.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(round.pixel(size.width() - 1, 0)), 0);
        // The point 12 pixels in from both edges is the centre of the corner's circle, so it is
        // fully covered.
        QCOMPARE(qAlpha(round.pixel(12, 12)), 255);
        // The bottom corner keeps its pixel, because only the top of the card is round.
        QCOMPARE(qAlpha(round.pixel(0, size.height() - 1)), 255);
        QCOMPARE(round.pixel(size.width() / 2, size.height() / 2),
                 cache->get("v0", size)->pixel(size.width() / 2, size.height() / 2));
        QCOMPARE(cache->requests(), 3); // the bytes were kept: a new form decodes, it does not fetch

        // A failure is not kept past a reload: the picture of a video still uploading comes later.
        m_server.on("GET", "/api/videos/v1/thumbnail",
                    ScriptedReply{200, {{"Content-Type", "image/png"}}, pngBytes()});
        QVERIFY(click(screen, "refreshBtn"));
        QVERIFY(loaded.wait());
        // The null image from the 404 has to be dropped by the reload before a new fetch can
        // replace it, so both conditions are needed.
        QTRY_VERIFY(cache->get("v1", size).has_value() && !cache->get("v1", size)->isNull());
        // Three from the start plus two for the cards that had failed. v2 is asked again although
        // it fails once more.
        QCOMPARE(cache->requests(), 5); // v1 and v2 asked again, v0 kept
        for (const auto &r : m_server.requests()) {
            if (r.path.endsWith("/thumbnail"))
                QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
        }
    }

    void onlyCardsInViewAskForThumbnails()
    {
        // Far more videos than fit on the screen, so fetching for all of them would show at once
        // in the count.
        m_server.on("GET", "/api/videos", ScriptedReply::json(200, videosJson(500)));
        LibraryScreen *screen = open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        QTest::qWait(200);
        const int inView = screen->thumbnails()->requests();
        // The window has room for at most 16 cards, counting those partly in view, and more than
        // none proves that thumbnails were asked for at all.
        QVERIFY2(inView > 0 && inView <= 16, qPrintable(QString::number(inView)));
        screen->grid()->scrollToBottom();
        QTest::qWait(200);
        QVERIFY(screen->thumbnails()->requests() > inView);
        // Jumping to the end adds one more screenful at most: the cards passed on the way do not
        // ask.
        QVERIFY(screen->thumbnails()->requests() <= 2 * 16);
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0LL << "0:00";
        QTest::newRow("499") << 499LL << "0:00";
        // Half a second rounds up, so 499 ms gives 0:00 and 500 ms gives 0:01.
        QTest::newRow("500") << 500LL << "0:01";
        QTest::newRow("75400") << 75400LL << "1:15";
        QTest::newRow("3600000") << 3600000LL << "60:00";
        // Minutes do not carry into hours: 3725 seconds are 62 minutes and 5 seconds. The seconds
        // always have two digits.
        QTest::newRow("3725000") << 3725000LL << "62:05";
    }
    void durations()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(_dur(ms), text);
    }
};

QTEST_MAIN(TestLibraryScreen)
#include "test_library_screen.moc"
