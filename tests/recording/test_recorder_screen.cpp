/*
 * Drives the recorder screen inside a whole QuarnApp, with a method channel handler standing in
 * for the native recorder and a scripted HTTP server for the service. init() installs replies
 * under which a recording succeeds; a test changes m_probe, m_start, m_stop, a hold flag or a
 * server route before the step that uses it, then opens the screen and clicks through it. The
 * results are read from label texts, the screen's phase, the logged native calls, the requests the
 * server received and the state kept beside the recording.
 */
#include "app/recording/recorder_screen.h"
#include "app/recording/recording_store.h"
#include "app/recording/upload_job.h"
#include "app/service/quarn_api.h"
#include "app/shell/navigator.h"
#include "app/shell/quarn_app.h"
#include "app/shell/routes.h"
#include "app/shell/toast_host.h"
#include "engine/binding.h"
#include "engine/method_channel.h"
#include "engine/plugin_channels.h"
#include "tests/support/accessibility_walk.h"
#include "tests/support/await_task.h"
#include "tests/support/scripted_server.h"
#include "tests/support/widget_driver.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>

using namespace zorva;
using namespace zorva::testing;
using engine::EncodableMap;
using engine::EncodableValue;

// Qt Test runs the private slots as tests: initTestCase() once, init() and cleanup() around each
// test and each data row. A slot ending in _data supplies the rows for the slot of the same name
// without that ending.
class TestRecorderScreen : public QObject
{
    Q_OBJECT
private:
    // One server serves the whole run, so its request log is emptied and its main routes are
    // scripted anew in init(). Scripting a path again replaces its earlier reply, which is how the
    // tests make a service fail and then recover.
    ScriptedServer m_server;
    std::unique_ptr<QuarnApp> m_app;
    std::unique_ptr<engine::MethodChannel> m_native;
    QTemporaryDir m_dir;
    QTemporaryDir m_dataHome; // the user's data folder, where recordings are kept
    QString m_file;           // what the last start asked the recorder to write
    // Names of the native calls in order of arrival, repeats included, so that count() can tell
    // one stop from two.
    QStringList m_calls;
    EncodableValue m_startArgs;
    // Keeping the result object keeps the probe unanswered, so a test can look at the screen while
    // it still waits.
    std::unique_ptr<engine::MethodResult> m_heldProbe;
    bool m_holdProbe = false;
    // Read when the probe call arrives, so a test has to change it before openScreen().
    EncodableMap m_probe;
    // How the next start or stop is answered. They run at the time of the call, so they see the
    // m_file that the start has set.
    std::function<void(engine::MethodResult &)> m_start, m_stop;
    // A start or stop reply the native side holds back until the test sends it.
    bool m_holdStart = false, m_holdStop = false;
    // One slot serves both start and stop, so a test holds back only one of the two.
    std::unique_ptr<engine::MethodResult> m_held;

    // Looked up anew at each call and null once the screen is gone, which the tests that leave the
    // screen wait for with !screen().
    RecorderScreen *screen() const { return m_app->findChild<RecorderScreen *>("recorderScreen"); }
    // Gives the text "<hidden>" for a label that is missing or not shown, so one comparison checks
    // both that the label is visible and what it says.
    QString text(const char *key) const
    {
        auto *l = byKey<QLabel>(m_app.get(), key);
        return l && l->isVisibleTo(m_app.get()) ? l->text() : QString("<hidden>");
    }
    QString toast() const { return m_app->toastHost()->currentText(); }
    int count(const QString &method) const { return int(m_calls.count(method)); }
    QString folder() const { return QFileInfo(m_file).absolutePath(); }
    // Asks for the state again at each call, so the QTRY macros can poll it until a step has been
    // recorded there.
    std::optional<RecordingState> state() const { return readState(folder()); }
    // The path has to match as a whole: a POST to /api/videos/v1/upload does not count towards
    // /api/videos.
    int countPosts(const QString &path) const
    {
        int n = 0;
        for (const auto &r : m_server.requests())
            n += r.method == "POST" && r.path == path;
        return n;
    }

    // The size is the caller's choice and need not match the file, which the handler in init()
    // fills with 20000 bytes. That lets a test report 100 bytes without touching the file.
    // Duration, width and height come back in the body of the completion request.
    EncodableMap stopReply(qint64 bytes) const
    {
        return EncodableMap{{"path", m_file.toStdString()},
                            {"durationMs", int64_t(3012)},
                            {"width", 1366},
                            {"height", 768},
                            {"frames", int64_t(45)},
                            {"bytes", int64_t(bytes)},
                            {"hadAudio", false}};
    }

    // The recorder over a host page; its countdown is short unless the test is about it.
    void openScreen(std::chrono::milliseconds countdownStep = std::chrono::milliseconds(40))
    {
        // The host page is put in place first, so that the recorder is pushed on top of something
        // and Back has a page to return to.
        m_app = std::make_unique<QuarnApp>();
        m_app->resize(1280, 720);
        auto *host = new QWidget;
        m_app->navigator()->replace(host);
        auto *recorder = new RecorderScreen;
        recorder->setCountdownStep(countdownStep);
        m_app->navigator()->push(recorder);
        m_app->show();
    }

    // The probe has answered: Record can be pressed.
    bool probed() const
    {
        // False when the button is still disabled after 5 s; callers wrap the call in QVERIFY, so
        // the test ends there.
        return QTest::qWaitFor([this] { return byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled(); },
                               5000);
    }

    // Record through the countdown into the recording phase.
    bool recordUntilRunning()
    {
        // A failed probe or click returns at once instead of waiting out the 6 s. At the default
        // step the countdown from 3 takes about 120 ms; the rest is margin for the start reply on
        // a busy machine.
        if (!probed() || !click(m_app.get(), "recordBtn"))
            return false;
        return QTest::qWaitFor([this] { return screen()->phase() == RecPhase::recording; }, 6000);
    }

private slots:
    void initTestCase()
    {
        // This has to come before the first use of the recordings folder. The check after it ends
        // the run if the root lies elsewhere, before a test could write among the user's own
        // recordings.
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        QVERIFY(recordingsRoot().startsWith(m_dataHome.path()));
        QVERIFY(m_server.start());
        m_native = std::make_unique<engine::MethodChannel>(engine::Binding::ensureInitialized().messenger(),
                                                           channels::kRecorder);
    }

    void init()
    {
        m_server.clearRequests();
        // The id v1 and the slug abc of this reply turn up again in the later request paths, the
        // share link and the saved state that the tests compare.
        m_server.on("POST", "/api/videos", ScriptedReply::json(201, R"({"id":"v1","share_slug":"abc"})"));
        m_server.on("POST", "/api/videos/v1/upload", ScriptedReply::json(200, "{}"));
        m_server.on("POST", "/api/videos/v1/complete", ScriptedReply::json(200, "{}"));
        installApi(std::make_unique<QuarnApi>(m_server.baseUrl()));
        m_calls.clear();
        // A hold flag left set by one test would leave the next one waiting for a reply that
        // nobody sends.
        m_holdProbe = m_holdStart = m_holdStop = false;
        m_probe = EncodableMap{{"screenAvailable", true},
                               {"screenWidth", 1366},
                               {"screenHeight", 768},
                               {"micName", "Test mic"},
                               {"systemAudioAvailable", true}};
        // With audio reported as present the screen shows no "recording screen only" toast; tests
        // about that toast answer false instead.
        m_start = [](engine::MethodResult &r) { r.success(EncodableMap{{"audio", true}}); };
        // The delay is set on the class and outlives a test, so it is put back here after tests
        // that shorten it. At 5 s no automatic try gets in the way of a test that reads the
        // failure message, and that message names the 5 s.
        UploadJob::setFirstRetryDelay(std::chrono::seconds(5));
        m_stop = [this](engine::MethodResult &r) { r.success(stopReply(20000)); };
        m_native->setMethodCallHandler(
            [this](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
                // Logged before any answer is given, so a call that is held back counts as well.
                m_calls << QString::fromStdString(call.method);
                if (call.method == "probe") {
                    if (m_holdProbe)
                        m_heldProbe = std::move(result);
                    else
                        result->success(m_probe);
                } else if (call.method == "start") {
                    m_startArgs = call.arguments;
                    // The recorder writes its file where it was asked to.
                    if (const auto *path = call.arguments.find("path"); path && path->is<std::string>()) {
                        // The stop reply, the state lookup and the expected messages all use this
                        // path, so it is noted even when the start itself is then refused or held.
                        m_file = QString::fromStdString(path->as<std::string>());
                        QFile f(m_file);
                        // The size equals the one in the default stop reply, and the upload test
                        // expects just as many bytes in the request body.
                        if (f.open(QIODevice::WriteOnly))
                            f.write(QByteArray(20000, 'x'));
                    }
                    if (m_holdStart)
                        m_held = std::move(result);
                    else
                        m_start(*result);
                } else if (call.method == "stop") {
                    if (m_holdStop)
                        m_held = std::move(result);
                    else
                        m_stop(*result);
                }
            });
    }

    void cleanup()
    {
        // The app goes first, while the channel handler and the server are still there for
        // whatever closing the screen sets off. Held replies are dropped after it, including those
        // a test left behind when one of its checks failed.
        m_app.reset();
        m_heldProbe.reset();
        m_held.reset();
        // The factory set by instantLinkThenUpload() refers to a local list of that test, so it
        // must not stay installed beyond it.
        setViewerPageFactory({});
        QTest::qWait(50); // what the closed screen left running ends before the next test
    }

    // Leaving at each wait of a recording: nothing of the gone screen is touched (the sanitizer
    // build turns any such touch into a failure), the native recording never runs on unstopped,
    // and the service sees exactly what the user's steps called for.
    void leavingWhileRecordingStopsTheRecording()
    {
        openScreen();
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "recorderBack"));
        QTRY_COMPARE(count("stop"), 1);
        // A check that something did not happen needs some time in which it could have happened;
        // here 100 ms for an unwanted creation request.
        QTest::qWait(100);
        QCOMPARE(countPosts("/api/videos"), 0); // stopped and kept, not uploaded
        // Its state says so: the next start offers it.
        QTRY_VERIFY(state() && state()->stopped);
        QCOMPARE(state()->durationMs, 3012);
        QCOMPARE(state()->bytes, 20000);
        QVERIFY(state()->videoId.isEmpty());
    }

    // The start is still unanswered when the user goes back. The late success then arrives with no
    // screen, and it has to lead to a stop, or the native side would go on recording.
    void leavingWhileStartingStopsWhatStarted()
    {
        m_holdStart = true;
        openScreen();
        QVERIFY(probed());
        QVERIFY(click(m_app.get(), "recordBtn"));
        QTRY_VERIFY(m_held);
        QVERIFY(click(m_app.get(), "recorderBack"));
        // Waiting until the screen is really gone makes sure the reply below comes after it, not
        // while it is closing.
        QTRY_VERIFY(!screen());
        m_held->success(EncodableMap{{"audio", true}});
        QTRY_COMPARE(count("stop"), 1);
    }

    // The stop has been sent but not answered when the screen goes. Its late reply must neither
    // create a video nor cause another stop.
    void leavingWhileStoppingCreatesNothing()
    {
        m_holdStop = true;
        openScreen();
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        QTRY_VERIFY(m_held);
        QVERIFY(click(m_app.get(), "recorderBack"));
        QTRY_VERIFY(!screen());
        m_held->success(stopReply(20000));
        QTest::qWait(200);
        QCOMPARE(countPosts("/api/videos"), 0); // no video without its screen
        QCOMPARE(count("stop"), 1);             // and no second stop
    }

    void leavingWhileCreatingUploadsNothing()
    {
        ScriptedReply slow = ScriptedReply::json(201, R"({"id":"v1","share_slug":"abc"})");
        slow.delayMs = 400;
        m_server.on("POST", "/api/videos", slow);
        // A known text in the clipboard shows at the end that no link was copied over it.
        QGuiApplication::clipboard()->setText("before");
        openScreen();
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        // The server has the request but holds its reply for 400 ms, so the press on Back falls
        // between the two. The 700 ms wait then covers the reply and an upload that might wrongly
        // follow it.
        QTRY_COMPARE(countPosts("/api/videos"), 1);
        QVERIFY(click(m_app.get(), "recorderBack"));
        QTest::qWait(700);
        QCOMPARE(countPosts("/api/videos/v1/upload"), 0);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        // The video exists: the next start goes on with it instead of making a second one.
        QTRY_COMPARE(state()->videoId, QStringLiteral("v1"));
        QCOMPARE(state()->shareSlug, QStringLiteral("abc"));
        QVERIFY(!state()->completed);
    }

    // Unlike a creation, an upload that has begun is carried through without the screen: the reply
    // comes 400 ms after the request, by which time Back has been pressed, and the completion is
    // still sent.
    void leavingWhileUploadingStillCompletes()
    {
        ScriptedReply slow = ScriptedReply::json(200, "{}");
        slow.delayMs = 400;
        m_server.on("POST", "/api/videos/v1/upload", slow);
        openScreen();
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        QTRY_COMPARE(countPosts("/api/videos/v1/upload"), 1);
        QVERIFY(click(m_app.get(), "recorderBack"));
        QTRY_COMPARE(countPosts("/api/videos/v1/complete"), 1); // the link gets its media all the same
    }

    void probePending()
    {
        m_holdProbe = true;
        openScreen();
        QTRY_VERIFY(m_heldProbe);
        QCOMPARE(text("captureStatus"), QStringLiteral("Detecting screen and microphone..."));
        QCOMPARE(text("systemAudioStatus"), QStringLiteral("Checking for a playback device..."));
        QVERIFY(!byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        // The sound choice does not depend on the probe: the toggle starts checked and can be
        // changed while the answer is pending.
        auto *toggle = byKey<QAbstractButton>(m_app.get(), "systemAudioToggle");
        QVERIFY(toggle->isEnabled() && toggle->isChecked());
        toggle->click();
        QVERIFY(!toggle->isChecked());
        // The answer alone enables Record and fills in the status line. The count below shows that
        // neither the toggle nor the answer caused a second probe.
        m_heldProbe->success(m_probe);
        QTRY_COMPARE(text("captureStatus"),
                     QStringLiteral("Primary screen (1366x768) + microphone (Test mic)"));
        QVERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QCOMPARE(count("probe"), 1);
    }

    void noScreenNoPlaybackDevice()
    {
        // With no screen and no playback device both controls are disabled, yet the toggle stays
        // checked: being unavailable does not change the user's choice.
        m_probe = EncodableMap{{"screenAvailable", false},
                               {"screenWidth", 0},
                               {"screenHeight", 0},
                               {"systemAudioAvailable", false}};
        openScreen();
        QTRY_COMPARE(text("captureStatus"),
                     QStringLiteral("No screen detected -- recording is unavailable on this machine."));
        QVERIFY(!byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        auto *toggle = byKey<QAbstractButton>(m_app.get(), "systemAudioToggle");
        QVERIFY(!toggle->isEnabled());
        QVERIFY(toggle->isChecked()); // keeps its value
        QCOMPARE(text("systemAudioStatus"),
                 QStringLiteral("No playback device on this machine -- nothing to capture."));
    }

    void leavingDuringTheCountdownStartsNothing()
    {
        // Steps of a full second leave time to read a number and go back before the recording
        // starts.
        openScreen(std::chrono::seconds(1));
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QVERIFY(click(m_app.get(), "recordBtn"));
        QCOMPARE(screen()->phase(), RecPhase::countdown);
        QCOMPARE(text("countdown"), QStringLiteral("3"));
        QTRY_COMPARE_WITH_TIMEOUT(text("countdown"), QStringLiteral("2"), 1500);
        QVERIFY(click(m_app.get(), "recorderBack"));
        // At "2" there are two steps of 1 s left, so a countdown that had survived the screen
        // would have sent its start within 2.5 s.
        QTest::qWait(2500);
        QCOMPARE(count("start"), 0);
    }

    void startFailureAndRetry()
    {
        // The code of the error appears in square brackets and its message in parentheses in the
        // text compared below.
        m_start = [](engine::MethodResult &r) { r.error("sink_failed", "create hr=0x80070003"); };
        openScreen();
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QVERIFY(click(m_app.get(), "recordBtn"));
        QTRY_COMPARE_WITH_TIMEOUT(
            text("recError"), QStringLiteral("Recording failed [sink_failed] (create hr=0x80070003)"), 6000);
        QCOMPARE(screen()->phase(), RecPhase::idle);
        // The path asked for is rec.mp4 in a new quarn_rec_ folder of the recordings folder; a start
        // that failed leaves no folder behind.
        const QString path = QString::fromStdString(m_startArgs.find("path")->as<std::string>());
        QVERIFY2(path.startsWith(m_dataHome.path() + "/zorva/recordings/quarn_rec_"), qPrintable(path));
        QVERIFY(path.endsWith("/rec.mp4"));
        // Polled, because the folder may be removed a little after the message appears.
        QTRY_VERIFY(!QFileInfo(path).dir().exists());
        QVERIFY(m_startArgs.find("systemAudio")->as<bool>());
        QVERIFY(click(m_app.get(), "recordBtn"));
        // A plain comparison without polling: the old error has to be gone when the click returns,
        // well before the new countdown ends in another failed start.
        QCOMPARE(text("recError"), QStringLiteral("<hidden>")); // cleared at once
    }

    void screenOnlyToastNoteAndClock()
    {
        m_start = [](engine::MethodResult &r) { r.success(EncodableMap{{"audio", false}}); };
        // Without a microphone name the computer's sound is the source left, so the toast and the
        // note speak of computer audio.
        m_probe.erase("micName");
        openScreen();
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QVERIFY(recordUntilRunning());
        QCOMPARE(toast(), QStringLiteral("Computer audio unavailable -- recording screen only."));
        QCOMPARE(text("screenOnlyNote"), QStringLiteral("Screen only -- no computer audio"));
        // Read right after the phase changes, so the clock must start at zero with the recording.
        // The next check allows 1.5 s for it to reach one second.
        QCOMPARE(text("recClock"), QStringLiteral("REC  00:00"));
        QTRY_COMPARE_WITH_TIMEOUT(text("recClock"), QStringLiteral("REC  00:01"), 1500);
    }

    void microphoneReasonInTheToast()
    {
        m_start = [](engine::MethodResult &r) { r.success(EncodableMap{{"audio", false}}); };
        // The probe gives the reason and the start reply only says that there is no audio; the
        // toast puts the two together.
        m_probe["micError"] = "mic lookup hr=0x80070005";
        openScreen();
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        // Switching computer audio off leaves the microphone as the one source asked for, which
        // changes the wording of the toast and the note. The choice must also reach the native
        // side as systemAudio false.
        byKey<QAbstractButton>(m_app.get(), "systemAudioToggle")->click(); // microphone alone
        QVERIFY(recordUntilRunning());
        QCOMPARE(toast(), QStringLiteral(
                              "Microphone unavailable (mic lookup hr=0x80070005) -- recording screen only."));
        QCOMPARE(text("screenOnlyNote"), QStringLiteral("Screen only -- no microphone audio"));
        QVERIFY(!m_startArgs.find("systemAudio")->as<bool>());
    }

    // What a screen reader finds at each step of a recording: every control named, never by an
    // icon glyph.
    void everyStepIsNamedForAReader()
    {
        // At 500 ms a step the countdown lasts about 1.5 s, enough to walk the widgets while it is
        // still on screen.
        openScreen(std::chrono::milliseconds(500));
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QStringList problems = accessibilityProblems(m_app.get());
        // The prefix tells in a failure message at which step of the recording the problems were
        // found.
        QVERIFY2(problems.isEmpty(), qPrintable("ready: " + problems.join(u'\n')));
        QVERIFY(click(m_app.get(), "recordBtn"));
        QCOMPARE(screen()->phase(), RecPhase::countdown);
        problems = accessibilityProblems(m_app.get());
        QVERIFY2(problems.isEmpty(), qPrintable("countdown: " + problems.join(u'\n')));
        QTRY_COMPARE_WITH_TIMEOUT(screen()->phase(), RecPhase::recording, 5000);
        problems = accessibilityProblems(m_app.get());
        QVERIFY2(problems.isEmpty(), qPrintable("recording: " + problems.join(u'\n')));
        QVERIFY(click(m_app.get(), "stopBtn"));
        QTRY_COMPARE(text("uploadStatus"), QStringLiteral("Ready to watch."));
        problems = accessibilityProblems(m_app.get());
        QVERIFY2(problems.isEmpty(), qPrintable("done: " + problems.join(u'\n')));
        // Prints what a reader would be given into the test log; nothing is compared here.
        qInfo().noquote() << "\n" << accessibleOutline(screen());
    }

    void stopFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // The number picks the reply in stopFailures(), where 2 takes the last branch. Only in row
        // 1 does the stop itself succeed: there the screen refuses the result because of its size.
        QTest::newRow("stop error") << 0 << "Recording failed [stop_failed] (finalize hr=0x80004005)";
        QTest::newRow("too small")
            << 1
            << "Recording failed: output file is only 100 bytes -- not a usable video. "
               "Nothing was uploaded.";
        QTest::newRow("not recording") << 2 << "No recording is running.";
        QTest::newRow("disk full")
            << 3
            << "Recording failed [stop_failed] (finalize hr=0x80070070) What was recorded "
               "until then is kept in /data/rec/rec.mp4";
    }
    void stopFailures()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        // The lambda stays in m_stop after this function returns, so it takes kind by value.
        m_stop = [this, kind](engine::MethodResult &r) {
            if (kind == 0)
                r.error("stop_failed", "finalize hr=0x80004005");
            else if (kind == 1)
                r.success(stopReply(100));
            else if (kind == 3)
                r.error("stop_failed", "finalize hr=0x80070070",
                        EncodableMap{{"path", "/data/rec/rec.mp4"}, {"bytes", int64_t(4096)}});
            else
                r.error("not_recording");
        };
        openScreen();
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        QTRY_COMPARE(text("recError"), message);
        // After a failed stop the screen is back at the beginning instead of on the done card.
        QCOMPARE(screen()->phase(), RecPhase::idle);
        QCOMPARE(m_server.requests().size(), 0); // nothing sent to the service
    }

    void aSourceThatEndedEarlyIsToldThenUploaded_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("errorKey");
        QTest::addColumn<QString>("notice");
        // Both rows expect 01:05 from 65400 ms, as 65.4 s are shown as whole seconds. Both get the
        // same reason, so what differs is the wording chosen by the keys.
        QTest::newRow("sound")
            << "audioEndedAtMs"
            << "audioError"
            << "The sound stopped at 01:05 (mic stream ended); the rest of the recording is "
               "silent.";
        QTest::newRow("screen")
            << "videoEndedAtMs"
            << "videoError"
            << "The screen capture stopped at 01:05 (mic stream ended); the video ends there.";
    }
    void aSourceThatEndedEarlyIsToldThenUploaded()
    {
        QFETCH(QString, key);
        QFETCH(QString, errorKey);
        QFETCH(QString, notice);
        // Adds the two keys to an otherwise normal reply. A source that ended early is therefore
        // not a failure: the notice is shown and the upload goes ahead.
        m_stop = [this, key, errorKey](engine::MethodResult &r) {
            EncodableMap reply = stopReply(20000);
            reply[key.toStdString()] = int64_t(65400);
            reply[errorKey.toStdString()] = std::string("mic stream ended");
            r.success(reply);
        };
        ScriptedReply slow = ScriptedReply::json(201, R"({"id":"v1","share_slug":"abc"})");
        slow.delayMs = 400; // the notice is on screen while the link is made
        m_server.on("POST", "/api/videos", slow);
        openScreen();
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        // Has to be seen before the creation reply comes, since the done card brings a toast of
        // its own about the copied link.
        QTRY_COMPARE(toast(), notice);
        QTRY_COMPARE(screen()->phase(), RecPhase::done);
        QTRY_VERIFY(screen()->uploaded());
    }

    void instantLinkThenUpload()
    {
        QStringList viewers;
        // Records what the screen passes on when the viewer is opened. A true owner is written as
        // 1, which gives "abc v1 1" at the end.
        setViewerPageFactory([&](const QString &slug, const QString &id, bool owner) {
            viewers << QStringLiteral("%1 %2 %3").arg(slug, id).arg(owner);
            return new QWidget;
        });
        openScreen();
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        QTRY_COMPARE(screen()->phase(), RecPhase::done);
        const QString link = m_server.baseUrl() + "/s/abc"; // no share_url: base + /s/ + slug
        // Nobody has pressed a copy button yet: the link is put in the clipboard as soon as the
        // video exists, while the upload may still be running.
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        // The tool tip shows the link as it is (a tool tip that looks like markup is read as markup).
        QCOMPARE(
            QTextDocumentFragment::fromHtml(byKey<QLabel>(m_app.get(), "shareLink")->toolTip()).toPlainText(),
            link);
        QCOMPARE(toast(), QStringLiteral("Link copied!"));
        QTRY_COMPARE(text("uploadStatus"), QStringLiteral("Ready to watch."));
        QVERIFY(screen()->uploaded());
        // Create, upload (the file's bytes), complete with the stop reply's numbers.
        QStringList paths;
        for (const auto &r : m_server.requests())
            paths << r.path;
        // Comparing the whole list checks the order as well, and that no step was sent twice.
        QCOMPARE(paths, (QStringList{"/api/videos", "/api/videos/v1/upload", "/api/videos/v1/complete"}));
        QVERIFY(m_server.requests()[0].body.contains("\"title\":\"Native recording 20"));
        // The body is as long as the file, so the upload carries the bare bytes with nothing
        // wrapped around them.
        QCOMPARE(m_server.requests()[1].body.size(), 20000);
        // Compared byte for byte, so the order of the keys and the absence of spaces count too.
        QCOMPARE(m_server.requests()[2].body,
                 QByteArray(R"({"duration_ms":3012,"height":768,"width":1366})"));
        // Each step is in the state file; the file stays for the grace period.
        QTRY_VERIFY(state() && state()->completed);
        QCOMPARE(state()->videoId, QStringLiteral("v1"));
        QCOMPARE(state()->shareUrl, link);
        QCOMPARE(state()->uploadedBytes, 20000);
        QVERIFY(QFileInfo::exists(m_file));
        QVERIFY(byKey<QWidget>(m_app.get(), "retryUploadBtn")->isHidden());

        // Emptied first; otherwise the link copied earlier would let the check pass without the
        // button doing anything.
        QGuiApplication::clipboard()->clear();
        QVERIFY(click(m_app.get(), "copyLinkBtn"));
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QVERIFY(click(m_app.get(), "openViewerBtn"));
        QCOMPARE(viewers, QStringList{"abc v1 1"});
    }

    void autoTitleOnceOnADoublePress()
    {
        ScriptedReply slow = ScriptedReply::json(200, R"({"suggestion":"Sprint demo"})");
        // The 300 ms keep the first request open while the second press and the direct call are
        // made.
        slow.delayMs = 300;
        m_server.on("POST", "/api/videos/v1/ai/suggest", slow);
        m_server.on("POST", "/api/videos/v1/ai/apply", ScriptedReply::json(200, "{}"));
        openScreen();
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        QTRY_COMPARE(screen()->phase(), RecPhase::done);
        auto *ai = byKey<QAbstractButton>(m_app.get(), "aiTitleBtn");
        ai->click();
        ai->click();            // disabled while titling: ignored
        // A direct call gets past the disabled button, so this reaches the screen's own guard.
        screen()->_autoTitle(); // and the flag guards a direct second call too
        QTRY_COMPARE(toast(), QStringLiteral("Title updated: Sprint demo"));
        int suggests = 0;
        for (const auto &r : m_server.requests())
            suggests += r.path == "/api/videos/v1/ai/suggest";
        // Checked after the toast, when the first request is through: three attempts must have
        // made one request.
        QCOMPARE(suggests, 1);
    }

    // The video could not be created: the card says so without a link and tries again; when the
    // service is back the link comes, is copied, and the upload follows.
    void creationFailureKeepsTheRecording()
    {
        m_server.on("POST", "/api/videos", ScriptedReply::json(500, "{}"));
        openScreen();
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        // The text promises the next try after the 5 s set in init(), so the button press below
        // comes before the automatic one.
        QTRY_COMPARE(text("uploadStatus"),
                     "Could not create the video (is the backend up?). The recording is "
                     "safe at " +
                         m_file + ". Trying again in 5 s.");
        // The done card is shown even without a video, with another heading and with neither link
        // nor viewer button, as there is no slug to open.
        QCOMPARE(screen()->phase(), RecPhase::done);
        QCOMPARE(text("doneHeading"), QStringLiteral("Your recording is saved"));
        QCOMPARE(text("shareLink"), QStringLiteral("<hidden>"));
        QVERIFY(!byKey<QWidget>(m_app.get(), "openViewerBtn")->isVisibleTo(m_app.get()));
        QVERIFY(QFile::exists(m_file));

        // The route has to be put right before the press, because the button sends its request
        // without waiting.
        m_server.on("POST", "/api/videos", ScriptedReply::json(201, R"({"id":"v1","share_slug":"abc"})"));
        QVERIFY(click(m_app.get(), "retryUploadBtn"));
        QTRY_COMPARE(text("uploadStatus"), QStringLiteral("Ready to watch."));
        QCOMPARE(text("doneHeading"), QStringLiteral("Your instant link is ready"));
        QCOMPARE(QGuiApplication::clipboard()->text(), m_server.baseUrl() + "/s/abc");
        // Two creations, the failed one and the retry, but a single upload and completion: those
        // steps were not reached the first time.
        QCOMPARE(countPosts("/api/videos"), 2);
        QCOMPARE(countPosts("/api/videos/v1/upload"), 1);
        QCOMPARE(countPosts("/api/videos/v1/complete"), 1);
    }

    // A try that failed is tried again with the same video: a failure that may pass after a pause,
    // a refusal only when the user asks. Only the steps that did not succeed are repeated.
    void retryResumesTheSameVideo_data()
    {
        QTest::addColumn<QString>("failing"); // the path that fails once
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("automatic");
        // Status 0 stands for a server that takes the request and gives no reply. The 5xx answers
        // and the silence are tried again automatically, while 413 and 409 wait for the user.
        QTest::newRow("creation, 503") << "/api/videos" << 503 << true;
        QTest::newRow("upload, 502") << "/api/videos/v1/upload" << 502 << true;
        QTest::newRow("upload, no answer") << "/api/videos/v1/upload" << 0 << true;
        QTest::newRow("completion, 500") << "/api/videos/v1/complete" << 500 << true;
        QTest::newRow("upload, 413") << "/api/videos/v1/upload" << 413 << false;
        QTest::newRow("completion, 409") << "/api/videos/v1/complete" << 409 << false;
    }
    void retryResumesTheSameVideo()
    {
        QFETCH(QString, failing);
        QFETCH(int, status);
        QFETCH(bool, automatic);
        // Short enough that the automatic try comes soon, yet long enough to see the failure,
        // count one try and put the routes right before that try is made.
        UploadJob::setFirstRetryDelay(std::chrono::milliseconds(300));
        m_server.on("POST", failing, status ? ScriptedReply::json(status, "{}") : ScriptedReply::noAnswer());
        if (!status) { // the transfer stands still: the client gives up after its idle limit, shrunk here
            api().setTimeLimitScaleForTesting(0.01);
            api().setIdleLimitForTesting(std::chrono::milliseconds(300));
        }
        openScreen();
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        // uploadFailed() is also true when it was the creation or the completion that failed, so
        // one check serves all rows.
        QTRY_VERIFY_WITH_TIMEOUT(screen()->uploadFailed(), 5000);
        QVERIFY(byKey<QWidget>(m_app.get(), "retryUploadBtn")->isVisibleTo(m_app.get()));
        const int tries = countPosts(failing);
        QCOMPARE(tries, 1);

        // The service is well again.
        m_server.on("POST", "/api/videos", ScriptedReply::json(201, R"({"id":"v1","share_slug":"abc"})"));
        // All three routes are scripted again, so it does not matter here which of them the row
        // had made fail.
        m_server.on("POST", "/api/videos/v1/upload", ScriptedReply::json(200, "{}"));
        m_server.on("POST", "/api/videos/v1/complete", ScriptedReply::json(200, "{}"));
        if (automatic) {
            QTRY_COMPARE_WITH_TIMEOUT(text("uploadStatus"), QStringLiteral("Ready to watch."), 5000);
        } else {
            // More than three times the 300 ms pause, so a try made without the user would have
            // shown up in the count.
            QTest::qWait(1000);
            QCOMPARE(countPosts(failing), 1); // a refusal is not tried again by itself
            QVERIFY(click(m_app.get(), "retryUploadBtn"));
            QTRY_COMPARE(text("uploadStatus"), QStringLiteral("Ready to watch."));
        }
        QVERIFY(byKey<QWidget>(m_app.get(), "retryUploadBtn")->isHidden());
        // Only the failing step is counted twice. For "upload, 502" that is one creation, two
        // uploads and one completion; a second creation would leave the user with two videos.
        QCOMPARE(countPosts("/api/videos"), failing == "/api/videos" ? 2 : 1); // one video
        QCOMPARE(countPosts("/api/videos/v1/upload"), failing == "/api/videos/v1/upload" ? 2 : 1);
        QCOMPARE(countPosts("/api/videos/v1/complete"), failing == "/api/videos/v1/complete" ? 2 : 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), m_server.baseUrl() + "/s/abc");
        QTRY_VERIFY(state() && state()->completed);
        QCOMPARE(state()->videoId, QStringLiteral("v1"));
    }

    // Failures in a row wait longer each time; "Retry upload" tries at once.
    void pausesDoubleAndRetryTriesAtOnce()
    {
        // With a first pause of 250 ms the next ones are 500 ms and 1000 ms, so four uploads
        // arrive in about two seconds.
        UploadJob::setFirstRetryDelay(std::chrono::milliseconds(250));
        m_server.on("POST", "/api/videos/v1/upload", ScriptedReply::json(503, "{}"));
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        // Notes the arrival time of each upload request. The lambda writes to locals of this
        // function, so it is disconnected once four have come.
        const auto watching = connect(&m_server, &ScriptedServer::requestReceived, this, [&] {
            if (m_server.requests().last().path == "/api/videos/v1/upload")
                at << clock.elapsed();
        });
        openScreen();
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        QTRY_COMPARE_WITH_TIMEOUT(at.size(), 4, 10000);
        disconnect(watching);
        // Only lower limits are checked: a busy machine can stretch a gap, but a gap shorter than
        // its pause would mean that the pause was not kept.
        QVERIFY2(
            at[1] - at[0] >= 250 && at[2] - at[1] >= 500 && at[3] - at[2] >= 1000,
            qPrintable(
                QStringLiteral("uploads at %1, %2, %3, %4 ms").arg(at[0]).arg(at[1]).arg(at[2]).arg(at[3])));
        QTRY_VERIFY(text("uploadStatus").endsWith("Trying again in 2 s."));
        // The next pause would be 2 s: the button does not wait for it.
        const int before = countPosts("/api/videos/v1/upload");
        QVERIFY(click(m_app.get(), "retryUploadBtn"));
        // The limit of 1 s lies below the 2 s pause, so an automatic try cannot be mistaken for
        // the one the button makes.
        QTRY_COMPARE_WITH_TIMEOUT(countPosts("/api/videos/v1/upload"), before + 1, 1000);
        // Five tries at the upload later there is still just one video.
        QCOMPARE(countPosts("/api/videos"), 1);
    }

    void uploadProblems_data()
    {
        QTest::addColumn<int>("uploadStatus");
        QTest::addColumn<int>("completeStatus");
        QTest::addColumn<QString>("message");
        // The 200 for completion is not reached in this row, as the refused upload ends the
        // sequence. The other two rows differ only in the status of the completion.
        QTest::newRow("rejected") << 413 << 200 << "Upload was rejected by the server.";
        QTest::newRow("not finalized") << 200 << 500 << "Upload landed but the video could not be finalized.";
        QTest::newRow("not finalized, refused")
            << 200 << 409 << "Upload landed but the video could not be finalized.";
    }
    void uploadProblems()
    {
        QFETCH(int, uploadStatus);
        QFETCH(int, completeStatus);
        QFETCH(QString, message);
        m_server.on("POST", "/api/videos/v1/upload", ScriptedReply::json(uploadStatus, "{}"));
        m_server.on("POST", "/api/videos/v1/complete", ScriptedReply::json(completeStatus, "{}"));
        openScreen();
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        QTRY_VERIFY(screen()->uploadFailed());
        // A service that is unwell is tried again by itself.
        const QString retry = completeStatus >= 500 ? " Trying again in 5 s." : "";
        QCOMPARE(text("uploadStatus"),
                 message + " Your link has no media yet -- the recording is safe at " + m_file + "." + retry);
        // The creation succeeded in all rows, so the link exists, is copied and can be opened
        // although it has no media.
        QVERIFY(byKey<QWidget>(m_app.get(), "openViewerBtn")->isEnabled()); // the slug is known
        QCOMPARE(QGuiApplication::clipboard()->text(), m_server.baseUrl() + "/s/abc");
    }

    void unreadableFileFailsTheUpload()
    {
        m_stop = [this](engine::MethodResult &r) {
            // The reply still reports 20000 bytes, so the size check passes and the video is
            // created; the missing file is noticed only when the upload wants to read it.
            QFile::remove(m_file); // gone before the upload
            r.success(stopReply(20000));
        };
        openScreen();
        QTRY_VERIFY(byKey<QWidget>(m_app.get(), "recordBtn")->isEnabled());
        QVERIFY(recordUntilRunning());
        QVERIFY(click(m_app.get(), "stopBtn"));
        QTRY_VERIFY(screen()->uploadFailed());
        // Only the beginning is compared, up to the path; what follows is left open and printed if
        // the check fails.
        QVERIFY2(text("uploadStatus").startsWith("Upload failed: cannot read " + m_file),
                 qPrintable(text("uploadStatus")));
        QVERIFY(!text("uploadStatus").contains("Trying again")); // a file that is gone does not come back
    }
};

// Supplies main() for this test. The class has Q_OBJECT in a .cpp file, so the code moc generates
// for it has to be included here, below the class it refers to.
QTEST_MAIN(TestRecorderScreen)
#include "test_recorder_screen.moc"
