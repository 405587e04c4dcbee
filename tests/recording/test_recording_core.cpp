/*
 * Checks the recording core in two ways. Its plain functions (validation, error texts, status
 * lines, map reading, time format) get hand-made values, while NativeRecorder is driven over the
 * recorder method channel with the test playing the platform side. For the channel tests, init
 * installs a handler that stores the call in m_calls and passes it to m_answer; a test sets
 * m_answer, awaits a recorder method, then looks at the returned value, the thrown
 * PlatformException or the stored call. The channel tests end by taking the handler away to reach
 * the missing-recorder path, so it has to be installed anew before each test function.
 */
#include "app/recording/native_recorder.h"
#include "app/recording/recording_core.h"
#include "engine/binding.h"
#include "engine/method_channel.h"
#include "engine/plugin_channels.h"
#include "tests/support/await_task.h"

#include <QTest>

using namespace zorva;
using engine::EncodableMap;
using engine::EncodableValue;
using zorva::testing::awaitTask;

namespace {
// Five neighbouring arguments share the type qint64, so a swapped pair still compiles; the order
// is duration, width, height, frames, bytes. hadAudio is not set here and keeps its default.
RecordingResult result(QString path, qint64 duration, qint64 w, qint64 h, qint64 frames, qint64 bytes)
{
    RecordingResult r;
    r.path = path;
    r.durationMs = duration;
    r.width = w;
    r.height = h;
    r.frames = frames;
    r.bytes = bytes;
    return r;
}
} // namespace

class TestRecordingCore : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<engine::MethodChannel> m_native;
    // The reply of the current test. The handler owns the MethodResult and destroys it on return,
    // so an answer has to reply before it returns and must not keep the reference. It is not reset
    // between tests, and calling it while empty would throw std::bad_function_call.
    std::function<void(const engine::MethodCall &, engine::MethodResult &)> m_answer;
    QList<engine::MethodCall> m_calls;

private slots:
    void initTestCase()
    {
        m_native = std::make_unique<engine::MethodChannel>(engine::Binding::ensureInitialized().messenger(),
                                                           channels::kRecorder);
    }
    void init()
    {
        m_calls.clear();
        m_native->setMethodCallHandler(
            [this](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
                // Stored before answering, so the arguments can be inspected whatever the answer
                // does.
                m_calls << call;
                m_answer(call, *result);
            });
    }

    void validation()
    {
        const QString p = "/tmp/quarn_rec_x/rec.mp4";
        // All other values are acceptable here, so only the empty path can cause this text.
        QCOMPARE(validateRecording(result("", 1, 1, 1, 1, 9000)),
                 std::optional<QString>("Recording failed: the recorder returned no output file."));
        // Frames and duration are both zero, and the text about frames is expected: the frame
        // check has to come before the duration check.
        QCOMPARE(
            validateRecording(result(p, 0, 2, 2, 0, 9000)),
            std::optional<QString>("Recording failed: no video frames were captured. Nothing was uploaded."));
        QCOMPARE(
            validateRecording(result(p, 0, 2, 2, 1, 9000)),
            std::optional<QString>("Recording failed: captured duration was zero. Nothing was uploaded."));
        // One zero side is enough to refuse the recording, and the text quotes both sides as they
        // came.
        QCOMPARE(validateRecording(result(p, 5, 0, 766, 1, 9000)),
                 std::optional<QString>(
                     "Recording failed: invalid capture dimensions (0x766). Nothing was uploaded."));
        QCOMPARE(
            validateRecording(result(p, 5, 2, 2, 1, 8191)),
            std::optional<QString>("Recording failed: output file is only 8191 bytes -- not a usable video. "
                                   "Nothing was uploaded."));
        // The lower limit is inclusive: 8191 bytes fail above, 8192 pass, and nullopt means there
        // is nothing to complain about.
        QCOMPARE(validateRecording(result(p, 5, 2, 2, 1, 8192)), std::nullopt);
    }

    void errorMessages_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message"); // "<null>" for none
        QTest::addColumn<QString>("text");
        QTest::newRow("already, no message") << "already_recording"
                                             << "<null>"
                                             << "A recording is already running. Stop it first.";
        // An empty message must read like a missing one; otherwise the text would end in an empty
        // pair of brackets.
        QTest::newRow("already, empty message") << "already_recording"
                                                << ""
                                                << "A recording is already running. Stop it first.";
        // Here the text is built from the code in square brackets and the message in round ones,
        // instead of a sentence written for the code.
        QTest::newRow("sink") << "sink_failed"
                              << "create hr=0x80070005"
                              << "Recording failed [sink_failed] (create hr=0x80070005)";
        // A code with its own sentence still gets the platform's message, appended in round
        // brackets.
        QTest::newRow("no screen") << "no_screen"
                                   << "GetSystemMetrics reported no primary display"
                                   << "No screen is available to record on this machine. (GetSystemMetrics "
                                      "reported no primary display)";
        QTest::newRow("encoder")
            << "encoder_missing"
            << "<null>"
            << "The Windows H.264 encoder (Media Foundation) is missing. On Windows Server, "
               "install the \"Media Foundation\" feature.";
        QTest::newRow("not recording") << "not_recording"
                                       << "<null>"
                                       << "No recording is running.";
        QTest::newRow("unsupported")
            << "unsupported_platform"
            << "x"
            << "Native screen recording is only implemented on Windows in this build. (x)";
    }
    void errorMessages()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, text);
        // The "<null>" marker turns into nullopt here, while an empty string stays a present but
        // empty value, so the two forms of "no message" are tested apart.
        QCOMPARE(
            recorderErrorMessage(code, message == "<null>" ? std::nullopt : std::optional<QString>(message)),
            text);
    }

    // One probe is changed step by step, so each expectation depends on the changes made before
    // it; moving a block changes what it tests.
    void statusLines()
    {
        // nullopt stands for a probe that has not answered yet, which must not read like a probe
        // that found nothing.
        QCOMPARE(captureStatusLine(std::nullopt), QStringLiteral("Detecting screen and microphone..."));
        QCOMPARE(computerAudioStatusLine(std::nullopt), QStringLiteral("Checking for a playback device..."));
        // The width arrives as an int and the height as an int64_t; both integer forms have to be
        // read. No name is given for the system audio, so its line falls back to "system sound".
        CaptureProbe p = CaptureProbe::fromMap(EncodableMap{{"screenAvailable", true},
                                                            {"screenWidth", 1920},
                                                            {"screenHeight", int64_t(1080)},
                                                            {"micName", "USB Mic"},
                                                            {"systemAudioAvailable", true}});
        QCOMPARE(captureStatusLine(p), QStringLiteral("Primary screen (1920x1080) + microphone (USB Mic)"));
        QCOMPARE(computerAudioStatusLine(p), QStringLiteral("Captures your computer audio (system sound)."));
        p.micName.reset();
        QCOMPARE(
            captureStatusLine(p),
            QStringLiteral(
                "Primary screen (1920x1080) -- no microphone detected. Recording SCREEN ONLY, no audio."));
        // With an error present the line gives the reason instead of saying that no microphone was
        // detected.
        p.micError = "mic lookup hr=0x80070005";
        QCOMPARE(captureStatusLine(p),
                 QStringLiteral("Primary screen (1920x1080) -- microphone unavailable (mic lookup "
                                "hr=0x80070005). Recording SCREEN ONLY, no audio."));
        p.systemAudioName = "Speakers";
        QCOMPARE(computerAudioStatusLine(p), QStringLiteral("Captures your computer audio (Speakers)."));
        p.systemAudioAvailable = false;
        p.systemAudioName.reset();
        QCOMPARE(computerAudioStatusLine(p),
                 QStringLiteral("No playback device on this machine -- nothing to capture."));
        p.systemAudioError = "render lookup hr=0x80004005";
        QCOMPARE(computerAudioStatusLine(p),
                 QStringLiteral("No computer audio: render lookup hr=0x80004005"));
        // The microphone error is still set, but a missing screen takes precedence and the line no
        // longer mentions audio.
        p.screenAvailable = false;
        QCOMPARE(captureStatusLine(p),
                 QStringLiteral("No screen detected -- recording is unavailable on this machine."));
        // The reason is appended as a sentence of its own, so its first letter is raised: "this
        // Wayland" becomes "This Wayland".
        p.screenError = "this Wayland session has no screen sharing portal.";
        QCOMPARE(captureStatusLine(p),
                 QStringLiteral("No screen detected -- recording is unavailable on this "
                                "machine. This Wayland session has no screen sharing portal."));
    }

    void probeReading()
    {
        // A screen with a zero side counts as unavailable even though the map claims otherwise.
        const CaptureProbe zeroWidth = CaptureProbe::fromMap(
            EncodableMap{{"screenAvailable", true}, {"screenWidth", 0}, {"screenHeight", 5}});
        QVERIFY(!zeroWidth.screenAvailable);
        // Reading is lenient with numbers and strict with flags: the text "1920" gives 1920,
        // 1079.6 is cut to 1079 and not rounded to 1080, an empty name becomes no name, and the
        // text "true" does not switch system audio on.
        const CaptureProbe texts = CaptureProbe::fromMap(EncodableMap{{"screenAvailable", true},
                                                                      {"screenWidth", "1920"},
                                                                      {"screenHeight", 1079.6},
                                                                      {"micName", ""},
                                                                      {"systemAudioAvailable", "true"}});
        QVERIFY(texts.screenAvailable);
        QCOMPARE(texts.screenWidth, 1920);
        QCOMPARE(texts.screenHeight, 1079);
        QVERIFY(!texts.micName);
        QVERIFY(!texts.systemAudioAvailable); // only the boolean true counts
        // A path of the wrong type reads as empty and does not spoil the other fields;
        // validateRecording then refuses an empty path.
        const RecordingResult noPath =
            RecordingResult::fromMap(EncodableMap{{"frames", int64_t(45)}, {"path", 5}});
        QCOMPARE(noPath.path, QString());
        QCOMPARE(noPath.frames, 45);
    }

    void mmss_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // The LL suffix matters: QTest wants a value's type to match its column, here qint64.
        QTest::newRow("0") << 0LL << "00:00";
        QTest::newRow("59") << 59LL << "00:59";
        QTest::newRow("61") << 61LL << "01:01";
        QTest::newRow("3599") << 3599LL << "59:59";
        // Minutes do not roll over into hours: 3600 s gives 60:00, and 6000 / 60 = 100 gives three
        // digits.
        QTest::newRow("3600") << 3600LL << "60:00";
        QTest::newRow("6000") << 6000LL << "100:00";
    }
    void mmss()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(_mmss(seconds), text);
    }

    // In these cases probe reports a failure inside the returned value, through micError, and does
    // not throw; start and stop throw instead.
    void probeOverTheChannel()
    {
        NativeRecorder recorder;
        m_answer = [](const engine::MethodCall &, engine::MethodResult &r) {
            r.success(EncodableMap{{"screenAvailable", true}, {"screenWidth", 1366}, {"screenHeight", 768}});
        };
        QCOMPARE(awaitTask(recorder.probe()).screenWidth, 1366);
        m_answer = [](const engine::MethodCall &, engine::MethodResult &r) { r.success(); };
        QCOMPARE(awaitTask(recorder.probe()).micError, std::optional<QString>("probe returned nothing"));
        // An error without a message shows as the code, a colon and an empty rest.
        m_answer = [](const engine::MethodCall &, engine::MethodResult &r) { r.error("boom"); };
        QCOMPARE(awaitTask(recorder.probe()).micError, std::optional<QString>("boom: "));
        // An empty handler leaves nobody to answer the channel, as on a platform without a
        // recorder.
        m_native->setMethodCallHandler({});
        const CaptureProbe missing = awaitTask(recorder.probe());
        QCOMPARE(missing.micError,
                 std::optional<QString>("no native recorder in this build (Windows-only feature)"));
        QVERIFY(!missing.screenAvailable && !missing.systemAudioAvailable);
    }

    void startAndStopOverTheChannel()
    {
        NativeRecorder recorder;
        m_answer = [](const engine::MethodCall &call, engine::MethodResult &r) {
            if (call.method == "start")
                r.success(
                    EncodableMap{{"audio", true}, {"micError", ""}, {"systemAudioError", "render gone"}});
            else
                r.success(EncodableMap{{"path", "/tmp/a/rec.mp4"},
                                       {"durationMs", int64_t(3000)},
                                       {"width", 1366},
                                       {"height", 768},
                                       {"frames", int64_t(45)},
                                       {"bytes", int64_t(90000)},
                                       {"hadAudio", true}});
        };
        const StartResult started = awaitTask(recorder.start("/tmp/a/rec.mp4", true));
        QVERIFY(started.audio);
        // The reply carried an empty micError, which has to arrive as no error at all.
        QVERIFY(!started.micError);
        QCOMPARE(started.systemAudioError, std::optional<QString>("render gone"));
        // This refers into m_calls, so it may be used only until the next recorder call appends to
        // the list.
        const auto &args = m_calls.last().arguments;
        QCOMPARE(args.find("path")->as<std::string>(), std::string("/tmp/a/rec.mp4"));
        // The flag has to travel as a real boolean; its type is checked before its value is read.
        QVERIFY(args.find("systemAudio")->is<bool>());
        QVERIFY(args.find("systemAudio")->as<bool>());
        const RecordingResult stopped = awaitTask(recorder.stop());
        QCOMPARE(stopped.bytes, 90000);
        QCOMPARE(stopped.durationMs, 3000);

        m_answer = [](const engine::MethodCall &, engine::MethodResult &r) { r.success(); };
        QVERIFY(!awaitTask(recorder.start("/x", false)).audio); // a null reply: no audio
        // Unlike start, stop cannot accept an empty reply, because there would be no file to
        // describe; it throws with a code of its own.
        try {
            awaitTask(recorder.stop());
            QFAIL("an empty stop reply must fail");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code, QStringLiteral("stop_failed"));
            QCOMPARE(e.message, std::optional<QString>("stop returned nothing"));
        }
        m_answer = [](const engine::MethodCall &, engine::MethodResult &r) { r.error("already_recording"); };
        try {
            awaitTask(recorder.start("/x", false));
            QFAIL("an error must reach the caller");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code, QStringLiteral("already_recording"));
            QVERIFY(!e.message); // the empty message travelled as null
        }
        m_native->setMethodCallHandler({});
        // A throw leaves its try block, so each call needs its own pass: 0 runs start, 1 runs
        // stop.
        for (int i = 0; i < 2; ++i) {
            try {
                if (i == 0)
                    awaitTask(recorder.start("/x", false));
                else
                    awaitTask(recorder.stop());
                QFAIL("a missing recorder must fail");
            } catch (const PlatformException &e) {
                QCOMPARE(e.code, QStringLiteral("unsupported_platform"));
            }
        }
    }
};

// The test class has Q_OBJECT inside a .cpp file, so the generated .moc file has to be included
// after it.
QTEST_MAIN(TestRecordingCore)
#include "test_recording_core.moc"
