// The hook through which an audio source joins a recording: it adds its stream to the writer during
// the start and feeds it from the audio thread.
#pragma once

#include "clock.h"
#include "sink_writer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zorva::recorder {

// What the setup reports back to the session.
struct AudioSetup
{
    bool active = false;          // an audio stream was added, its input accepted, and a thread will feed it
    uint32_t streamIndex = 0;     // valid when active
    std::string micError;         // why the microphone is not recorded; "" = no problem
    std::string systemAudioError; // why computer audio is not recorded; "" = no problem
};

// What the audio thread works with; every field outlives the thread.
struct AudioThreadContext
{
    SinkWriter *writer = nullptr;
    std::mutex *writerLock = nullptr; // held around every writeSample, and around nothing else
    uint32_t streamIndex = 0;
    Clock *clock = nullptr;
    int64_t startTime = 0; // zero point of the sample times, from clock
    const std::atomic<bool> *stopRequested = nullptr;
};

class AudioPath
{
public:
    virtual ~AudioPath() = default;

    // Main thread, during the start, after the video stream was added and before the writer begins.
    // Never fails the start: problems come back as texts.
    virtual AudioSetup setup(SinkWriter &writer, bool systemAudio) = 0;

    // Body of the audio thread; returns soon after stopRequested is set.
    virtual void run(const AudioThreadContext &context) = 0;

    // Main thread: stops and releases the devices. Safe when setup failed half-way or never ran, and
    // when called twice; called only while no audio thread runs.
    virtual void release() = 0;
};

} // namespace zorva::recorder
