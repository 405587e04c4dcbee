// The one recording of the process, from "start" to "stop": the writer, its H.264 stream, the screen
// thread and at most one audio thread, and what the stop reports.
#pragma once

#include "backends.h"
#include "hresult.h"
#include "screen_loop.h"

#include "engine/encodable_value.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zorva::recorder {

struct VideoStatistics
{
    int64_t frames = 0;
    int64_t durationHns = 0;
    int64_t droppedFrames = 0;
};

// Threading: StartRecording, StopRecording and the getters run on one thread at a time (the recorder
// channel's control thread, or the main thread at the end of the process), so a start and a stop
// never overlap; the capture threads touch only the writer (under writerLock), the video counters and
// the audio outcome.
class CaptureSession
{
public:
    explicit CaptureSession(const Backends &backends);
    // A recording still running is stopped as "stop" does, so its file is finalised.
    ~CaptureSession();
    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    // Starts a recording into path (UTF-8). On failure returns a negative status and fills errorCode
    // and errorMessage (either may stay empty); nothing is left running and a new start may follow.
    Hresult StartRecording(const std::string &path, bool systemAudio, std::string *errorCode,
                           std::string *errorMessage);

    // Stops the recording, finalises the file and fills reply with the "stop" map. On failure returns
    // a negative status with errorCode and errorMessage, and errorDetails names the file that may hold
    // what was recorded ({"path", "bytes"} when its size can be read); the session is idle afterwards
    // either way.
    Hresult StopRecording(std::string *errorCode, std::string *errorMessage, engine::EncodableMap *reply,
                          engine::EncodableMap *errorDetails = nullptr);

    // Stops a recording that still runs (for the end of the process); logs the outcome.
    void StopIfRecording();

    bool recording() const { return m_recording.load(); }
    bool audioActive() const { return m_audioActive; }
    // How the sound of the last recording went (valid after its stop).
    const AudioOutcome &audioOutcome() const { return m_audioOutcome; }
    const std::string &micError() const { return m_micError; }
    const std::string &systemAudioError() const { return m_systemAudioError; }
    const std::string &outputPath() const { return m_outputPath; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    VideoStatistics statistics() const;
    const Backends &backends() const { return m_backends; }

private:
    Hresult fail(const char *code, const std::string &message, Hresult status, std::string *errorCode,
                 std::string *errorMessage);
    void stopThreads();
    void releaseAll();

    Hresult openWriter(const std::string &path);
    Hresult launchThreads(std::string *errorCode, std::string *errorMessage);

    Backends m_backends;

    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_stopRequested{false};
    std::thread m_screenThread;
    std::thread m_audioThread;
    std::unique_ptr<FrameGrabber> m_grabber; // opened by the start, used by the screen thread
    std::unique_ptr<SinkWriter> m_sinkWriter;
    std::mutex m_writerLock;
    uint32_t m_videoStreamIndex = 0;
    uint32_t m_audioStreamIndex = 0;
    bool m_audioActive = false;
    std::string m_micError;
    bool m_systemAudioRequested = false;
    std::string m_systemAudioError;
    std::string m_outputPath;
    int32_t m_width = 0;
    int32_t m_height = 0;
    ScreenRect m_rect;
    int64_t m_startTime = 0;
    VideoCounters m_video;
    AudioOutcome m_audioOutcome;
    bool m_runtimeStarted = false;
};

// The stop map's "durationMs": 100-ns units to milliseconds, truncated.
constexpr int64_t DurationMs(int64_t durationHns)
{
    return durationHns / kHnsPerMs;
}

} // namespace zorva::recorder
