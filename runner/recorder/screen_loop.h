// The screen thread of a recording: grab, stamp, write, count, pace; 15 frames a second.
#pragma once

#include "clock.h"
#include "screen_source.h"
#include "sink_writer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zorva::recorder {

// The video statistics of a recording, written only by the screen thread and read by the stop after
// the join. droppedFrames counts every frame of the 15-a-second schedule that is not in the file: the
// writer refused it, the turn had no picture (every buffer still held, or no grab yet), or the turn's
// time passed while the thread was late.
struct VideoCounters
{
    std::atomic<int64_t> frames{0};
    std::atomic<int64_t> durationHns{0};
    std::atomic<int64_t> droppedFrames{0};
    // The screen went away before the stop: the recording time at which the picture ended, and the
    // grab's status; -1 and kOk when it did not.
    std::atomic<int64_t> endedAtHns{-1};
    std::atomic<Hresult> endStatus{kOk};
    // The grabber's sentence for the loss, when it has one; written by the screen thread before it
    // ends, read after the join.
    std::string endReason;

    void reset()
    {
        frames.exchange(0);
        durationHns.exchange(0);
        droppedFrames.exchange(0);
        endedAtHns.exchange(-1);
        endStatus.exchange(kOk);
        endReason.clear();
    }
};

// Everything the screen thread uses; all of it is set before the thread starts and outlives it.
struct ScreenLoopContext
{
    FrameGrabber *grabber = nullptr; // opened for rect, in the writer's video input format
    ScreenRect rect;                 // even width and height
    SinkWriter *writer = nullptr;
    std::mutex *writerLock = nullptr; // held around writeSample only
    uint32_t streamIndex = 0;
    Clock *clock = nullptr;
    int64_t startTime = 0; // zero point of the sample times
    const std::atomic<bool> *stopRequested = nullptr;
    VideoCounters *counters = nullptr;
};

// Runs until stopRequested is seen at the top of a turn, or the screen is lost. Each turn grabs one
// frame (into one of the grabber's buffers), stamps it with the grab time less startTime, hands it to
// the writer with the buffer's hold (the conversion happens on the writer's side), counts it when the
// writer took it, and sleeps until the next due time of a fixed schedule of 15 a second. A late turn is
// caught up at once (the next turn keeps its due time); turns whose time passed altogether count as
// dropped, and frames never come in a burst. A refused write is a dropped frame; a grab that fails with
// kScreenLost ends the capture (the counters say when), and the recording keeps what it has.
void ScreenCaptureThread(const ScreenLoopContext &context);

} // namespace zorva::recorder
