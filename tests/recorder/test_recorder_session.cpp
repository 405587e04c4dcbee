// The capture session's start and stop: the failure table with the state each failure leaves, the
// audio hook, and the stop at the end of the process.
#include "fake_rig.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace zorva::recorder;
using namespace zorva::recorder::test;
using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;
using zorva::engine::MethodOutcome;

// Checks a recording session from start to stop against fakes for the screen, sound, writer, media
// runtime, threads and clock. A test arranges the fakes, starts a recording through a channel call
// or directly on the session, stops it, and compares the reply with what the fakes recorded.
// Frames are produced while the test goes on, so a test that depends on them waits with
// QTRY_VERIFY before it stops. The sink's record is copied after the stop, when the order of
// writer calls can be compared. Several tests then start again on the same session, to show that
// nothing of the first recording stays behind.
class TestRecorderSession : public QObject
{
    Q_OBJECT
private:
    // QTemporaryDir deletes its folder when destroyed, so the recordings go away with the test
    // object. The tests share this folder and keep apart by file name.
    QTemporaryDir m_dir;
    std::string path(const char *name) const { return (m_dir.path() + "/" + name).toStdString(); }

private slots:
    // Each row breaks one step of the start, checks the error and the idle state, then repairs the
    // fakes and records on the same session. The second half matters as much as the first: a
    // leftover writer, thread or runtime start would show there.
    void failedStartLeavesNothingRunning()
    {
        struct Case
        {
            const char *name;
            // Runs on a fresh rig before the start call, so the fault is in place when the session
            // first asks for the screen.
            std::function<void(FakeRig &)> arrange;
            const char *code;
            const char *message; // nullptr: the message travels as null
            // Whether the start got as far as asking for a writer. The attempt counts even when it
            // is refused, as in the missing folder row; the screen and media runtime rows fail
            // before it.
            bool createTried;
        };
        const Case cases[] = {
            {"one pixel screen",
             [](FakeRig &r) {
                 r.screen.setScreen({0, 0, 1, 1});
             },
             "no_screen", "GetSystemMetrics reported no primary display", false},
            {"no screen",
             [](FakeRig &r) {
                 r.screen.setScreen({0, 0, 0, 0});
             },
             "no_screen", "GetSystemMetrics reported no primary display", false},
            {"one pixel high",
             [](FakeRig &r) {
                 // One bad side is enough. Sizes are rounded down to even numbers, so a height of
                 // 1 becomes 0 and leaves no picture, however wide the screen is.
                 r.screen.setScreen({0, 0, 1366, 1});
             },
             "no_screen", "GetSystemMetrics reported no primary display", false},
            {"a screen refused by its backend",
             [](FakeRig &r) { r.screen.setRefusal("this desktop cannot be grabbed"); }, "no_screen",
             "this desktop cannot be grabbed", false},
            // Refused at the start, not after minutes of a recording without frames.
            {"a screen that cannot be grabbed", [](FakeRig &r) { r.screen.setOpenStatus(kInvalidMediaType); },
             "no_screen", "screen capture hr=0xc00d36b4", false},
            // A backend's own sentence says why instead of the number (a cancelled screen picker).
            {"a screen the user did not share",
             [](FakeRig &r) {
                 r.screen.setOpenStatus(kAccessDenied);
                 r.screen.setOpenFailure("screen sharing was cancelled");
             },
             "no_screen", "screen sharing was cancelled", false},
            {"media runtime refuses", [](FakeRig &r) { r.runtime.setStartupStatus(kNotImplemented); },
             "encoder_missing", "MFStartup hr=0x80004001", false},
            {"missing folder",
             [](FakeRig &r) {
                 r.sinks.setScript(Script([](fake::SinkScript &s) { s.create = kPathNotFound; }));
             },
             "sink_failed", "create hr=0x80070003", true},
            {"no H.264 encoder",
             [](FakeRig &r) {
                 r.sinks.setScript(Script([](fake::SinkScript &s) { s.addVideoStream = kCodecNotFound; }));
             },
             "encoder_missing", "H264 hr=0xc00d5212", true},
            {"video input refused",
             [](FakeRig &r) {
                 // Same code and same H264 prefix as a missing encoder; the status in the message
                 // is what tells the two steps apart.
                 r.sinks.setScript(Script([](fake::SinkScript &s) { s.setVideoInput = kInvalidMediaType; }));
             },
             "encoder_missing", "H264 hr=0xc00d36b4", true},
            {"begin refused",
             [](FakeRig &r) {
                 r.sinks.setScript(Script([](fake::SinkScript &s) { s.begin = kAccessDenied; }));
             },
             "sink_failed", "begin hr=0x80070005", true},
            {"screen thread refused", [](FakeRig &r) { r.threads.refuseLaunch(0, kOutOfMemory); },
             "start_failed", "screen thread hr=0x8007000e", true},
            {"audio thread refused",
             [](FakeRig &r) {
                 // The sound setup has to succeed here, or the start would have no audio thread to
                 // launch. Launch 0 is the screen thread and launch 1 the audio thread, so this
                 // row fails with the screen thread already launched, and the start has to end
                 // that thread too.
                 r.audio.setResult({true, 0, "", ""});
                 r.threads.refuseLaunch(1, kOutOfMemory);
             },
             "start_failed", "audio thread hr=0x8007000e", true},
        };
        for (const Case &c : cases) {
            // A new rig for each row keeps one row's fault out of the next. A failed check returns
            // from the whole test function, which is why the checks carry the row's name.
            FakeRig rig(true, true);
            c.arrange(rig);
            ChannelRig channel(*rig.session);
            const MethodOutcome outcome = channel.call("start", EncodableMap{{"path", path("f.mp4")}});
            QVERIFY2(outcome.isError(), c.name);
            QVERIFY2(outcome.code == c.code, (std::string(c.name) + ": " + outcome.code).c_str());
            // A null expectation becomes nullopt, which is not equal to an empty string: a message
            // left out and a blank one are different replies.
            QVERIFY2(outcome.message == (c.message ? std::optional<std::string>(c.message) : std::nullopt),
                     (std::string(c.name) + ": " + outcome.message.value_or("<null>")).c_str());

            // Idle: nothing running, no writer, the runtime shut down as often as it was started.
            QVERIFY2(!rig.session->recording(), c.name);
            QCOMPARE(rig.sinks.alive(), 0);
            QCOMPARE(!rig.sinks.record().createdPaths.empty(), c.createTried);
            // A failed start destroys its writer without finalising it, even when the writer had
            // been fully configured.
            QCOMPARE(rig.sinks.record().finalized, 0);
            QCOMPARE(rig.runtime.shutdowns(), rig.runtime.startups());
            QCOMPARE(rig.audio.runs(), 0);
            // Checked for this row alone: when the audio thread is the one refused, the screen
            // thread was launched before it and may already have grabbed.
            if (std::string(c.name) == "screen thread refused")
                QCOMPARE(rig.screen.grabs(), 0);
            // Release may be called more often than setup, so this is a lower bound. Rows that
            // fail before the sound is set up have nothing to release.
            if (rig.audio.setups() > 0)
                QVERIFY2(rig.audio.releases() >= rig.audio.setups(), c.name);
            QVERIFY2(!rig.session->audioActive(), c.name);
            QCOMPARE(channel.call("stop").code, std::string("not_recording"));

            // A new start works at once, with no stop in between.
            rig.screen.setScreen({0, 0, 1366, 768});
            // Every fault that a row can arrange is undone here, whichever row is running, so a
            // new kind of fault in the table needs its own reset in this block.
            rig.screen.setRefusal("");
            rig.screen.setOpenStatus(kOk);
            rig.screen.setOpenFailure("");
            rig.runtime.setStartupStatus(kOk);
            rig.sinks.setScript({});
            // Launches are numbered from 0, so index -1 matches none and both threads may start
            // again.
            rig.threads.refuseLaunch(-1, kOk);
            rig.audio.setResult({});
            QVERIFY2(channel.call("start", EncodableMap{{"path", path("g.mp4")}}).isSuccess(), c.name);
            // Without this wait the stop could come before the first frame, and the check for at
            // least one frame below would depend on thread timing.
            QTRY_VERIFY(rig.sinks.record().acceptedCount >= 1);
            const MethodOutcome stopped = channel.call("stop");
            QVERIFY2(stopped.isSuccess(), c.name);
            QVERIFY(stopped.value.find("frames")->as<int64_t>() >= 1);
            QCOMPARE(rig.sinks.alive(), 0);
            QCOMPARE(rig.runtime.shutdowns(), rig.runtime.startups());
        }
    }

    // Runs whole recordings for several screen sizes and compares the stream formats, the grabbed
    // area, the reply and the order of writer calls. It calls the session directly, so the status
    // itself is checked as well.
    void configurationFollowsTheScreen()
    {
        const struct
        {
            ScreenRect screen;
            // The expected size after rounding each side down to even: 1365 x 767 gives 1364 x
            // 766, and 3 x 3 gives 2 x 2.
            int32_t width, height;
            // The expected values follow width * height * 15 / 8 on the even size, held between
            // 1,500,000 and 10,000,000. 1366 x 768 gives 1,967,040; 1024 x 768 would give
            // 1,474,560 and is raised to the minimum; 3840 x 2160 would give 15,552,000 and is cut
            // to the maximum.
            int64_t bitrate;
        } cases[] = {
            {{0, 0, 1366, 768}, 1366, 768, 1'967'040},    {{0, 0, 1365, 767}, 1364, 766, 1'959'045},
            {{0, 0, 1920, 1080}, 1920, 1080, 3'888'000},  {{0, 0, 1024, 768}, 1024, 768, 1'500'000},
            {{0, 0, 3840, 2160}, 3840, 2160, 10'000'000}, {{100, 50, 3, 3}, 2, 2, 1'500'000},
        };
        for (const auto &c : cases) {
            FakeRig rig;
            rig.screen.setScreen(c.screen);
            std::string code, message;
            QCOMPARE(rig.session->StartRecording(path("c.mp4"), false, &code, &message), kOk);
            QTRY_VERIFY(rig.sinks.record().acceptedCount >= 1);
            EncodableMap reply;
            QCOMPARE(rig.session->StopRecording(&code, &message, &reply), kOk);
            const fake::SinkRecord record = rig.sinks.record();
            QCOMPARE(record.videoStreams.size(), size_t(1));
            const VideoStreamFormat &out = record.videoStreams[0];
            QCOMPARE(out.width, c.width);
            QCOMPARE(out.height, c.height);
            QCOMPARE(out.frameRateNum, 15);
            QCOMPARE(out.frameRateDen, 1);
            QCOMPARE(out.bitrate, c.bitrate);
            // Input and output have the same size, so the writer is never asked to scale; the grab
            // below has to deliver exactly this width.
            QCOMPARE(record.videoInputs[0].width, c.width);
            QCOMPARE(record.videoInputs[0].height, c.height);
            // The grab covers the even size at the primary screen's origin.
            QCOMPARE(rig.screen.openedRect().x, c.screen.x);
            QCOMPARE(rig.screen.openedRect().y, c.screen.y);
            QCOMPARE(rig.screen.openedRect().width, c.width);
            QCOMPARE(reply.at("width"), EncodableValue(c.width));
            QCOMPARE(reply.at("height"), EncodableValue(c.height));
            // Configuration happens before writing begins; finalising after the last write.
            std::vector<std::string> calls = record.calls;
            // The number of writes depends on timing, so they are removed before the lists are
            // compared. What remains must match exactly: a repeated, missing or misplaced call
            // fails the test.
            std::erase(calls, std::string("write")); // as many frames as the stop let through
            const std::vector<std::string> expected{"create",       "addVideoStream", "setVideoInput",
                                                    "beginWriting", "finalize",       "destroy"};
            QCOMPARE(calls, expected);
        }
    }

    void aStreamGivesTheSizeAndSaysWhyItEnded()
    {
        // A stream's size is known once it runs: the recording takes it (even), not the probe's.
        FakeRig rig;
        rig.screen.setScreen({0, 0, 1366, 768});
        // Differs from the screen set above on purpose, and is odd on both sides: 1280 x 720 in
        // the results can only come from this size, rounded down.
        rig.screen.setStreamSize({0, 0, 1281, 721});
        rig.screen.setLostReason("screen sharing ended by the desktop hr=0x8007048f");
        // Grab indexes start at 0, so grabs 0, 1 and 2 succeed and the fourth reports the loss.
        // That gives the three frames expected below.
        rig.screen.setGrabStatus([](int index) { return index >= 3 ? kScreenLost : kOk; });
        ChannelRig channel(*rig.session);
        QVERIFY(channel.call("start", EncodableMap{{"path", path("stream.mp4")}}).isSuccess());
        // A grab is counted before its picture reaches the writer, so both counts are awaited. The
        // lost grab does not add to grabs(), which stays at 3.
        QTRY_VERIFY(rig.screen.grabs() == 3 && rig.sinks.record().writeCalls == 3);
        const MethodOutcome stopped = channel.call("stop");
        QVERIFY(stopped.isSuccess());
        const fake::SinkRecord record = rig.sinks.record();
        QCOMPARE(record.videoStreams[0].width, 1280);
        QCOMPARE(record.videoStreams[0].height, 720);
        QCOMPARE(record.videoInputs[0].width, 1280);
        QCOMPARE(*stopped.value.find("width"), EncodableValue(int32_t(1280)));
        QCOMPARE(*stopped.value.find("height"), EncodableValue(int32_t(720)));
        // The desktop ended the sharing: the file is finalised, and the reply says so in words.
        QCOMPARE(*stopped.value.find("frames"), EncodableValue(int64_t(3)));
        QCOMPARE(*stopped.value.find("videoError"),
                 EncodableValue("screen sharing ended by the desktop hr=0x8007048f"));
        QCOMPARE(record.finalized, 1);

        // A stream of one pixel has nothing to record.
        FakeRig tiny;
        // The width of 1 rounds to 0. The size comes from the opened stream here, yet the refusal
        // has the same code as a screen that is too small from the beginning.
        tiny.screen.setStreamSize({0, 0, 1, 720});
        ChannelRig tinyChannel(*tiny.session);
        const MethodOutcome refused = tinyChannel.call("start", EncodableMap{{"path", path("tiny.mp4")}});
        QCOMPARE(refused.code, std::string("no_screen"));
        QCOMPARE(tiny.sinks.alive(), 0);
    }

    // A stop that fails must still end the recording. Each row checks the error and its details,
    // then that the writer is gone, the runtime is shut down and the same session can record
    // again.
    void failedStopNamesThePartialFile()
    {
        struct Case
        {
            const char *name;
            fake::SinkScript script;
            bool removeFolder;
            const char *message;
            // Left empty when no size can be read; the details must then have no bytes entry at
            // all, rather than a 0.
            std::optional<int64_t> bytes; // in the details, when the file can be read
        };
        const auto script = [](Hresult finalize, int64_t fileBytes) {
            return Script([=](fake::SinkScript &s) {
                s.finalize = finalize;
                s.fileBytes = fileBytes;
            });
        };
        const Case cases[] = {
            // A full disk: what was written up to it stays, and the user is told where.
            {"finalize fails", script(kDiskFull, 20'000), false, "finalize hr=0x80070070", 20'000},
            // Finalised, yet no file: its folder went away during the recording. Never a success with
            // a file of 0 bytes.
            {"the file is gone", script(kOk, 0), true, "file hr=0x80070003", std::nullopt},
        };
        for (const Case &c : cases) {
            FakeRig rig(true, false);
            rig.sinks.setScript(c.script);
            ChannelRig channel(*rig.session);
            // Each row records into a folder of its own, because one row deletes it. The shared
            // folder has to survive for the recording that follows.
            QTemporaryDir dir;
            const std::string file = (dir.path() + "/rec.mp4").toStdString();
            QVERIFY(channel.call("start", EncodableMap{{"path", file}}).isSuccess());
            // Removed only after a successful start: the writer was created while the folder
            // existed, so the failure belongs to the stop and not to the start.
            if (c.removeFolder)
                QVERIFY(dir.remove());
            const MethodOutcome stopped = channel.call("stop");
            QVERIFY2(stopped.isError(), c.name);
            QCOMPARE(stopped.code, std::string("stop_failed"));
            QVERIFY2(stopped.message == std::optional<std::string>(c.message),
                     (std::string(c.name) + ": " + stopped.message.value_or("<null>")).c_str());
            // The whole map is compared, so an unexpected extra entry fails as well as a missing
            // one.
            EncodableMap details{{"path", file}};
            if (c.bytes)
                details["bytes"] = *c.bytes;
            QVERIFY2(stopped.details == EncodableValue(details), c.name);
            // Idle and released either way; a new recording works.
            QVERIFY(!rig.session->recording());
            QCOMPARE(rig.sinks.alive(), 0);
            QCOMPARE(rig.runtime.shutdowns(), 1);
            QCOMPARE(channel.call("stop").code, std::string("not_recording"));
            rig.sinks.setScript({});
            QVERIFY(channel.call("start", EncodableMap{{"path", path("again.mp4")}}).isSuccess());
            // Stopped without waiting for a frame, so no frame count is checked, only that the
            // reply carries the dropped frames.
            const MethodOutcome again = channel.call("stop");
            QVERIFY(again.isSuccess());
            QVERIFY(again.value.find("droppedFrames") != nullptr);
        }
    }

    void theFirstFrameIsThereWhenTheClockStarts()
    {
        // Opening the screen takes 300 ms; it happens before the recording's clock starts, so the
        // first frame is stamped at once, not 300 ms after the sound began.
        FakeRig rig(false, true);
        rig.audio.setResult({true, 0, "", ""});
        // Moves the shared manual clock while the screen is being opened. If the recording's start
        // time were taken before that, the first video stamp would already hold these 300 ms.
        rig.screen.setOpenHook([&] { rig.clock.advance(300 * kHnsPerMs); });
        ChannelRig channel(*rig.session);
        QVERIFY(channel.call("start", EncodableMap{{"path", path("first.mp4")}}).isSuccess());
        QTRY_VERIFY(rig.sinks.record().acceptedCount >= 4);
        QVERIFY(channel.call("stop").isSuccess());
        const fake::SinkRecord record = rig.sinks.record();
        const auto firstVideo = std::find_if(record.accepted.begin(), record.accepted.end(),
                                             [](const fake::WrittenSample &w) { return w.stream == 0; });
        QVERIFY(firstVideo != record.accepted.end());
        // The audio thread moves this clock too, 10 ms after each block, and may get several turns
        // before the screen thread gets its first: that time is not the screen's.
        const int64_t audioBefore = std::count_if(record.accepted.begin(), firstVideo,
                                                  [](const fake::WrittenSample &w) { return w.stream != 0; });
        // Allows 10 ms for each audio block accepted before the first frame, plus one more block
        // whose turn may overlap the frame. With two blocks before it, (2 + 1) * 10 = 30 ms are
        // taken off the stamp.
        const int64_t audioMoved = (audioBefore + 1) * 10 * kHnsPerMs;
        // One frame interval is about 66.7 ms. A stamp that included the opening would still be
        // some 300 ms after the audio's share is taken off, far over this limit.
        QVERIFY2(
            firstVideo->timeHns - audioMoved < kFrameIntervalHns,
            (std::to_string(firstVideo->timeHns) + " after " + std::to_string(audioBefore) + " audio blocks")
                .c_str());
    }

    void stopSaysWhenPictureAndSoundEnded()
    {
        // The screen goes away at the sixth grab; the audio path ends its sound at 1.25 s.
        class EndingAudio final : public AudioPath
        {
        public:
            AudioSetup setup(SinkWriter &writer, bool) override
            {
                AudioSetup result{true, 0, "", ""};
                // The writer fills in the stream index, which the next call and the returned setup
                // both use, so the stream has to be added first.
                writer.addAudioStream({}, &result.streamIndex);
                writer.setAudioInput(result.streamIndex, {});
                return result;
            }
            void run(const AudioThreadContext &c) override
            {
                // Counted in units of 100 ns: 12,500,000 / 10,000 gives the 1250 ms expected in
                // the reply.
                c.outcome->endedAtHns = 12'500'000;
                c.outcome->error = "mic read hr=0x88890010";
            }
            void release() override {}
        } audio;
        // Declared after the audio path, so it is destroyed first: the rig is given a plain
        // pointer to that object, which must outlive the session.
        FakeRig rig;
        rig.useAudioPath(&audio);
        rig.screen.setGrabStatus([](int index) { return index >= 5 ? kScreenLost : kOk; });
        ChannelRig channel(*rig.session);
        QVERIFY(channel.call("start", EncodableMap{{"path", path("ended.mp4")}}).isSuccess());
        QTRY_VERIFY(rig.screen.grabs() == 5 && rig.sinks.record().writeCalls == 5);
        const MethodOutcome stopped = channel.call("stop");
        QVERIFY(stopped.isSuccess());
        QCOMPARE(*stopped.value.find("frames"), EncodableValue(int64_t(5)));
        QCOMPARE(*stopped.value.find("hadAudio"), EncodableValue(true));
        QCOMPARE(*stopped.value.find("audioEndedAtMs"), EncodableValue(int64_t(1250)));
        QCOMPARE(*stopped.value.find("audioError"), EncodableValue("mic read hr=0x88890010"));
        // The exact moment is left open here; the entry only has to be present and not negative.
        QVERIFY(stopped.value.find("videoEndedAtMs")->as<int64_t>() >= 0);
        // No reason was set on the screen, so the reply falls back to a general text with the
        // status, unlike the stream test, where the backend's own sentence is passed on.
        QCOMPARE(*stopped.value.find("videoError"), EncodableValue("screen lost hr=0x8007048f"));

        // A recording that went to the end says nothing of the kind.
        rig.screen.setGrabStatus({});
        // The session is the one that just reported both ends, so the second recording also shows
        // that the old times and errors are cleared.
        rig.useAudioPath(nullptr);
        ChannelRig again(*rig.session);
        QVERIFY(again.call("start", EncodableMap{{"path", path("whole.mp4")}}).isSuccess());
        const MethodOutcome whole = again.call("stop");
        QVERIFY(whole.isSuccess());
        // The entries must be absent, not null or zero: a time of 0 would read as an end at the
        // very start.
        for (const char *key : {"audioEndedAtMs", "audioError", "videoEndedAtMs", "videoError"})
            QVERIFY2(whole.value.find(key) == nullptr, key);
    }

    // Records picture and sound together and checks that both reach one writer, that they are
    // counted apart, and that both threads are finished before the file is finalised.
    void audioPathRunsOnItsOwnThread()
    {
        FakeRig rig(false, true);
        rig.audio.setResult({true, 0, "", ""});
        ChannelRig channel(*rig.session);
        const MethodOutcome started = channel.call("start", EncodableMap{{"path", path("av.mp4")}});
        QVERIFY(started.isSuccess());
        QCOMPARE(*started.value.find("audio"), EncodableValue(true));
        // Waits for both counts, so that sound has really been written and the list of calls is
        // long enough for the comparison of its last three entries.
        QTRY_VERIFY(rig.audio.blocksWritten() >= 3 && rig.sinks.record().acceptedCount >= 6);
        const MethodOutcome stopped = channel.call("stop");
        QVERIFY(stopped.isSuccess());
        QCOMPARE(*stopped.value.find("hadAudio"), EncodableValue(true));
        QCOMPARE(rig.audio.runs(), 1);
        QVERIFY(rig.audio.releases() >= 1);

        const fake::SinkRecord record = rig.sinks.record();
        QCOMPARE(record.audioStreams.size(), size_t(1));
        int64_t video = 0, audio = 0;
        for (const fake::WrittenSample &s : record.accepted)
            (s.stream == 0 ? video : audio)++;
        QCOMPARE(video, stopped.value.find("frames")->as<int64_t>()); // only video samples are frames
        QVERIFY(audio >= 3);
        // Samples were written, then the file finalised, and nothing reached the writer after that.
        const std::vector<std::string> tail(record.calls.end() - 3, record.calls.end());
        QCOMPARE(tail, (std::vector<std::string>{"write", "finalize", "destroy"}));
        QCOMPARE(record.writesAfterFinalize, 0);
        QCOMPARE(int64_t(record.accepted.size()), record.acceptedCount);
    }

    // The screen thread sleeps between frames, so the stop has to wake the clock as well as set
    // its flag; otherwise it would wait for the rest of that sleep. More than one wake is fine.
    void stopWakesTheScreenThread()
    {
        FakeRig rig;
        ChannelRig channel(*rig.session);
        QVERIFY(channel.call("start", EncodableMap{{"path", path("w.mp4")}}).isSuccess());
        QVERIFY(channel.call("stop").isSuccess());
        QVERIFY(rig.clock.wakes() >= 1);
    }

    void endOfProcessFinalisesARunningRecording()
    {
        FakeRig rig(true, true);
        rig.audio.setResult({true, 0, "", ""});
        // Gives the finished file a known size, so the last check can tell that finalising really
        // left a file behind.
        rig.sinks.setScript(Script([](fake::SinkScript &s) { s.fileBytes = 10; }));
        ChannelRig channel(*rig.session);
        QVERIFY(channel.call("start", EncodableMap{{"path", path("exit.mp4")}}).isSuccess());
        QTRY_VERIFY(rig.sinks.record().acceptedCount >= 2);
        // Destroys the session in the middle of a recording, with no stop call. The channel was
        // built on this session, so no call may go through it from here on; the checks use the
        // fakes, which live on in the rig.
        rig.session.reset(); // what the end of the process does to the session's storage
        QCOMPARE(rig.sinks.record().finalized, 1);
        QCOMPARE(rig.sinks.alive(), 0);
        QCOMPARE(rig.runtime.shutdowns(), 1);
        QVERIFY(rig.audio.releases() >= 1);
        QCOMPARE(QFileInfo(QString::fromStdString(path("exit.mp4"))).size(), 10);
    }
};

// Runs with a core application instead of a GUI one, so the tests need no display.
QTEST_GUILESS_MAIN(TestRecorderSession)
#include "test_recorder_session.moc"
