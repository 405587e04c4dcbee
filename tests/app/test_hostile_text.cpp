// Text from the service is shown as it is, on every surface that shows records: each surface is
// fed values that are markup (bold, an image naming a FIFO, an ampersand). Afterwards every label
// shows such text literally (never rendered), no tool tip reads as markup, and nothing a value
// names is ever opened: a reader on the FIFO would mean a label loaded the "image".
#include "app/library/library_screen.h"
#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/shell/routes.h"
#include "app/shell/toast_host.h"
#include "app/viewer/viewer_screen.h"
#include "library_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/widget_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zorva;
using namespace zorva::testing;

namespace {

// A FIFO, and a thread that notices whenever anything opens it for reading: opening the writing
// end without blocking succeeds only then (and lets a blocked reader go on, so nothing hangs).
class FifoWatch
{
public:
    // The path is complete and the FIFO made before the thread starts, and neither changes
    // afterwards, so the thread reads m_path without a lock. The thread uses this object through
    // its pointer, so a FifoWatch must not move.
    FifoWatch()
    {
        m_path = m_dir.filePath(QStringLiteral("picture.png"));
        m_made = ::mkfifo(m_path.toLocal8Bit().constData(), 0600) == 0;
        m_thread = std::thread([this] {
            const QByteArray path = m_path.toLocal8Bit();
            while (!m_stop) {
                // With no reader this open fails at once instead of waiting, and the loop tries
                // again. It does not create a missing file either, so a failed mkfifo would look
                // just like a FIFO nobody opens; that is why made() is checked first.
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    // Stays set for the rest of the run: once something has read the FIFO,
                    // checkWidgets() fails in the tests that follow as well.
                    m_opened = true;
                    ::close(fd);
                }
                // A reader that opens the FIFO in the usual blocking way waits for a writer, so it
                // is still there at the next try 5 ms later.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~FifoWatch()
    {
        // The flag has to be set before the join, or the loop would not end. The join has to come
        // before the members go: destroying a running std::thread ends the program, and the thread
        // still uses the path and the flags.
        m_stop = true;
        m_thread.join();
    }
    bool made() const { return m_made; }
    bool opened() const { return m_opened; }
    QString path() const { return m_path; }

private:
    // Removes its directory, with the FIFO in it, when it is destroyed, which is after the thread
    // has been joined.
    QTemporaryDir m_dir;
    QString m_path;
    bool m_made = false;
    // Written by one thread and read by the other, hence atomic.
    std::atomic<bool> m_stop{false}, m_opened{false};
    std::thread m_thread;
};

// The literal start every hostile value shares.
const QString kShown = QStringLiteral("Weekly <b>sync</b>");

// What a widget shows as text, as a user reads it.
QString shownText(const QWidget *w)
{
    if (auto *label = qobject_cast<const QLabel *>(w)) {
        // Only a plain-text label is sure to show its characters as they stand.
        if (label->textFormat() == Qt::PlainText)
            return label->text();
        // Any other format is read as HTML, to get what would be seen: "Weekly <b>sync</b>" comes
        // out as "Weekly sync", which no longer contains kShown, while an escaped "&lt;b&gt;"
        // comes out as "<b>" and counts as shown.
        return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    }
    // A button takes a single & as the mark of a shortcut, so a literal one is doubled in its
    // text: "R&&D" is read as "R&D".
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        return QString(button->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    // Views that paint their own records end here, so their text does not count as shown.
    return {};
}

// The hostile text holds both of these tags. Escaped text, such as "&lt;b&gt;", does not match, so
// a surface may escape a value instead of setting the plain format.
bool looksLikeMarkup(const QString &text)
{
    return text.contains(QLatin1String("<b>")) || text.contains(QLatin1String("<img"));
}

} // namespace

class TestHostileText : public QObject
{
    Q_OBJECT
private:
    FifoWatch m_fifo;
    // Filled in initTestCase(), since it needs the path of the FIFO. The script functions copy it,
    // so they must not run before that.
    QString m_hostile; // markup, an image naming the FIFO, and an ampersand
    ScriptedServer m_server;
    LibraryHarness m_library{m_server};
    std::unique_ptr<QuarnApp> m_viewerApp;

    // The hostile text has double quotes in its img tag, which would break a hand-written JSON
    // string; QJsonDocument escapes them.
    QByteArray json(const QJsonObject &object) const
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    // Puts the hostile text in the free-text fields and also in some that normally hold a fixed
    // word or a date, such as visibility and a playlist's created_at. Ids, slugs and counts stay
    // ordinary, so the screens can still find and open the records.
    void scriptLibrary()
    {
        const QString h = m_hostile;
        // One record serves both the library and the space s1, so the two grids are fed the same
        // values.
        const QJsonObject video{{"id", "v1"},       {"title", h},           {"share_slug", "abc"},
                                {"owner_id", "u1"}, {"status", "ready"},    {"visibility", h},
                                {"view_count", 3},  {"duration_ms", 75400}, {"folder_id", "f1"},
                                {"owner_name", h}};
        m_server.on("GET", "/api/videos", ScriptedReply::json(200, json({{"videos", QJsonArray{video}}})));
        m_server.on("GET", "/api/folders",
                    ScriptedReply::json(
                        200, json({{"folders", QJsonArray{QJsonObject{{"id", "f1"}, {"name", h}}}}})));
        m_server.on(
            "GET", "/api/me/notifications",
            ScriptedReply::json(
                200, json({{"notifications", QJsonArray{QJsonObject{{"kind", "comment"},
                                                                    {"actor_name", h},
                                                                    {"body", h},
                                                                    {"created_at", "2026-01-01T00:00:00Z"}}}},
                           {"unread_count", 1}})));
        m_server.on(
            "GET", "/api/spaces",
            ScriptedReply::json(
                200,
                json({{"spaces", QJsonArray{QJsonObject{{"id", "s1"}, {"name", h}, {"video_count", 1}}}}})));
        m_server.on("GET", "/api/spaces/s1/videos",
                    ScriptedReply::json(200, json({{"videos", QJsonArray{video}}})));
        m_server.on(
            "GET", "/api/playlists",
            ScriptedReply::json(
                200, json({{"playlists",
                            QJsonArray{QJsonObject{
                                {"id", "p1"}, {"name", h}, {"visibility", h}, {"created_at", h}}}}})));
        m_server.on(
            "GET", "/api/admin/analytics",
            ScriptedReply::json(
                200,
                json({{"videos", 1},
                      {"views", 2},
                      {"top_videos", QJsonArray{QJsonObject{{"id", "v1"}, {"title", h}, {"views", 2}}}},
                      {"per_member", QJsonArray{QJsonObject{{"user", h}, {"videos", 1}, {"views", 2}}}}})));
        m_server.on(
            "GET", "/api/search",
            ScriptedReply::json(200, json({{"hits", QJsonArray{QJsonObject{{"id", "v1"},
                                                                           {"title", h},
                                                                           {"snippet", h},
                                                                           {"match", h},
                                                                           {"share_slug", "abc"}}}}})));
        m_server.on("POST", "/api/videos/v1/ai/suggest", ScriptedReply::json(200, json({{"title", h}})));
        m_server.on("POST", "/api/videos/v1/ai/apply", ScriptedReply::json(200, "{}"));
        m_server.on("POST", "/api/folders", ScriptedReply::json(201, json({{"id", "f2"}, {"name", h}})));
        // There is no thumbnail to fetch, so no picture comes from the server.
        m_server.on("GET", "/api/videos/v1/thumbnail", ScriptedReply::json(404, "{}"));
    }

    void scriptViewer()
    {
        const QString h = m_hostile;
        // One record for both the viewers and the watchers, so it carries last_at as well as
        // last_seen.
        const QJsonObject person{
            {"viewer", h}, {"views", 2}, {"max_percent", 50}, {"last_at", h}, {"last_seen", h}};
        m_server.on("GET", "/api/public/videos/abc",
                    ScriptedReply::json(
                        200, json({{"video", QJsonObject{{"title", h}, {"owner_name", h}, {"view_count", 4}}},
                                   {"comments",
                                    QJsonArray{QJsonObject{{"id", "c1"}, {"author_name", h}, {"body", h}}}},
                                   {"reactions", QJsonArray{QJsonObject{{"emoji", h}, {"at_ms", 1000}}}}})));
        m_server.on("POST", "/api/public/videos/abc/view", ScriptedReply::json(200, R"({"view_count":5})"));
        // One cue from second 1 to second 2. The hostile text has no line break, so it stays a
        // single line of the cue; a blank line would end it.
        m_server.on(
            "GET", "/api/videos/v1/transcript",
            ScriptedReply::json(200, json({{"vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\n" + h + "\n"}})));
        m_server.on("GET", "/api/videos/v1/summary",
                    ScriptedReply::json(200, json({{"summary", h + "\n" + h}, {"has_summary", true}})));
        m_server.on("GET", "/api/videos/v1/highlights",
                    ScriptedReply::json(
                        200, json({{"highlights", QJsonArray{QJsonObject{{"at_ms", 1000}, {"label", h}}}}})));
        m_server.on(
            "GET", "/api/videos/v1/tasks",
            ScriptedReply::json(200, json({{"tasks", QJsonArray{QJsonObject{{"id", "t1"}, {"body", h}}}}})));
        m_server.on(
            "GET", "/api/videos/v1/references",
            ScriptedReply::json(
                200, json({{"references", QJsonArray{QJsonObject{{"kind", h},
                                                                 {"payload", QJsonObject{{"title", h}}},
                                                                 {"links", QJsonObject{{"watch", h}}}}}}})));
        m_server.on("GET", "/api/videos/v1/engagement",
                    ScriptedReply::json(200, json({{"views", 2}, {"unique_viewers", 1}})));
        m_server.on("GET", "/api/videos/v1/engagement/graph", ScriptedReply::json(200, R"({"points":[]})"));
        m_server.on("GET", "/api/videos/v1/viewers",
                    ScriptedReply::json(200, json({{"viewers", QJsonArray{person}}})));
        m_server.on("GET", "/api/videos/v1/watchers",
                    ScriptedReply::json(200, json({{"watchers", QJsonArray{person}}})));
        // Here the hostile text is a key of the object, not a value, as the totals are stored
        // under the reaction itself.
        m_server.on("GET", "/api/videos/v1/reactions/timeline",
                    ScriptedReply::json(200, json({{"total", 1}, {"totals", QJsonObject{{h, 1}}}})));
        m_server.on("GET", "/api/videos/v1/ai/discussion",
                    ScriptedReply::json(200, json({{"summary", h},
                                                   {"sentiment", h},
                                                   {"key_points", QJsonArray{h}},
                                                   {"has_discussion", true}})));
    }

    // Every widget of the app's windows keeps the rules; at least one visible one shows the
    // hostile text as it is, when shown is set.
    void checkWidgets(bool expectShown)
    {
        // A failed check in here marks the test as failed but returns only from this function, so
        // the calling test goes on. Call it once the surface has been filled: it looks at the
        // widgets as they are and does not wait.
        bool shown = false;
        // Hidden widgets and those of other windows are included, so the rules on labels and tool
        // tips hold for them too; only a visible one can count as showing the text.
        for (QWidget *w : QApplication::allWidgets()) {
            if (auto *label = qobject_cast<QLabel *>(w); label && looksLikeMarkup(label->text()))
                QVERIFY2(
                    label->textFormat() == Qt::PlainText,
                    qPrintable(
                        QStringLiteral("%1 renders markup: %2").arg(label->objectName(), label->text())));
            // Qt renders a tool tip as rich text when it looks like markup, and a tool tip has no
            // plain-text setting, so the value must be escaped before it is set.
            QVERIFY2(
                !looksLikeMarkup(w->toolTip()),
                qPrintable(
                    QStringLiteral("%1's tool tip reads as markup: %2").arg(w->objectName(), w->toolTip())));
            shown |= w->isVisible() && shownText(w).contains(kShown);
        }
        if (expectShown)
            QVERIFY2(shown, "no widget shows the text as it is");
        QVERIFY2(!m_fifo.opened(), "a value's image was loaded");
    }

private slots:
    void initTestCase()
    {
        // Without the FIFO the watch could notice nothing, and its check would pass whatever the
        // labels load.
        QVERIFY(m_fifo.made());
        m_hostile =
            kShown + QStringLiteral(" <img src=\"%1\"> R&D <font color=red>x</font>").arg(m_fifo.path());
        QVERIFY(m_server.start());
        // An empty widget stands in for the viewer's page, so the tests look only at what
        // surrounds it. Set once, as it serves the whole run.
        setViewerPageFactory([](const QString &, const QString &, bool) { return new QWidget; });
    }
    void init()
    {
        m_server.clearRequests();
        scriptLibrary();
        scriptViewer();
    }
    // The windows go before the API is taken away, since their screens may still be using it. The
    // short wait lets events that are already queued run before the next test scripts the server.
    void cleanup()
    {
        m_library.close();
        m_viewerApp.reset();
        installApi(nullptr);
        QTest::qWait(50);
    }

    void libraryGridChipsAndToasts()
    {
        LibraryScreen *screen = m_library.open("owner");
        // wait() needs the signal to come while it waits, so nothing that runs the event loop
        // belongs between opening the library and this wait.
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        // The cards are painted by the grid and are not widgets, so checkWidgets() cannot read
        // them; painting them does give a wrongly loaded image the time to reach the FIFO.
        QTest::qWait(100);  // cards paint
        checkWidgets(true); // the folder chip
        QTRY_COMPARE(screen->unread(), 1);
    }

    void notificationsList()
    {
        LibraryScreen *screen = m_library.open();
        QTRY_COMPARE(screen->unread(), 1);
        QVERIFY(click(screen, "notifBell"));
        QTRY_VERIFY(openDialog());
        // The dialog can be open before its records are there; checking too early would find an
        // empty list.
        QTRY_VERIFY(!screen->notifications().isEmpty());
        QTest::qWait(50);
        checkWidgets(true);
    }

    // Each row is a run of its own with init() and cleanup() around it, so every section starts
    // from a freshly opened library.
    void sections_data()
    {
        QTest::addColumn<QString>("nav");
        QTest::newRow("spaces") << "navSpaces";
        QTest::newRow("playlists") << "navPlaylists";
        QTest::newRow("workspace") << "navWorkspace";
    }
    void sections()
    {
        QFETCH(QString, nav);
        LibraryScreen *screen = m_library.open("owner");
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        QVERIFY(click(screen, nav));
        QTest::qWait(300);
        checkWidgets(true);
        if (nav == "navSpaces") { // and the space's own grid
            QVERIFY(click(screen, "spaceCard_s1"));
            QTRY_VERIFY(screen->openSpace());
            QTest::qWait(200);
            checkWidgets(true); // the space's name in its header
        }
    }

    void searchHits()
    {
        LibraryScreen *screen = m_library.open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        QVERIFY(typeInto(screen, "searchField", "sync"));
        QVERIFY(pressEnter(screen, "searchField"));
        QTRY_VERIFY(!screen->results().isEmpty());
        QTest::qWait(100);   // hits paint
        // False because shownText() finds nothing in a view that paints its rows. The rules on
        // labels and tool tips and the watch on the FIFO still apply.
        checkWidgets(false); // hits are painted as text, never as markup
    }

    void dialogsAndToastsWithNames()
    {
        LibraryScreen *screen = m_library.open();
        QSignalSpy loaded(screen, &LibraryScreen::libraryLoaded);
        QVERIFY(loaded.wait());
        const QJsonObject record{{"id", "v1"}, {"folder_id", "f1"}};

        // The folder's name in the choices.
        auto move = screen->_moveTo(record);
        QTRY_VERIFY(openDialog());
        checkWidgets(true);
        // Closed before the next step, because openDialog() is asked again there and must not find
        // this one.
        openDialog()->reject();

        // The AI title in the question, then in no toast as markup.
        auto title = screen->_autoTitle(record);
        QTRY_VERIFY(openDialog());
        checkWidgets(true);
        QVERIFY(click(openDialog(), "confirmYes"));
        QTRY_COMPARE(m_library.toast(), QStringLiteral("Title updated"));

        // A name the user typed, in the toast.
        auto folder = screen->_newFolder();
        QTRY_VERIFY(openDialog());
        QVERIFY(typeInto(openDialog(), "newFolderField", m_hostile));
        QVERIFY(pressEnter(openDialog(), "newFolderField"));
        // Only the start is compared, up to the end of kShown; the rest of the name and whatever
        // the toast adds after it are left open.
        QTRY_VERIFY(m_library.toast().startsWith("Folder \"" + kShown));
        checkWidgets(true);
    }

    void viewerAndItsSections()
    {
        // This test does without the library harness, so it installs the API itself; cleanup()
        // takes it out again.
        installApi(std::make_unique<QuarnApi>(m_server.baseUrl()));
        m_viewerApp = std::make_unique<QuarnApp>();
        m_viewerApp->resize(1280, 720);
        // An empty page takes the place of the application's first screen, so the viewer is pushed
        // on top of something that shows no records.
        m_viewerApp->navigator()->replace(new QWidget);
        auto *viewer = new ViewerScreen("abc", "v1", true);
        m_viewerApp->navigator()->push(viewer);
        m_viewerApp->show();
        QSignalSpy reported(viewer, &ViewerScreen::viewReported);
        QVERIFY(reported.wait());
        // Every section's read has come back.
        for (const char *path :
             {"/api/videos/v1/transcript", "/api/videos/v1/summary", "/api/videos/v1/highlights",
              "/api/videos/v1/tasks", "/api/videos/v1/references", "/api/videos/v1/watchers",
              "/api/videos/v1/reactions/timeline"})
            QTRY_VERIFY2(countRequests(m_server, path) >= 1, path);
        // A counted request has reached the server, but its reply may not be on screen yet; this
        // leaves time for it.
        QTest::qWait(300);
        checkWidgets(true);
        // The discussion is asked for by this button, so its hostile summary, sentiment and key
        // points need a click and a second check.
        QVERIFY(click(m_viewerApp.get(), "summarizeDiscussionBtn"));
        QTRY_VERIFY(countRequests(m_server, "/api/videos/v1/ai/discussion") >= 1);
        QTest::qWait(300);
        checkWidgets(true);
    }
};

QTEST_MAIN(TestHostileText)
#include "test_hostile_text.moc"
