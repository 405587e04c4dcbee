#include "screen_loop.h"

#include "recorder_log.h"

namespace zorva::recorder {

namespace {

// How often a turn that found every buffer in the writer looks again.
constexpr int64_t kHeldBufferPollHns = 4 * kHnsPerMs;

} // namespace

void ScreenCaptureThread(const ScreenLoopContext &c)
{
    FrameGrabber *grabber = c.grabber;
    const size_t frameBytes =
        size_t(c.rect.width) * size_t(c.rect.height) * size_t(BytesPerPixel(grabber->pixelFormat()));
    FrameView frame; // points into the grabber's one buffer, reused for every frame

    bool grabFailureLogged = false;
    bool writeFailureLogged = false;
    // Why frames are missing, for the log at the end.
    int64_t allHeld = 0, refused = 0, late = 0;
    int64_t next = c.clock->nowHns();
    while (!c.stopRequested->load()) {
        frame = {}; // a view from an earlier turn may point into a buffer the grabber has let go of
        Hresult grabbed = grabber->grab(&frame);
        // Every buffer is still in the writer: it is a few frames behind for a moment. Until half a
        // period past its due time the turn waits for one to come back (the thread would only sleep
        // meanwhile), so such a frame comes a little late instead of not at all.
        while (grabbed == kNotAccepting && !c.stopRequested->load() &&
               c.clock->nowHns() + kHeldBufferPollHns <= next + kFrameIntervalHns / 2) {
            c.clock->sleepMs(kHeldBufferPollHns / kHnsPerMs, *c.stopRequested);
            frame = {};
            grabbed = grabber->grab(&frame);
        }
        if (grabbed == kScreenLost) {
            // For good: the file keeps what it has, and the stop says when the picture ended.
            const int64_t endedAt = c.clock->nowHns() - c.startTime;
            qCWarning(lcRecorder, "the screen went away %.1f s into the recording; no more frames",
                      double(endedAt) / kHnsPerSecond);
            c.counters->endReason = grabber->lostReason();
            c.counters->endStatus.exchange(grabbed);
            c.counters->endedAtHns.exchange(endedAt);
            return;
        }
        if (grabbed == kNotAccepting)
            ++allHeld;
        if (Failed(grabbed) && grabbed != kNotAccepting && !grabFailureLogged) {
            // The buffer keeps the previous grab, which is written again, as a failed grab does on
            // every platform.
            qCWarning(lcRecorder, "screen grab failed (%s)", HresultText(grabbed).c_str());
            grabFailureLogged = true;
        }
        const int64_t t = c.clock->nowHns() - c.startTime;
        // The grabber's buffer goes to the writer with its hold: converted later, never copied here.
        const MediaSample sample{frame.bottomRow, frameBytes, t, kFrameIntervalHns, frame.stride, frame.hold};
        Hresult written = kInvalidRequest; // no picture at all this turn: nothing to write
        if (frame.bottomRow) {
            std::lock_guard lock(*c.writerLock);
            written = c.writer->writeSample(c.streamIndex, sample);
        }
        if (Succeeded(written)) {
            c.counters->frames.fetch_add(1);
            c.counters->durationHns.exchange(t + kFrameIntervalHns);
        } else {
            c.counters->droppedFrames.fetch_add(1);
            if (frame.bottomRow)
                ++refused;
            if (written != kNotAccepting && frame.bottomRow && !writeFailureLogged) {
                qCWarning(lcRecorder, "video write failed (%s)", HresultText(written).c_str());
                writeFailureLogged = true;
            }
        }

        next += kFrameIntervalHns;
        const int64_t now = c.clock->nowHns();
        if (next - now > 0) {
            c.clock->sleepMs((next - now) / kHnsPerMs, *c.stopRequested);
        } else {
            // Late: the turn that is due now goes at once and the schedule stays as it was, so a late
            // turn costs no frame; turns that passed meanwhile are frames that could not be taken.
            const int64_t missed = (now - next) / kFrameIntervalHns;
            if (missed > 0) {
                qCDebug(lcRecorder, "screen thread %.1f ms late at %.2f s: %lld turn(s) passed",
                        double(now - next) / kHnsPerMs, double(now - c.startTime) / kHnsPerSecond,
                        static_cast<long long>(missed));
                c.counters->droppedFrames.fetch_add(missed);
                late += missed;
                next += missed * kFrameIntervalHns;
            }
        }
    }
    qCInfo(lcRecorder,
           "screen thread: %lld frames; not taken: %lld (every buffer still in the writer), "
           "%lld (refused by the writer), %lld (turns passed while late)",
           static_cast<long long>(c.counters->frames.load()), static_cast<long long>(allHeld),
           static_cast<long long>(refused), static_cast<long long>(late));
}

} // namespace zorva::recorder
