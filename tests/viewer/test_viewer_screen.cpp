/*
 * Drives a real viewer page against a scripted HTTP server and checks what a person sees and what
 * requests go out. Before a test, init empties the request log, installs an API client for the
 * server and scripts the replies for video "abc"; a test that needs other replies scripts them
 * before it calls open or openLoaded, because the page starts reading as it opens. The test then
 * acts through widget keys and reads the result back from two sides: the widgets, and the requests
 * the server recorded. cleanup destroys the app, so widget pointers are good within one test.
 * threadOrder alone needs neither app nor server and feeds a CommentsSection directly.
 */
#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/shell/toast_host.h"
#include "app/viewer/comments_section.h"
#include "app/viewer/viewer_screen.h"
#include "tests/support/scripted_server.h"
#include "tests/support/widget_driver.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace zorva;
using namespace zorva::testing;

// The private slots run as tests in the order they are declared; initTestCase, init, cleanup and
// the slots ending in _data are hooks of Qt Test and not tests themselves.
class TestViewerScreen : public QObject
{
    Q_OBJECT
private:
    // Shared by the tests of the class. It keeps a log of requests, which init empties so that
    // counts start at zero.
    ScriptedServer m_server;
    // Replaced by each call of open and reset in cleanup. Widgets found under it with byKey are
    // its children and die with it.
    std::unique_ptr<QuarnApp> m_app;

    // Puts a blank page at the bottom of the navigator and the viewer on top, so the depth is 2
    // and closing the viewer leaves a page behind. The last constructor argument is false: this
    // viewer is not the owner. It returns before any reply has been handled, so callers can still
    // see the loading state.
    ViewerScreen *open(const QString &slug = "abc")
    {
        m_app = std::make_unique<QuarnApp>();
        m_app->resize(1280, 720);
        m_app->navigator()->replace(new QWidget);
        auto *viewer = new ViewerScreen(slug, "v1", false);
        m_app->navigator()->push(viewer);
        m_app->show();
        return viewer;
    }
    // Compares the whole path, so the count for ".../abc" leaves out ".../abc/view". Each match
    // adds the bool as 0 or 1.
    int count(const QString &path, const QByteArray &method) const
    {
        int n = 0;
        for (const auto &r : m_server.requests())
            n += r.path == path && r.method == method;
        return n;
    }
    // The key must belong to a QLabel in the open app, since the lookup result is used unchecked.
    QString text(const char *key) const { return byKey<QLabel>(m_app.get(), key)->text(); }
    // The comment posts in the order they arrived. The path is fixed to video "abc", the one
    // openLoaded opens.
    QList<RecordedRequest> posts() const
    {
        QList<RecordedRequest> out;
        for (const auto &r : m_server.requests()) {
            if (r.method == "POST" && r.path == "/api/public/videos/abc/comments")
                out.append(r);
        }
        return out;
    }
    // The thread as shown: "c:<id>" for a comment with a reply button, "r:<id>" for a reply,
    // "composer" for the reply composer.
    static QStringList shown(const CommentsSection *section)
    {
        QStringList out;
        for (QWidget *w : section->threadWidgets()) {
            if (w->objectName() == "replyComposer") {
                out << "composer";
                continue;
            }
            const QString id = w->property("commentId").toString();
            // A row that breaks the rule below comes out as "r+reply:" or "c-noreply:", which no
            // expected list contains, so the comparison fails and names the row. A comment without
            // an id is looked up as "replyBtn_" and shown as "c:".
            const bool hasReply = w->findChild<QToolButton *>("replyBtn_" + id) != nullptr;
            const bool isReply = w->property("isReply").toBool();
            // Replies never get a reply button; top-level comments always do.
            out << (isReply ? (hasReply ? "r+reply:" : "r:") : (hasReply ? "c:" : "c-noreply:")) + id;
        }
        return out;
    }
    // Takes the comments as a JSON array, replaces the reply init scripted for "abc", opens the
    // page and waits for the view report. The report goes out after the read has answered, so the
    // comments are in place by then. Returns nullptr when the wait times out, which callers check
    // with QVERIFY.
    ViewerScreen *openLoaded(const QByteArray &comments)
    {
        m_server.on("GET", "/api/public/videos/abc",
                    ScriptedReply::json(200, R"({"video":{"title":"Demo"},"comments":)" + comments + "}"));
        ViewerScreen *viewer = open();
        // wait() counts signals emitted while it waits, so nothing that runs the event loop may
        // come between open and this wait, or the report could be missed.
        QSignalSpy reported(viewer, &ViewerScreen::viewReported);
        if (!reported.wait())
            return nullptr;
        return viewer;
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    // Runs before each test and each data row. The replies for "abc" are scripted again here
    // because tests replace them.
    void init()
    {
        m_server.clearRequests();
        installApi(std::make_unique<QuarnApi>(m_server.baseUrl()));
        m_server.on("GET", "/api/public/videos/abc",
                    ScriptedReply::json(200, R"({"video":{"title":"Demo","owner_name":"Ann","view_count":4},)"
                                             R"("comments":[{"id":"c1","body":"hi"}],"reactions":[]})"));
        m_server.on("POST", "/api/public/videos/abc/view", ScriptedReply::json(200, R"({"view_count":5})"));
        ScriptedReply posted =
            ScriptedReply::json(201, R"({"id":"new","body":"posted","author_name":"You","parent_id":null})");
        // Keeps a post in flight for 150 ms, long enough for sendingAComment to press Enter twice
        // and find the button disabled.
        posted.delayMs = 150;
        m_server.on("POST", "/api/public/videos/abc/comments", posted);
    }
    // Destroys the page before the next init installs another API client.
    void cleanup() { m_app.reset(); }

    // Checks the order read first, report second. The read takes 500 ms; 300 ms after it reached
    // the server there must still be no report. The read says 4 views and the report answers 5, so
    // "5 views" proves that the label takes the newer count.
    void loadsThenReportsTheViewOnce()
    {
        // The first read answers late: the view waits for it.
        ScriptedReply late =
            ScriptedReply::json(200, R"({"video":{"title":"Demo","owner_name":"Ann","view_count":4},)"
                                     R"("comments":[{"id":"c1","body":"hi"}],"reactions":[]})");
        late.delayMs = 500;
        m_server.on("GET", "/api/public/videos/abc", late);
        ViewerScreen *viewer = open();
        QVERIFY(viewer->loading());
        QSignalSpy reported(viewer, &ViewerScreen::viewReported);
        QTRY_COMPARE(count("/api/public/videos/abc", "GET"), 1);
        QTest::qWait(300);
        QCOMPARE(count("/api/public/videos/abc/view", "POST"), 0); // not before the read has answered
        QVERIFY(reported.wait());
        QCOMPARE(text("videoTitle"), QStringLiteral("Demo"));
        QCOMPARE(text("videoByline"), QStringLiteral("By Ann"));
        QCOMPARE(text("viewCount"), QStringLiteral("5 views"));
        QCOMPARE(viewer->comments().size(), 1);
        // Leaves time for a second report to arrive, so the count of 1 below means once and not
        // merely once so far.
        QTest::qWait(200);
        QCOMPARE(count("/api/public/videos/abc/view", "POST"), 1);
        QByteArray report;
        for (const auto &r : m_server.requests()) {
            if (r.path.endsWith("/view"))
                report = r.body;
        }
        const auto body = QJsonDocument::fromJson(report).object();
        QCOMPARE(body.value("anon_key").toString().size(), 32); // a fresh key per opening
    }

    // With the read answering 404 and the report 500, the page must still settle: viewReported is
    // emitted and the labels show their default texts.
    void defaultsWhenThePublicReadFails()
    {
        m_server.on("GET", "/api/public/videos/zzz", ScriptedReply::json(404, "{}"));
        m_server.on("POST", "/api/public/videos/zzz/view", ScriptedReply::json(500, "{}"));
        ViewerScreen *viewer = open("zzz");
        QSignalSpy reported(viewer, &ViewerScreen::viewReported);
        QVERIFY(reported.wait());
        QCOMPARE(text("videoTitle"), QStringLiteral("ZORVA recording"));
        QCOMPARE(text("videoByline"), QStringLiteral("Shared via link"));
        QCOMPARE(text("viewCount"), QStringLiteral("0 views"));
        // No count from the report: a second public read was made for it.
        QCOMPARE(count("/api/public/videos/zzz", "GET"), 2);
        QCOMPARE(count("/api/public/videos/zzz/view", "POST"), 1);
    }

    // _rateLabel drops a zero fraction, 2.0 giving "2", and keeps a real one, 1.25 giving "1.25".
    // Action 2 of the menu is "1.25x"; choosing it must change the button, rate() and the media
    // player together, and move the check mark away from action 1, "1x".
    void rateLabelsAndTheCheckMark()
    {
        QCOMPARE(ViewerScreen::_rateLabel(1.0), QStringLiteral("1"));
        QCOMPARE(ViewerScreen::_rateLabel(2.0), QStringLiteral("2"));
        QCOMPARE(ViewerScreen::_rateLabel(0.5), QStringLiteral("0.5"));
        QCOMPARE(ViewerScreen::_rateLabel(1.25), QStringLiteral("1.25"));
        ViewerScreen *viewer = open();
        auto *speed = byKey<QToolButton>(m_app.get(), "speedBtn");
        QCOMPARE(speed->text(), QStringLiteral("1x"));
        QStringList labels;
        for (QAction *a : speed->menu()->actions())
            labels << a->text();
        QCOMPARE(labels, (QStringList{"0.5x", "1x", "1.25x", "1.5x", "2x"}));
        speed->menu()->actions()[2]->trigger();
        QCOMPARE(speed->text(), QStringLiteral("1.25x"));
        QCOMPARE(viewer->rate(), 1.25);
        QVERIFY(speed->menu()->actions()[2]->isChecked());
        QVERIFY(!speed->menu()->actions()[1]->isChecked());
        QCOMPARE(viewer->player()->playbackRate(), 1.25);
    }

    void theWheelOverThePlayerIsLeftToThePage()
    {
        // The sliders neither seek nor change the volume on a wheel turn and leave it unaccepted, which
        // hands a real wheel event on to the scrolling page under them.
        openLoaded("[]");
        auto *seek = byKey<QSlider>(m_app.get(), "seekBar");
        auto *volume = byKey<QSlider>(m_app.get(), "volumeSlider");
        QVERIFY(seek && volume);
        // A value in the middle of a known range can move either way, so a wheel turn that did act
        // on the slider would show.
        seek->setRange(0, 10000);
        seek->setValue(5000);
        for (QSlider *slider : {seek, volume}) {
            const int value = slider->value();
            const QPoint at = slider->rect().center();
            // An angle of -120 is one notch of an ordinary wheel. sendEvent delivers at once and
            // leaves the event here, so its accepted flag can be read afterwards.
            QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(slider, &wheel);
            QCOMPARE(slider->value(), value);
            QVERIFY2(!wheel.isAccepted(), qPrintable(slider->objectName()));
        }
    }

    // The two pages are the blank one from open and the viewer above it.
    void backClosesTheViewer()
    {
        open();
        QCOMPARE(m_app->navigator()->depth(), 2);
        QVERIFY(click(m_app.get(), "viewerBack"));
        QCOMPARE(m_app->navigator()->depth(), 1);
    }

    // The page is popped while its read still has 300 ms to go. The report is expected once, and
    // the late title must bring neither a page nor a toast.
    void closingWhileLoadingChangesNothing()
    {
        ScriptedReply slow = ScriptedReply::json(200, R"({"video":{"title":"Late"}})");
        slow.delayMs = 300;
        m_server.on("GET", "/api/public/videos/late", slow);
        m_server.on("POST", "/api/public/videos/late/view", ScriptedReply::json(200, R"({"view_count":1})"));
        open("late");
        m_app->navigator()->pop();
        // The view still counts (the read finished after the page closed); nothing is shown.
        QTRY_COMPARE(count("/api/public/videos/late/view", "POST"), 1);
        QTest::qWait(200);
        QCOMPARE(count("/api/public/videos/late/view", "POST"), 1);
        QCOMPARE(m_app->navigator()->depth(), 1);
        QCOMPARE(m_app->toastHost()->currentText(), QString());
    }

    // Each row gives the comments as the service lists them, the id to answer (empty for none) and
    // the thread in the notation of shown.
    void threadOrder_data()
    {
        QTest::addColumn<QByteArray>("comments");
        QTest::addColumn<QString>("replyTo");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << QByteArray("[]") << QString() << QStringList{};
        // r3 arrives after b and r2 but moves up under its parent a. The empty parent_id of b
        // counts as no parent, so b stays a top-level comment.
        QTest::newRow("replies under their parent, in list order")
            << QByteArray(R"([{"id":"a"},{"id":"r1","parent_id":"a"},{"id":"b","parent_id":""},)"
                          R"({"id":"r2","parent_id":"b"},{"id":"r3","parent_id":"a"}])")
            << QString() << QStringList{"c:a", "r:r1", "r:r3", "c:b", "r:r2"};
        // The leftovers are grouped by parent, in the order the parents first appear: "gone" comes
        // up with x1, before r1 does with rr. So x2 joins x1 ahead of rr although rr stands
        // earlier in the list.
        QTest::newRow("answers to replies and unknown parents at the end, by first appearance")
            << QByteArray(R"([{"id":"a"},{"id":"x1","parent_id":"gone"},{"id":"r1","parent_id":"a"},)"
                          R"({"id":"rr","parent_id":"r1"},{"id":"x2","parent_id":"gone"},{"id":"b"}])")
            << QString() << QStringList{"c:a", "r:r1", "c:b", "r:x1", "r:x2", "r:rr"};
        // The number 7 becomes "7" both as an id and as a parent_id, which is how 8 finds its
        // parent; 9.5 keeps its fraction.
        QTest::newRow("numeric ids and null parents in text form")
            << QByteArray(R"([{"id":7,"parent_id":null},{"id":8,"parent_id":7},{"id":9.5}])") << QString()
            << QStringList{"c:7", "r:8", "c:9.5"};
        QTest::newRow("composer after the answered comment's replies")
            << QByteArray(R"([{"id":"a"},{"id":"r1","parent_id":"a"},{"id":"b"}])") << QString("a")
            << QStringList{"c:a", "r:r1", "composer", "c:b"};
        QTest::newRow("comment without an id")
            << QByteArray(R"([{"body":"no id"},{"id":"b"}])") << QString() << QStringList{"c:", "c:b"};
    }
    // The section stands alone and is never shown, so this checks the order of the thread widgets,
    // not their visibility.
    void threadOrder()
    {
        QFETCH(QByteArray, comments);
        QFETCH(QString, replyTo);
        QFETCH(QStringList, expected);
        QList<QJsonObject> list;
        for (const auto &v : QJsonDocument::fromJson(comments).array())
            list << v.toObject();
        CommentsSection section("abc");
        section.setComments(list);
        if (!replyTo.isEmpty())
            section._startReply(replyTo);
        QCOMPARE(shown(&section), expected);
    }

    void emptyThreadInvitesTheFirstComment()
    {
        QVERIFY(openLoaded("[]"));
        QVERIFY(byKey<QLabel>(m_app.get(), "noComments")->isVisible());
        QVERIFY(byKey<QLineEdit>(m_app.get(), "commentField")->isVisible());
    }

    // A missing author_name becomes "Anonymous", while an empty one stays empty. A missing body
    // shows as empty text.
    void tilesShowAuthorLetterAndBody()
    {
        ViewerScreen *viewer = openLoaded(R"([{"id":"a","author_name":"zoë","body":"Nice"},)"
                                          R"({"id":"b","author_name":"","body":"?"},{"id":"c"}])");
        QVERIFY(viewer);
        QVERIFY(!byKey<QLabel>(m_app.get(), "noComments")->isVisible());
        QStringList authors, bodies;
        for (QWidget *tile : viewer->commentsSection()->threadWidgets()) {
            authors << tile->findChild<QLabel *>("commentAuthor")->text();
            bodies << tile->findChild<QLabel *>("commentBody")->text();
        }
        QCOMPARE(authors, (QStringList{"zoë", "", "Anonymous"}));
        QCOMPARE(bodies, (QStringList{"Nice", "?", ""}));
    }

    // The text is trimmed before it is sent, and blanks alone send nothing. The new row "c:new"
    // takes its id from the reply, and a top-level comment is posted without a parent_id.
    void sendingAComment()
    {
        ViewerScreen *viewer = openLoaded(R"([{"id":"a","body":"first"}])");
        QVERIFY(viewer);
        // Blanks send nothing.
        QVERIFY(typeInto(m_app.get(), "commentField", "   "));
        QVERIFY(pressEnter(m_app.get(), "commentField"));
        QTest::qWait(50);
        QCOMPARE(posts().size(), 0);

        // Enter twice quickly posts once; the button is busy meanwhile.
        QVERIFY(typeInto(m_app.get(), "commentField", "  hello there "));
        QVERIFY(pressEnter(m_app.get(), "commentField"));
        QVERIFY(pressEnter(m_app.get(), "commentField"));
        auto *send = byKey<QPushButton>(m_app.get(), "sendCommentBtn");
        QVERIFY(!send->isEnabled());
        QTRY_COMPARE(viewer->comments().size(), 2);
        QCOMPARE(posts().size(), 1);
        const auto body = QJsonDocument::fromJson(posts().first().body).object();
        QCOMPARE(body.value("body").toString(), QStringLiteral("hello there"));
        QVERIFY(!body.contains("parent_id"));
        QTRY_VERIFY(send->isEnabled());
        QCOMPARE(byKey<QLineEdit>(m_app.get(), "commentField")->text(), QString());
        QCOMPARE(shown(viewer->commentsSection()), (QStringList{"c:a", "c:new"}));
    }

    // The post has to reach the server first; then the button becoming enabled again marks the end
    // of the attempt. The text must survive for another try, no comment is added and no toast
    // appears.
    void aFailedPostKeepsTheText()
    {
        m_server.on("POST", "/api/public/videos/abc/comments", ScriptedReply::json(500, "{}"));
        ViewerScreen *viewer = openLoaded(R"([{"id":"a"}])");
        QVERIFY(viewer);
        QVERIFY(typeInto(m_app.get(), "commentField", "keep me"));
        QVERIFY(click(m_app.get(), "sendCommentBtn"));
        QTRY_COMPARE(posts().size(), 1);
        QTRY_VERIFY(byKey<QPushButton>(m_app.get(), "sendCommentBtn")->isEnabled());
        QCOMPARE(byKey<QLineEdit>(m_app.get(), "commentField")->text(), QStringLiteral("keep me"));
        QCOMPARE(viewer->comments().size(), 1);
        QCOMPARE(m_app->toastHost()->currentText(), QString());
    }

    void replying()
    {
        ScriptedReply reply =
            ScriptedReply::json(201, R"({"id":"r9","body":"yes","author_name":"You","parent_id":"b"})");
        m_server.on("POST", "/api/public/videos/abc/comments", reply);
        ViewerScreen *viewer = openLoaded(R"([{"id":"a"},{"id":"b"},{"id":"r1","parent_id":"a"}])");
        QVERIFY(viewer);
        CommentsSection *section = viewer->commentsSection();

        // The one composer opens under the answered comment's replies and takes the focus.
        QVERIFY(click(m_app.get(), "replyBtn_a"));
        QCOMPARE(shown(section), (QStringList{"c:a", "r:r1", "composer", "c:b"}));
        // The same pointer is used after cancelling and after moving to another comment, which
        // relies on the composer being one widget that is moved and not rebuilt.
        auto *field = byKey<QLineEdit>(m_app.get(), "replyField");
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(typeInto(m_app.get(), "replyField", "draft"));

        // Cancel closes it and keeps the text; answering another comment moves it and drops the text.
        QVERIFY(click(m_app.get(), "cancelReplyBtn"));
        QCOMPARE(shown(section), (QStringList{"c:a", "r:r1", "c:b"}));
        QCOMPARE(field->text(), QStringLiteral("draft"));
        QVERIFY(click(m_app.get(), "replyBtn_a"));
        QVERIFY(click(m_app.get(), "replyBtn_b"));
        QCOMPARE(shown(section), (QStringList{"c:a", "r:r1", "c:b", "composer"}));
        QCOMPARE(field->text(), QString());

        QVERIFY(pressEnter(m_app.get(), "replyField")); // blank: nothing
        QVERIFY(typeInto(m_app.get(), "replyField", "yes"));
        QVERIFY(pressEnter(m_app.get(), "replyField"));
        // r9 lands under b because the reply carries parent_id "b", and the composer is gone from
        // the thread after a successful post.
        QTRY_COMPARE(shown(section), (QStringList{"c:a", "r:r1", "c:b", "r:r9"}));
        QCOMPARE(posts().size(), 1);
        const auto body = QJsonDocument::fromJson(posts().first().body).object();
        QCOMPARE(body.value("parent_id").toString(), QStringLiteral("b"));
        QCOMPARE(body.value("body").toString(), QStringLiteral("yes"));
        QVERIFY(!section->replyTo());
    }

    // The button exists and can be pressed, so click returns true, but with no id to answer the
    // press must open no composer.
    void aCommentWithoutAnIdCannotBeAnswered()
    {
        ViewerScreen *viewer = openLoaded(R"([{"body":"no id"}])");
        QVERIFY(viewer);
        QVERIFY(click(m_app.get(), "replyBtn_"));
        QVERIFY(!viewer->commentsSection()->replyTo());
        QCOMPARE(shown(viewer->commentsSection()), (QStringList{"c:"}));
    }
};

// Supplies main with a QApplication, which widgets need. The class is declared in a .cpp, so its
// moc output has to be included after it.
QTEST_MAIN(TestViewerScreen)
#include "test_viewer_screen.moc"
