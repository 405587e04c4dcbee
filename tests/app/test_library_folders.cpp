// The folders bar: chips, the filter they drive, the empty-folder state and new folders.
#include "app/library/library_screen.h"
#include "app/library/video_grid.h"
#include "library_fixture.h"
#include "tests/support/widget_driver.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace zorva;
using namespace zorva::testing;

namespace {

// v0 at the top level, v1 and v2 in f1.
const QByteArray kFiledVideos = R"({"videos":[{"id":"v0","title":"Loose","share_slug":"s0"},)"
                                R"({"id":"v1","title":"One","folder_id":"f1"},)"
                                R"({"id":"v2","title":"Two","folder_id":"f1"}]})";

// Reads the ids from the grid's own model, in model order, so the tests compare what is left after
// filtering and not the screen's full list of videos.
QStringList gridIds(LibraryScreen *screen)
{
    QStringList ids;
    for (const auto &video : screen->grid()->videoModel()->videos().toList())
        ids << video.value("id").toString();
    return ids;
}

// The chips of the bar, as their texts, in order.
QStringList chipTexts(LibraryScreen *screen)
{
    QStringList texts;
    auto *bar = byKey<QWidget>(screen, "foldersBar");
    // Only direct children count as chips, so a tool button nested deeper in the bar would not add
    // a text. The result follows the order of the bar's child list.
    for (auto *chip : bar->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        texts << chip->text();
    return texts;
}

} // namespace

// One server and one harness serve all the tests. The server starts once, init() sets the replies
// anew and cleanup() closes the library, so a test begins with a freshly opened screen.
class TestLibraryFolders : public QObject
{
    Q_OBJECT
private:
    ScriptedServer m_server;
    // Must stay below m_server: members are built in the order they are declared, and the harness
    // takes a reference to the server.
    LibraryHarness m_library{m_server};

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    // Qt Test runs this before each test function and before each data row. The defaults come
    // first so that the two replies below take their place, and a test can then replace these in
    // turn.
    void init()
    {
        m_server.clearRequests();
        m_library.scriptDefaults();
        m_server.on("GET", "/api/videos", ScriptedReply::json(200, kFiledVideos));
        // f2 has no name on purpose: its chip falls back to the text "Folder".
        m_server.on("GET", "/api/folders",
                    ScriptedReply::json(200, R"({"folders":[{"id":"f1","name":"Q1"},{"id":"f2"}]})"));
    }

    void cleanup() { m_library.close(); }

    void chipsSelectWhatTheGridShows()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QCOMPARE(chipTexts(screen), (QStringList{"All", "Q1", "Folder", "New folder"}));
        QVERIFY(byKey<QToolButton>(screen, "folderChipAll")->isChecked());
        QCOMPARE(gridIds(screen), (QStringList{"v0", "v1", "v2"}));

        QVERIFY(click(screen, "folderChip_f1"));
        QTRY_COMPARE(screen->folderId(), std::optional<QString>("f1"));
        QCOMPARE(gridIds(screen), (QStringList{"v1", "v2"})); // the top-level video shows only under All
        QVERIFY(byKey<QToolButton>(screen, "folderChip_f1")->isChecked());
        QVERIFY(!byKey<QToolButton>(screen, "folderChipAll")->isChecked());

        // Choosing the selected chip again keeps it; All is the way back.
        QVERIFY(click(screen, "folderChip_f1"));
        // A click that wrongly cleared the folder could take effect a little later, so the test
        // lets events run before it checks that f1 is still selected.
        QTest::qWait(50);
        QCOMPARE(screen->folderId(), std::optional<QString>("f1"));
        QVERIFY(byKey<QToolButton>(screen, "folderChip_f1")->isChecked());
        QVERIFY(click(screen, "folderChipAll"));
        QTRY_VERIFY(!screen->folderId());
        QCOMPARE(gridIds(screen).size(), 3);
        // The count covers GET requests, so 1 is the load at opening. Three chip clicks later it
        // has not grown: the filter works on the videos already held.
        QCOMPARE(countRequests(m_server, "/api/videos"), 1); // filtering asks the service nothing
    }

    void withoutFoldersOnlyAllAndNewFolder()
    {
        // A refused folder list does not stop the library from loading. The bar then keeps its two
        // fixed chips and shows no error chip.
        m_server.on("GET", "/api/folders", ScriptedReply::json(500, "{}"));
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QCOMPARE(chipTexts(screen), (QStringList{"All", "New folder"}));
    }

    void emptyStates_data()
    {
        QTest::addColumn<QByteArray>("videos");
        QTest::addColumn<QString>("folder"); // empty: All
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty folder") << kFiledVideos << "f2"
                                      << "emptyFolder";
        QTest::newRow("no videos at all") << QByteArray(R"({"videos":[]})") << ""
                                          << "libraryEmpty";
        // The selected folder decides, not the size of the library: with f1 chosen and no videos
        // at all, the folder's empty state is shown and not the library's.
        QTest::newRow("no videos, folder selected") << QByteArray(R"({"videos":[]})") << "f1"
                                                    << "emptyFolder";
    }
    void emptyStates()
    {
        QFETCH(QByteArray, videos);
        QFETCH(QString, folder);
        QFETCH(QString, shown);
        // Has to be set before openLoaded(), because the first load already asks for the videos.
        m_server.on("GET", "/api/videos", ScriptedReply::json(200, videos));
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        if (!folder.isEmpty())
            QVERIFY(click(screen, "folderChip_" + folder));
        QTRY_VERIFY(byKey<QWidget>(screen, shown)->isVisible());
        QVERIFY(byKey<QWidget>(screen, "foldersBar")->isVisible());
        // The two empty states exclude each other, so the one not expected must be hidden as well.
        const QString other = shown == "emptyFolder" ? "libraryEmpty" : "emptyFolder";
        QVERIFY(!byKey<QWidget>(screen, other)->isVisible());
    }

    void newFolder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("sent"); // empty: nothing sent
        QTest::addColumn<QString>("toast");
        // The name is trimmed before it is sent: "  Team notes " goes out as "Team notes". The
        // toast uses the typed name too, since the scripted reply calls the folder "x".
        QTest::newRow("trimmed") << "  Team notes " << false << 201 << QByteArray(R"({"name":"Team notes"})")
                                 << "Folder \"Team notes\" created";
        QTest::newRow("refused") << "Team" << false << 500 << QByteArray(R"({"name":"Team"})")
                                 << "Could not create folder";
        // The 201 here and in the row below is never used, because no request is made in either
        // case.
        QTest::newRow("blank") << "   " << false << 201 << QByteArray() << "";
        QTest::newRow("cancelled") << "Team" << true << 201 << QByteArray() << "";
    }
    void newFolder()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cancel);
        QFETCH(int, status);
        QFETCH(QByteArray, sent);
        QFETCH(QString, toast);
        m_server.on("POST", "/api/folders", ScriptedReply::json(status, R"({"id":"f3","name":"x"})"));
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        // Created after the first load has finished, so a count of 1 further down can only mean a
        // reload.
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        // Selecting f1 first gives the last check something to hold on to: if creating a folder
        // changed the selection, f1 would be gone.
        QVERIFY(click(screen, "folderChip_f1"));
        QTRY_VERIFY(screen->folderId());

        QVERIFY(click(screen, "newFolderBtn"));
        QTRY_VERIFY(openDialog());
        auto *field = byKey<QLineEdit>(openDialog(), "newFolderField");
        QVERIFY(field);
        QCOMPARE(field->placeholderText(), QStringLiteral("Folder name"));
        QVERIFY(typeInto(openDialog(), "newFolderField", typed));
        if (cancel)
            QVERIFY(click(openDialog(), "newFolderCancel"));
        else
            QVERIFY(pressEnter(openDialog(), "newFolderField"));

        if (sent.isEmpty()) {
            // Nothing signals that a request was not sent, so the test waits a moment before it
            // counts.
            QTest::qWait(100);
            QCOMPARE(countRequests(m_server, "/api/folders", "POST"), 0);
            QCOMPARE(m_library.toast(), QString());
            return;
        }
        // The toast appears after the reply has been handled, so from here on the POST is in the
        // server's log and its body can be read without waiting.
        QTRY_COMPARE(m_library.toast(), toast);
        QCOMPARE(lastBody(m_server, "/api/folders", "POST"), sent);
        if (status == 201) {
            QTRY_COMPARE(loaded.count(), 1);                            // the library reloads
            QCOMPARE(screen->folderId(), std::optional<QString>("f1")); // the new folder is not selected
        } else {
            // The error toast is already up. The extra time would let a reload that should not
            // happen show itself.
            QTest::qWait(100);
            QCOMPARE(loaded.count(), 0);
        }
    }

    // A reload applies the selected folder to the new videos. In the second reply v1 has lost its
    // folder_id, so f1 keeps v2 alone, and f1 stays selected because the folder list still holds
    // it.
    void movedOutOfTheSelectedFolder()
    {
        LibraryScreen *screen = m_library.openLoaded();
        QVERIFY(screen);
        QVERIFY(click(screen, "folderChip_f1"));
        QTRY_COMPARE(gridIds(screen), (QStringList{"v1", "v2"}));
        m_server.on("GET", "/api/videos",
                    ScriptedReply::json(200, R"({"videos":[{"id":"v1"},{"id":"v2","folder_id":"f1"}]})"));
        // Set up before the click so that the signal of this reload cannot be missed.
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(click(screen, "refreshBtn"));
        QVERIFY(loaded.wait());
        QCOMPARE(screen->folderId(), std::optional<QString>("f1"));
        QCOMPARE(gridIds(screen), (QStringList{"v2"}));
    }
};

QTEST_MAIN(TestLibraryFolders)
#include "test_library_folders.moc"
