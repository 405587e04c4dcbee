// The screen loop on a manual clock: pacing, sample stamps, statistics and the stop.
#include "fake_rig.h"
#include "runner/recorder/platform/fake/manual_clock.h"
#include "runner/recorder/platform/fake/screen_source_fake.h"
#include "runner/recorder/platform/fake/sink_writer_fake.h"
#include "runner/recorder/screen_loop.h"

#include <QTest>

#include <thread>

using namespace zorva::recorder;
using zorva::recorder::test::Script;

namespace {

// One screen loop run on the test's thread.
struct LoopRig
{
    fake::ManualClock clock;
    fake::FakeScreenSource screen;
    fake::FakeSinkWriterFactory sinks;
    std::unique_ptr<SinkWriter> writer;
    std::mutex writerLock;
    std::atomic<bool> stop{false};
    VideoCounters counters;
    int64_t startTime = 0;

    LoopRig()
    {
        sinks.create("unused.mp4", &writer);
        startTime = clock.nowHns();
    }

    void run(ScreenRect rect = {0, 0, 64, 32})
    {
        Hresult opened = kFail;
        const std::unique_ptr<FrameGrabber> grabber = screen.openGrabber(rect, &opened, nullptr);
        QVERIFY(grabber);
        ScreenLoopContext c;
        c.grabber = grabber.get();
        c.rect = rect;
        c.writer = writer.get();
        c.writerLock = &writerLock;
        c.streamIndex = 3;
        c.clock = &clock;
        c.startTime = startTime;
        c.stopRequested = &stop;
        c.counters = &counters;
        ScreenCaptureThread(c);
    }

    std::vector<fake::WrittenSample> samples() const { return sinks.record().accepted; }
};

} // namespace

class TestRecorderScreenLoop : public QObject
{
    Q_OBJECT
private slots:
    void fiftyMillisecondTurnsSleepTheRest()
    {
        LoopRig rig;
        rig.screen.setGrabHook([&] { rig.clock.advance(50 * kHnsPerMs); });
        rig.clock.setSleepHook([&](int index, int64_t) {
            if (index == 30)
                rig.stop = true;
        });
        rig.run();
        const auto samples = rig.samples();
        QCOMPARE(samples.size(), size_t(31));
        const auto sleeps = rig.clock.sleeps();
        QCOMPARE(sleeps.size(), size_t(31));
        for (int64_t ms : sleeps)
            QVERIFY2(ms == 16 || ms == 17, std::to_string(ms).c_str());
        for (size_t i = 1; i < samples.size(); ++i) {
            const int64_t gap = samples[i].timeHns - samples[i - 1].timeHns;
            QVERIFY2(gap >= 656'666 && gap <= 676'666, std::to_string(gap).c_str());
        }
        // The schedule holds over the run: 30 intervals of 66.6666 ms, less under a millisecond.
        const int64_t span = samples.back().timeHns - samples.front().timeHns;
        QVERIFY2(std::abs(span - 30 * kFrameIntervalHns) < kHnsPerMs, std::to_string(span).c_str());
        QCOMPARE(samples.front().timeHns, 50 * kHnsPerMs); // stamped after the grab, from the start
    }

    void hundredMillisecondTurnsNeverSleep()
    {
        LoopRig rig;
        int grabs = 0;
        rig.screen.setGrabHook([&] {
            rig.clock.advance(100 * kHnsPerMs);
            if (++grabs == 20)
                rig.stop = true;
        });
        rig.run();
        QVERIFY(rig.clock.sleeps().empty());
        const auto samples = rig.samples();
        QCOMPARE(samples.size(), size_t(20));
        for (size_t i = 1; i < samples.size(); ++i)
            QCOMPARE(samples[i].timeHns - samples[i - 1].timeHns, 100 * kHnsPerMs);
        QCOMPARE(rig.counters.frames.load(),
                 int64_t(20)); // a slow machine records fewer frames, never a burst
        // 2 s hold 30 turns of the schedule; the 10 that could not be taken are counted.
        QCOMPARE(rig.counters.droppedFrames.load(), int64_t(10));
    }

    void aLateTurnIsCaughtUp()
    {
        // Turns of 40 ms, but the sixth takes 90: the next turn goes at once and the one after is back
        // on the 66.7 ms schedule, so nothing is lost (restarting the schedule from the late turn would
        // shift every later frame by 23 ms and lose a third of a frame for good).
        LoopRig rig;
        int grabs = 0;
        rig.screen.setGrabHook([&] { rig.clock.advance((grabs++ == 5 ? 90 : 40) * kHnsPerMs); });
        rig.clock.setSleepHook([&](int, int64_t) {
            if (grabs == 30)
                rig.stop = true;
        });
        rig.run();
        const auto samples = rig.samples();
        QCOMPARE(samples.size(), size_t(30));
        QCOMPARE(rig.counters.droppedFrames.load(), int64_t(0));
        for (size_t k = 7; k < samples.size(); ++k) {
            const int64_t due = int64_t(k) * kFrameIntervalHns + 40 * kHnsPerMs;
            QVERIFY2(std::abs(samples[k].timeHns - due) <= kHnsPerMs,
                     (std::to_string(k) + ": " + std::to_string(samples[k].timeHns)).c_str());
        }
        QCOMPARE(samples[6].timeHns, 463 * kHnsPerMs); // at once after the late one, which ended at 423 ms
    }

    void framesWaitingInTheWriterHoldTheirBuffers()
    {
        // A writer that converts later keeps each frame's buffer: with all four held, a turn waits
        // for one until half a period past its due time, then has no picture and counts as dropped;
        // none is overwritten while held, and the schedule goes on.
        LoopRig rig;
        rig.sinks.setScript(Script([](fake::SinkScript &s) { s.keepHolds = true; }));
        const auto stopAfterTurns = [&rig](int turns) {
            rig.clock.setSleepHook([&rig, turns](int, int64_t) {
                if (rig.clock.nowHns() - rig.startTime >= (turns - 1) * kFrameIntervalHns)
                    rig.stop = true;
            });
        };
        stopAfterTurns(10);
        rig.run();
        QCOMPARE(rig.counters.frames.load(), int64_t(4));
        QCOMPARE(rig.counters.droppedFrames.load(), int64_t(6));
        QVERIFY(rig.screen.allHeld() >= 6);
        const auto samples = rig.samples();
        for (size_t i = 0; i < samples.size(); ++i)
            QCOMPARE(samples[i].firstWord, uint32_t(i + 1));
        // Once the writer lets go, grabs go on, on the schedule.
        rig.sinks.releaseHolds();
        rig.stop = false;
        stopAfterTurns(13);
        rig.sinks.setScript({});
        rig.run();
        const auto after = rig.samples();
        QVERIFY(after.size() >= 4 + 3);
        for (size_t k = 5; k < after.size(); ++k)
            QVERIFY2(std::abs(after[k].timeHns - after[k - 1].timeHns - kFrameIntervalHns) <= kHnsPerMs,
                     std::to_string(after[k].timeHns).c_str());
    }

    void aBufferBackWithinTheTurnIsStillUsed()
    {
        // The writer is behind for a moment: the fifth turn finds every buffer held, one comes back
        // 8 ms later, and the frame is taken then instead of dropped. The turns after it keep the
        // schedule.
        LoopRig rig;
        rig.sinks.setScript(Script([](fake::SinkScript &s) { s.keepHolds = true; }));
        bool released = false;
        rig.clock.setSleepHook([&](int, int64_t) {
            const int64_t now = rig.clock.nowHns() - rig.startTime;
            if (!released && rig.screen.allHeld() > 0 && now >= 4 * kFrameIntervalHns + 8 * kHnsPerMs) {
                released = true;
                rig.sinks.releaseHolds();
            }
            if (now >= 7 * kFrameIntervalHns - 2 * kHnsPerMs) // the sleep after the eighth turn
                rig.stop = true;
        });
        rig.run();
        QVERIFY(released);
        const auto samples = rig.samples();
        QCOMPARE(rig.counters.droppedFrames.load(), int64_t(0));
        QCOMPARE(samples.size(), size_t(8));
        QVERIFY2(samples[4].timeHns > 4 * kFrameIntervalHns + 8 * kHnsPerMs - 1 &&
                     samples[4].timeHns < 4 * kFrameIntervalHns + kFrameIntervalHns / 2,
                 std::to_string(samples[4].timeHns).c_str());
        for (size_t k : {5u, 6u, 7u}) // sleeps are whole milliseconds: within one of the schedule
            QVERIFY2(std::abs(samples[k].timeHns - int64_t(k) * kFrameIntervalHns) <= kHnsPerMs,
                     std::to_string(samples[k].timeHns).c_str());
    }

    void stopDuringASleepEndsAtTheNextTurn()
    {
        LoopRig rig;
        rig.clock.setSleepHook([&](int index, int64_t) {
            if (index == 5)
                rig.stop = true;
        });
        rig.run();
        QCOMPARE(rig.screen.grabs(), 6);
        QCOMPARE(rig.counters.frames.load(), int64_t(6));
        QCOMPARE(rig.clock.sleeps().size(), size_t(6));
    }

    void realSleepEndsOnWake()
    {
        SteadyClock clock;
        std::atomic<bool> stop{false};
        const int64_t before = clock.nowHns();
        std::thread sleeper([&] { clock.sleepMs(60'000, stop); });
        QTest::qWait(50);
        stop = true;
        clock.wake();
        sleeper.join();
        // Cut short: far below the 60 s asked for (the bound only tells a missed wake from a kept one).
        QVERIFY(clock.nowHns() - before < 30 * kHnsPerSecond);
        clock.sleepMs(60'000, stop); // a set flag returns at once
        QVERIFY(clock.nowHns() - before < 30 * kHnsPerSecond);
    }

    void tenSecondsGiveAboutOneHundredFiftyFrames()
    {
        LoopRig rig;
        rig.clock.setSleepHook([&](int, int64_t ms) {
            if (rig.clock.nowHns() + ms * kHnsPerMs - rig.startTime >= 10 * kHnsPerSecond)
                rig.stop = true;
        });
        rig.run();
        const auto samples = rig.samples();
        const int64_t frames = rig.counters.frames.load();
        QVERIFY2(frames >= 149 && frames <= 151, std::to_string(frames).c_str());
        QCOMPARE(int64_t(samples.size()), frames);
        QCOMPARE(rig.counters.durationHns.load(), samples.back().timeHns + kFrameIntervalHns);
        const int64_t durationMs = rig.counters.durationHns.load() / kHnsPerMs;
        QVERIFY(durationMs - samples.back().timeHns / kHnsPerMs >= 66);
        QVERIFY(durationMs - samples.back().timeHns / kHnsPerMs <= 67);
        for (const auto &s : samples) {
            QCOMPARE(s.durationHns, kFrameIntervalHns);
            QCOMPARE(s.stream, uint32_t(3));
            QCOMPARE(s.size, size_t(64 * 32 * 4));
        }
        // Each sample carries the grab of its own turn.
        for (size_t i = 0; i < samples.size(); ++i)
            QCOMPARE(samples[i].firstWord, uint32_t(i + 1));
    }

    void refusedWritesAreDroppedFrames()
    {
        LoopRig rig;
        rig.sinks.setScript(Script([](fake::SinkScript &s) {
            s.write = [](int index, uint32_t) { return index % 3 == 2 ? kNotAccepting : kOk; };
        }));
        rig.clock.setSleepHook([&](int index, int64_t) {
            if (index == 29)
                rig.stop = true;
        });
        rig.run();
        QCOMPARE(rig.counters.frames.load(), int64_t(20));
        QCOMPARE(rig.counters.droppedFrames.load(), int64_t(10));
        const auto samples = rig.samples();
        QCOMPARE(samples.size(), size_t(20));
        // The 30th write was refused: the duration ends with the 29th frame, the last one accepted.
        QCOMPARE(samples.back().firstWord, uint32_t(29));
        QCOMPARE(rig.counters.durationHns.load(), samples.back().timeHns + kFrameIntervalHns);
    }

    void failedGrabWritesThePreviousPicture()
    {
        LoopRig rig;
        // Grabs 0 and 3 fail: the first has no picture to fall back on, the other repeats grab 2's.
        rig.screen.setGrabStatus([](int index) { return index == 0 || index == 3 ? kFail : kOk; });
        rig.clock.setSleepHook([&](int index, int64_t) {
            if (index == 5)
                rig.stop = true;
        });
        rig.run();
        const auto samples = rig.samples();
        QCOMPARE(samples.size(), size_t(5));
        const uint32_t pictures[] = {1, 2, 2, 3, 4};
        for (size_t i = 0; i < samples.size(); ++i)
            QCOMPARE(samples[i].firstWord, pictures[i]);
        QCOMPARE(rig.counters.frames.load(), int64_t(5));
        QCOMPARE(rig.counters.droppedFrames.load(), int64_t(1)); // the turn without any picture
    }

    void aLostScreenEndsTheCapture()
    {
        LoopRig rig;
        // The fifth grab finds the display gone: four frames, the end noted, and no more grabs.
        rig.screen.setGrabStatus([](int index) { return index >= 4 ? kScreenLost : kOk; });
        rig.clock.setSleepHook([&](int index, int64_t) {
            if (index == 20)
                rig.stop = true; // never reached: the loop ends by itself
        });
        rig.run();
        QCOMPARE(rig.counters.frames.load(), int64_t(4));
        QCOMPARE(rig.screen.grabs(), 4);
        QCOMPARE(rig.clock.sleeps().size(), size_t(4));
        QCOMPARE(rig.counters.endStatus.load(), kScreenLost);
        // Ended at the fifth turn, four intervals after the start.
        const int64_t ended = rig.counters.endedAtHns.load();
        QVERIFY2(std::abs(ended - 4 * kFrameIntervalHns) <= kHnsPerMs, std::to_string(ended).c_str());
        QCOMPARE(rig.counters.droppedFrames.load(), int64_t(0));
    }

    void framesHaveTheScreensBytesPerPixel()
    {
        LoopRig rig;
        rig.screen.setPixelFormat(PixelFormat::Rgb565);
        rig.clock.setSleepHook([&](int index, int64_t) {
            if (index == 2)
                rig.stop = true;
        });
        rig.run({0, 0, 64, 32});
        const auto samples = rig.samples();
        QCOMPARE(samples.size(), size_t(3));
        for (const auto &s : samples)
            QCOMPARE(s.size, size_t(64 * 32 * 2));
    }
};

QTEST_GUILESS_MAIN(TestRecorderScreenLoop)
#include "test_recorder_screen_loop.moc"
