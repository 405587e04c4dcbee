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

// How the sound of a recording went: written by the audio thread only, read by the stop after the
// join.
struct AudioOutcome
{
    // The sound ended before the stop (every source of the path was lost): the recording time, in
    // 100-ns units, at which the file's sound ends; -1 when it went on to the stop.
    int64_t endedAtHns = -1;
    // Why a source stopped delivering ("mic read hr=0x88890010"); empty when none did. Set also when
    // only one source of the mix was lost and the other went on.
    std::string error;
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
    AudioOutcome *outcome = nullptr; // may be null
};

class AudioPath
{
public:
    virtual ~AudioPath() = default;

    // Control thread, during the start, after the video stream was added and before the writer begins.
    // Never fails the start: problems come back as texts.
    virtual AudioSetup setup(SinkWriter &writer, bool systemAudio) = 0;

    // Body of the audio thread; returns soon after stopRequested is set.
    virtual void run(const AudioThreadContext &context) = 0;

    // Control thread: stops and releases the devices. Safe when setup failed half-way or never ran, and
    // when called twice; called only while no audio thread runs.
    virtual void release() = 0;
};

} // namespace zorva::recorder
