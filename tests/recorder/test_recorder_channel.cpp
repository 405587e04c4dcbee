// The recorder channel as the UI sees it: dispatch, argument checks, reply maps and their value kinds.
#include "fake_rig.h"
#include "runner/recorder/recorder_control.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zorva::recorder;
using namespace zorva::recorder::test;
using zorva::engine::EncodableList;
using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;
using zorva::engine::MethodOutcome;
namespace engine = zorva::engine;

namespace {

// Declared ahead because DescribeMap and Describe call each other: a map may hold a map as a
// value.
std::string Describe(const EncodableValue &value);

// Text for failure messages only; no check depends on it. Each entry is followed by a comma and a
// space, the last one too, so one entry reads {audio: false, } and an empty map reads {}.
std::string DescribeMap(const EncodableMap &map)
{
    std::string text = "{";
    for (const auto &[key, value] : map)
        text += key + ": " + Describe(value) + ", ";
    return text + "}";
}

// Tries the kinds one after another and returns at the first match. The two integer widths carry a
// suffix, so a reply holding 7(i64) where 7(i32) was wanted can be told apart in the message.
std::string Describe(const EncodableValue &value)
{
    if (value.isNull())
        return "null";
    if (auto b = value.getIf<bool>())
        return *b ? "true" : "false";
    if (auto i = value.getIf<int32_t>())
        return std::to_string(*i) + "(i32)";
    if (auto i = value.getIf<int64_t>())
        return std::to_string(*i) + "(i64)";
    if (auto s = value.getIf<std::string>())
        return "\"" + *s + "\"";
    if (auto m = value.getIf<EncodableMap>())
        return DescribeMap(*m);
    // Kinds not tried above, such as a list, end here. That makes a failure message vaguer but
    // changes no result.
    return "?";
}

} // namespace

// Each test builds its own FakeRig, so nothing carries over from one test function to the next.
// All but the last reach the session through a ChannelRig; the last wires a RecorderControl to a
// messenger itself, because it is about threads. Within a test a rig may serve several cases in a
// row, and then each recording has to be stopped before the next start.
class TestRecorderChannel : public QObject
{
    Q_OBJECT
private slots:
    // Sets up the fake screen and devices for each row, probes once and compares the complete
    // reply map. QVERIFY2 leaves the function on a failure, so the rows after a failing one do not
    // run.
    void probeReportsScreenAndDevices()
    {
        struct Case
        {
            const char *name;
            ScreenRect screen;
            std::string refusal;
            // This result and the endpoint below it are what the fake answers for the capture
            // device; the next pair does the same for the playback device.
            Hresult mic;
            AudioEndpoint micEndpoint;
            Hresult render;
            AudioEndpoint renderEndpoint;
            // The whole reply, not a selection: a key missing from this map must be missing from
            // the answer as well.
            EncodableMap expected;
        };
        const Hresult serviceDown = kAudioServiceNotRunning;
        // The rows separate absence from failure. kNotFound leaves out the name and adds no error,
        // while another failing code adds an error text: kAccessDenied for the microphone gives
        // "mic lookup hr=0x80070005". A device found without a name gets a default name instead of
        // a blank one.
        const Case cases[] = {
            {"both devices",
             {0, 0, 1366, 768},
             "",
             kOk,
             {"m", "Desk Microphone"},
             kOk,
             {"s", "Desk Speakers"},
             {{"screenAvailable", true},
              {"screenWidth", 1366},
              {"screenHeight", 768},
              {"micName", "Desk Microphone"},
              {"systemAudioAvailable", true},
              {"systemAudioName", "Desk Speakers"}}},
            {"nameless devices",
             {0, 0, 1920, 1080},
             "",
             kOk,
             {"m", ""},
             kOk,
             {"s", ""},
             {{"screenAvailable", true},
              {"screenWidth", 1920},
              {"screenHeight", 1080},
              {"micName", "Default microphone"},
              {"systemAudioAvailable", true},
              {"systemAudioName", "Default speakers"}}},
            {"no devices",
             {0, 0, 1366, 768},
             "",
             kNotFound,
             {},
             kNotFound,
             {},
             {{"screenAvailable", true},
              {"screenWidth", 1366},
              {"screenHeight", 768},
              {"systemAudioAvailable", false}}},
            {"no playback device",
             {0, 0, 1366, 768},
             "",
             kOk,
             {"m", "Mic"},
             kNotFound,
             {},
             {{"screenAvailable", true},
              {"screenWidth", 1366},
              {"screenHeight", 768},
              {"micName", "Mic"},
              {"systemAudioAvailable", false}}},
            {"audio service down",
             {0, 0, 1366, 768},
             "",
             serviceDown,
             {},
             serviceDown,
             {},
             {{"screenAvailable", true},
              {"screenWidth", 1366},
              {"screenHeight", 768},
              {"micError", "mic lookup hr=0x88890010"},
              {"systemAudioAvailable", false},
              {"systemAudioError", "render lookup hr=0x88890010"}}},
            {"microphone refused",
             {0, 0, 1366, 768},
             "",
             kAccessDenied,
             {},
             kOk,
             {"s", "Out"},
             {{"screenAvailable", true},
              {"screenWidth", 1366},
              {"screenHeight", 768},
              {"micError", "mic lookup hr=0x80070005"},
              {"systemAudioAvailable", true},
              {"systemAudioName", "Out"}}},
            {"odd screen is not rounded",
             {0, 0, 1365, 767},
             "",
             kNotFound,
             {},
             kNotFound,
             {},
             {{"screenAvailable", true},
              {"screenWidth", 1365},
              {"screenHeight", 767},
              {"systemAudioAvailable", false}}},
            {"one pixel screen",
             {0, 0, 1, 1},
             "",
             kNotFound,
             {},
             kNotFound,
             {},
             {{"screenAvailable", true},
              {"screenWidth", 1},
              {"screenHeight", 1},
              {"systemAudioAvailable", false}}},
            {"no screen",
             {0, 0, 0, 0},
             "",
             kNotFound,
             {},
             kNotFound,
             {},
             {{"screenAvailable", false},
              {"screenWidth", 0},
              {"screenHeight", 0},
              {"systemAudioAvailable", false}}},
            // A screen the backend refuses (a desktop whose windows a grab cannot see): not available,
            // and the sentence that says why.
            {"refused screen",
             {0, 0, 1366, 768},
             "this desktop cannot be grabbed",
             kNotFound,
             {},
             kNotFound,
             {},
             {{"screenAvailable", false},
              {"screenWidth", 1366},
              {"screenHeight", 768},
              {"screenError", "this desktop cannot be grabbed"},
              {"systemAudioAvailable", false}}},
        };
        // The rig is rebuilt for each row and set up before the probe, so no screen or device
        // setting from an earlier row can leak into the answer.
        for (const Case &c : cases) {
            FakeRig rig;
            rig.screen.setScreen(c.screen);
            rig.screen.setRefusal(c.refusal);
            rig.devices.set(AudioFlow::Capture, c.mic, c.micEndpoint);
            rig.devices.set(AudioFlow::Render, c.render, c.renderEndpoint);
            ChannelRig channel(*rig.session);
            // The probe takes no arguments; passing a string checks that stray ones do not make it
            // fail.
            const MethodOutcome outcome = channel.call("probe", EncodableValue("ignored"));
            QVERIFY2(outcome.isSuccess(), c.name);
            // Points into outcome, so it is usable only while outcome lives. It is null if the
            // reply is not a map, which the next check catches before the pointer is followed.
            const auto *map = outcome.value.getIf<EncodableMap>();
            QVERIFY2(map, c.name);
            QVERIFY2(*map == c.expected,
                     (std::string(c.name) + ": got " + DescribeMap(*map) + " want " + DescribeMap(c.expected))
                         .c_str());
        }
    }

    // Every unusable argument must end in the same error code and message, whether the arguments
    // are no map at all, the path is absent or empty, or it has the wrong kind.
    void startWithoutUsablePathIsRefused()
    {
        // The list row holds a string that would do as a path, to show that it is not unpacked.
        // The number and bool rows show that a path of another kind is not converted to text.
        const std::pair<const char *, EncodableValue> cases[] = {
            {"no arguments", EncodableValue()},
            {"a number", EncodableValue(7)},
            {"a list", EncodableValue(EncodableList{EncodableValue("/tmp/a.mp4")})},
            {"no path entry", EncodableValue(EncodableMap{{"systemAudio", true}})},
            {"empty path", EncodableValue(EncodableMap{{"path", ""}})},
            {"path as number", EncodableValue(EncodableMap{{"path", 12}})},
            {"path as bool", EncodableValue(EncodableMap{{"path", true}})},
            {"path as null", EncodableValue(EncodableMap{{"path", EncodableValue()}})},
        };
        // One rig serves all the rows, so the checks after the loop cover every refused start
        // together.
        FakeRig rig;
        ChannelRig channel(*rig.session);
        for (const auto &[name, args] : cases) {
            const MethodOutcome outcome = channel.call("start", args);
            QVERIFY2(outcome.isError(), name);
            QCOMPARE(outcome.code, std::string("start_failed"));
            // The message is optional; the placeholder lets a missing one fail as a readable
            // comparison.
            QCOMPARE(outcome.message.value_or("<null>"), std::string("no output path given"));
            QVERIFY(outcome.details.isNull());
        }
        QVERIFY(!rig.session->recording());
        QVERIFY(rig.sinks.record().calls.empty()); // nothing else happened
        QCOMPARE(rig.screen.grabs(), 0);
    }

    // Only a real bool true turns computer audio on. The string "true" and the number 1 count as
    // false, and the start still succeeds with them.
    void systemAudioIsTrueOnlyAsBoolean()
    {
        const std::pair<EncodableValue, bool> cases[] = {
            {EncodableValue(), false},      {EncodableValue("true"), false}, {EncodableValue(1), false},
            {EncodableValue(false), false}, {EncodableValue(true), true},
        };
        // The second argument is the one startMapReportsAudio varies as withAudio. Audio is needed
        // here because the flag is read back from the rig's audio fake.
        FakeRig rig(false, true);
        ChannelRig channel(*rig.session);
        QTemporaryDir dir;
        for (const auto &[value, expected] : cases) {
            EncodableMap args{{"path", (dir.path() + "/rec.mp4").toStdString()}};
            // The null row stands for an entry left out altogether; a null sent under the key is
            // not what it tests.
            if (!value.isNull())
                args["systemAudio"] = value;
            QVERIFY(channel.call("start", args).isSuccess());
            QCOMPARE(rig.audio.lastSystemAudio(), expected);
            // The session is shared by the rows, so without this stop the next start would be
            // refused as already recording.
            QVERIFY(channel.call("stop").isSuccess());
        }
    }

    // Feeds a prepared audio result into the start and checks how it shows up in the reply. Failed
    // audio does not fail the start: the recording runs without sound and the reply carries the
    // reason.
    void startMapReportsAudio()
    {
        struct Case
        {
            const char *name;
            bool withAudio;
            AudioSetup setup;
            EncodableMap expected;
        };
        // In the setup, the first field comes back as audio, the third as micError and the fourth
        // as systemAudioError, the two texts only when filled. The last row shows that sound and
        // an error can go together: audio is true although the microphone could not be mixed in.
        const Case cases[] = {
            {"video only", false, {}, {{"audio", false}}},
            {"microphone", true, {true, 0, "", ""}, {{"audio", true}}},
            {"microphone failed",
             true,
             {false, 0, "mic open hr=0x80070005", ""},
             {{"audio", false}, {"micError", "mic open hr=0x80070005"}}},
            {"computer audio failed",
             true,
             {false, 0, "", "render lookup hr=0x88890010"},
             {{"audio", false}, {"systemAudioError", "render lookup hr=0x88890010"}}},
            {"mix without microphone",
             true,
             {true, 0, "mic mix unavailable: start hr=0x80004005", ""},
             {{"audio", true}, {"micError", "mic mix unavailable: start hr=0x80004005"}}},
        };
        QTemporaryDir dir;
        for (const Case &c : cases) {
            // Whether the rig has audio is fixed when it is constructed, so each row needs a new
            // one.
            FakeRig rig(false, c.withAudio);
            rig.audio.setResult(c.setup);
            ChannelRig channel(*rig.session);
            const MethodOutcome started =
                channel.call("start", EncodableMap{{"path", (dir.path() + "/a.mp4").toStdString()}});
            QVERIFY2(started.isSuccess(), c.name);
            QVERIFY2(started.value == EncodableValue(c.expected),
                     (std::string(c.name) + ": " + Describe(started.value)).c_str());
            const MethodOutcome stopped = channel.call("stop");
            QVERIFY2(stopped.isSuccess(), c.name);
            // The stop must agree with what the start promised. Every row has an audio entry,
            // which at() relies on, since it throws for a missing key.
            QCOMPARE(*stopped.value.find("hadAudio"), EncodableValue(c.expected.at("audio")));
        }
    }

    void secondStartIsRefusedAndRecordingGoesOn()
    {
        FakeRig rig;
        ChannelRig channel(*rig.session);
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/one.mp4").toStdString();
        QVERIFY(channel.call("start", EncodableMap{{"path", path}}).isSuccess());
        // Waits for accepted samples, so that the second start meets a recording that is really
        // writing and not one still being set up.
        QTRY_VERIFY(rig.sinks.record().acceptedCount >= 3);

        const MethodOutcome again =
            channel.call("start", EncodableMap{{"path", (dir.path() + "/two.mp4").toStdString()}});
        QVERIFY(again.isError());
        QCOMPARE(again.code, std::string("already_recording"));
        QVERIFY(!again.message.has_value()); // an empty message travels as null
        QVERIFY(rig.session->recording());
        // Still one created path: the refused start must not have opened its own file.
        QCOMPARE(rig.sinks.record().createdPaths.size(), size_t(1));

        // The probe works during a recording, and the running recording keeps going.
        QVERIFY(channel.call("probe").isSuccess());
        // Read after the probe has answered, so the growth awaited next can only come from samples
        // accepted after it.
        const int64_t before = rig.sinks.record().acceptedCount;
        QTRY_VERIFY(rig.sinks.record().acceptedCount > before);

        const MethodOutcome stopped = channel.call("stop");
        QVERIFY(stopped.isSuccess());
        // The stop must name the first file, not the one from the refused start.
        QCOMPARE(stopped.value.find("path")->as<std::string>(), path);
    }

    // Covers both ways of having nothing to stop: a session that never recorded, and one whose
    // recording has already been stopped.
    void stopWithoutRecordingIsRefused()
    {
        FakeRig rig;
        ChannelRig channel(*rig.session);
        MethodOutcome outcome = channel.call("stop");
        QVERIFY(outcome.isError());
        QCOMPARE(outcome.code, std::string("not_recording"));
        QVERIFY(!outcome.message.has_value());

        QTemporaryDir dir;
        QVERIFY(
            channel.call("start", EncodableMap{{"path", (dir.path() + "/r.mp4").toStdString()}}).isSuccess());
        QVERIFY(channel.call("stop").isSuccess());
        outcome = channel.call("stop");
        QVERIFY(outcome.isError());
        QCOMPARE(outcome.code, std::string("not_recording"));
        QVERIFY(!outcome.message.has_value());
    }

    // Names are matched character for character: other case, a trailing space or newline, an empty
    // name and an unknown word must all be answered as not implemented.
    void methodNamesAreExact()
    {
        FakeRig rig;
        ChannelRig channel(*rig.session);
        for (const char *name : {"Probe", "PROBE", "Start", "stop ", "", "pause", "probe\n"}) {
            // A usable path goes along on purpose. If "Start" were taken for start, the call would
            // get past the path check and leave traces in the sink record.
            const MethodOutcome outcome =
                channel.call(name, EncodableMap{{"path", "/tmp/not-created-by-this-test.mp4"}});
            QVERIFY2(outcome.isMissingPlugin(), name);
        }
        QVERIFY(rig.sinks.record().calls.empty());
        // A misspelt probe that ran anyway would show here, as the probe looks up the devices.
        QCOMPARE(rig.devices.lookups(), 0);
    }

    // Checks each entry of the stop reply for value and integer width, then ties the numbers to
    // what the fake sink accepted.
    void stopMapHasItsKindsAndEvenSize()
    {
        FakeRig rig;
        // Odd on both sides: the recording drops to 1364 x 766, while the probe reports such a
        // screen unrounded.
        rig.screen.setScreen({0, 0, 1365, 767});
        // The sink reports this as the file size, and it must come back unchanged as bytes.
        rig.sinks.setScript(Script([](fake::SinkScript &s) { s.fileBytes = 4321; }));
        ChannelRig channel(*rig.session);
        QTemporaryDir dir;
        const std::string path = (dir.path() + "/rec.mp4").toStdString();
        QVERIFY(channel.call("start", EncodableMap{{"path", path}}).isSuccess());
        QTRY_VERIFY(rig.sinks.record().acceptedCount >= 2);
        const MethodOutcome stopped = channel.call("stop");
        QVERIFY(stopped.isSuccess());
        const EncodableValue &map = stopped.value;
        QCOMPARE(*map.find("path"), EncodableValue(path));
        QCOMPARE(*map.find("width"), EncodableValue(int32_t(1364)));
        QCOMPARE(*map.find("height"), EncodableValue(int32_t(766)));
        QCOMPARE(*map.find("bytes"), EncodableValue(int64_t(4321)));
        QCOMPARE(*map.find("hadAudio"), EncodableValue(false));
        QVERIFY(map.find("durationMs")->is<int64_t>());
        QVERIFY(map.find("frames")->is<int64_t>());
        QCOMPARE(*map.find("droppedFrames"), EncodableValue(int64_t(0)));
        // Eight entries are checked above, so an additional one in the reply fails here.
        QCOMPARE(map.getIf<EncodableMap>()->size(), size_t(8));

        // Taken after the stop was answered, so it holds the finished recording. It is a named
        // local because last refers into it.
        const auto record = rig.sinks.record();
        QCOMPARE(map.find("frames")->as<int64_t>(), record.acceptedCount);
        const fake::WrittenSample &last = record.accepted.back();
        // The duration runs to the end of the last frame: its start plus one frame interval. Times
        // are in units of 100 ns, so dividing by 10,000 gives milliseconds and drops the rest: a
        // sum of 10,666,666 becomes 1066.
        QCOMPARE(map.find("durationMs")->as<int64_t>(), (last.timeHns + kFrameIntervalHns) / 10'000);
        QCOMPARE(rig.screen.openedRect().width, 1364);
        QCOMPARE(rig.screen.openedRect().height, 766);
        // Four bytes per pixel with no padding between rows: 1364 x 766 x 4 is 4,179,296 bytes.
        // The cast comes first so that the product is computed as size_t.
        QCOMPARE(last.size, size_t(1364) * 766 * 4);
    }

    void callsRunOffTheCallersThreadInOrder()
    {
        // The screen takes 400 ms to open. Through the control thread the caller's event loop goes on
        // meanwhile (a 10 ms timer keeps ticking), and a stop sent right behind the start is answered
        // after it, on the same thread.
        FakeRig rig;
        // Set on the thread that opens the screen and read by the timer on this one, hence atomic.
        // The plain opener is written before this flag is set, and is read only once both answers
        // are in.
        std::atomic<bool> opening{false};
        std::thread::id opener;
        rig.screen.setOpenHook([&] {
            opener = std::this_thread::get_id();
            opening = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        });
        // Declared before the messenger and the channels, so it is destroyed after them; the
        // handler below keeps a reference to it.
        RecorderControl control(*rig.session);
        engine::Messenger messenger;
        // Two ends on one messenger under the same name: host answers the calls as the recorder
        // does, caller plays the UI.
        engine::MethodChannel host(&messenger, "quarn_desktop/recorder");
        engine::MethodChannel caller(&messenger, "quarn_desktop/recorder");
        // The handler only passes the call on and returns. Ownership of the result moves along
        // with it, so the answer can be given later.
        host.setMethodCallHandler(
            [&](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
                control.post(call, std::move(result));
            });
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longestGap = 0;
        QTimer ticker;
        // Before the screen starts opening, a tick only restarts the clock. From then on each tick
        // also records the time since the previous one; the flag is never cleared, so the wait for
        // the stop is measured too.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (opening)
                longestGap = std::max(longestGap, sinceTick.restart());
            else
                sinceTick.restart();
        });
        ticker.start(10);
        std::vector<std::string> order;
        QTemporaryDir dir;
        // Both calls are sent without waiting in between, so the stop is already on its way while
        // the screen is still opening.
        caller.invokeMethod("start", EncodableMap{{"path", (dir.path() + "/r.mp4").toStdString()}},
                            [&](MethodOutcome o) { order.push_back(o.isSuccess() ? "started" : o.code); });
        caller.invokeMethod("stop", {},
                            [&](MethodOutcome o) { order.push_back(o.isSuccess() ? "stopped" : o.code); });
        // This wait runs the event loop, without which neither the ticks nor the answers would
        // arrive. It must come before the checks on order, opener and longestGap.
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), size_t(2), 10000);
        QCOMPARE(order, (std::vector<std::string>{"started", "stopped"}));
        QVERIFY(opener != std::this_thread::get_id());
        // The 400 ms open did not hold the caller's loop (ticks every 10 ms; a generous bound for a busy
        // machine, far below the 400 ms it would be if the call ran on this thread).
        QVERIFY2(longestGap < 250, std::to_string(longestGap).c_str());
        control.finish();
        QVERIFY(!rig.session->recording());
    }
};

// Runs on a QCoreApplication: the tests need an event loop for timers and waits, but no display.
QTEST_GUILESS_MAIN(TestRecorderChannel)
#include "test_recorder_channel.moc"
