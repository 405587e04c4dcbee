#include "capture_session.h"

#include "recorder_log.h"
#include "sink_writer_guard.h"

#include <filesystem>
#include <system_error>

namespace zorva::recorder {

namespace {

// The screen size rounded down to even; 0 for a side of less than 2 pixels.
int32_t EvenDown(int32_t side)
{
    return side > 0 ? (side & ~int32_t(1)) : 0;
}

// The size of the file at path (UTF-8, never narrowed through a code page), or the status that says
// why it cannot be read.
Hresult FileSize(const std::string &path, int64_t *size)
{
    std::error_code error;
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    const auto bytes = std::filesystem::file_size(file, error);
    if (error)
        return HresultFromErrorCode(error);
    *size = static_cast<int64_t>(bytes);
    return kOk;
}

// Joins thread unless it is the calling thread (a library may end the process from a capture
// thread; the session's destructor then runs there, and a thread never joins itself).
void JoinUnlessSelf(std::thread &thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

} // namespace

CaptureSession::CaptureSession(const Backends &backends) : m_backends(backends)
{}

CaptureSession::~CaptureSession()
{
    StopIfRecording();
    // Nothing may outlive the session's storage, also after a stop that went wrong half-way.
    stopThreads();
    releaseAll();
}

VideoStatistics CaptureSession::statistics() const
{
    return {m_video.frames.load(), m_video.durationHns.load(), m_video.droppedFrames.load()};
}

Hresult CaptureSession::fail(const char *code, const std::string &message, Hresult status,
                             std::string *errorCode, std::string *errorMessage)
{
    *errorCode = code;
    *errorMessage = message;
    return status;
}

Hresult CaptureSession::openWriter(const std::string &path)
{
    m_sinkWriter.reset();
    std::unique_ptr<SinkWriter> writer;
    Hresult hr = m_backends.sinks->create(path, &writer);
    if (Succeeded(hr) && !writer)
        hr = kUnexpected;
    if (Failed(hr))
        return hr;
    m_sinkWriter = GuardWriter(*m_backends.sinks, path, std::move(writer));
    return kOk;
}

Hresult CaptureSession::StartRecording(const std::string &path, bool systemAudio, std::string *errorCode,
                                       std::string *errorMessage)
{
    errorCode->clear();
    errorMessage->clear();
    if (m_recording.load())
        return fail("already_recording", {}, kFail, errorCode, errorMessage);

    const PrimaryScreen screen = m_backends.screen->primaryScreen();
    ScreenRect rect{screen.rect.x, screen.rect.y, EvenDown(screen.rect.width), EvenDown(screen.rect.height)};
    if (rect.width <= 0 || rect.height <= 0)
        return fail("no_screen", "GetSystemMetrics reported no primary display", kFail, errorCode,
                    errorMessage);
    if (!screen.refusal.empty())
        return fail("no_screen", screen.refusal, kFail, errorCode, errorMessage);

    // The grabber is opened before anything else, so a screen that cannot be grabbed fails the start
    // (instead of a recording without frames), and the first frame is there when the clock starts.
    Hresult hr = kOk;
    std::string why;
    m_grabber = m_backends.screen->openGrabber(rect, &hr, &why);
    if (!m_grabber) {
        hr = Failed(hr) ? hr : kUnexpected;
        qCWarning(lcRecorder, "the screen %dx%d at (%d,%d) cannot be grabbed (%s)", rect.width, rect.height,
                  rect.x, rect.y, HresultText(hr).c_str());
        // A sentence from the backend says more than the number (a screen picker the user cancelled).
        return fail("no_screen", why.empty() ? "screen capture " + HresultText(hr) : why, hr, errorCode,
                    errorMessage);
    }
    // A stream's size is known only once it runs; the recording takes it, rounded down to even.
    if (const ScreenRect frame = m_grabber->frameSize(); frame.width > 0 && frame.height > 0) {
        rect.width = EvenDown(frame.width);
        rect.height = EvenDown(frame.height);
        if (rect.width <= 0 || rect.height <= 0) {
            releaseAll();
            return fail("no_screen", "GetSystemMetrics reported no primary display", kFail, errorCode,
                        errorMessage);
        }
    }

    if (m_backends.runtime) {
        hr = m_backends.runtime->startup();
        if (Failed(hr)) {
            releaseAll();
            return fail("encoder_missing", "MFStartup " + HresultText(hr), hr, errorCode, errorMessage);
        }
        m_runtimeStarted = true;
    }
    m_micError.clear();
    m_systemAudioError.clear();
    m_systemAudioRequested = systemAudio;
    m_audioActive = false;
    if (m_backends.audio)
        m_backends.audio->release();

    hr = openWriter(path);
    if (Failed(hr)) {
        releaseAll();
        return fail("sink_failed", "create " + HresultText(hr), hr, errorCode, errorMessage);
    }

    const VideoStreamFormat output{rect.width, rect.height, kFramesPerSecond, 1,
                                   H264Bitrate(rect.width, rect.height)};
    const VideoInputFormat input{rect.width, rect.height, kFramesPerSecond, 1, m_grabber->pixelFormat()};
    hr = m_sinkWriter->addVideoStream(output, &m_videoStreamIndex);
    if (Succeeded(hr))
        hr = m_sinkWriter->setVideoInput(m_videoStreamIndex, input);
    if (Failed(hr)) {
        releaseAll();
        return fail("encoder_missing", "H264 " + HresultText(hr), hr, errorCode, errorMessage);
    }

    if (m_backends.audio) {
        const AudioSetup audio = m_backends.audio->setup(*m_sinkWriter, systemAudio);
        m_audioActive = audio.active;
        m_audioStreamIndex = audio.streamIndex;
        m_micError = audio.micError;
        m_systemAudioError = audio.systemAudioError;
    }

    hr = m_sinkWriter->beginWriting();
    if (Failed(hr)) {
        releaseAll();
        return fail("sink_failed", "begin " + HresultText(hr), hr, errorCode, errorMessage);
    }

    m_outputPath = path;
    m_width = rect.width;
    m_height = rect.height;
    m_rect = rect;
    m_video.reset();
    m_audioOutcome = {};
    m_stopRequested.exchange(false);
    m_startTime = m_backends.clock->nowHns();
    m_recording.exchange(true);

    hr = launchThreads(errorCode, errorMessage);
    if (Failed(hr))
        return hr;
    qCInfo(lcRecorder, "recording %dx%d at (%d,%d) in %s, %lld bit/s, audio %s", rect.width, rect.height,
           rect.x, rect.y, PixelFormatName(input.pixelFormat), static_cast<long long>(output.bitrate),
           m_audioActive ? "on" : "off");
    return kOk;
}

Hresult CaptureSession::launchThreads(std::string *errorCode, std::string *errorMessage)
{
    ScreenLoopContext screenContext;
    screenContext.grabber = m_grabber.get();
    screenContext.rect = m_rect;
    screenContext.writer = m_sinkWriter.get();
    screenContext.writerLock = &m_writerLock;
    screenContext.streamIndex = m_videoStreamIndex;
    screenContext.clock = m_backends.clock;
    screenContext.startTime = m_startTime;
    screenContext.stopRequested = &m_stopRequested;
    screenContext.counters = &m_video;
    Hresult hr =
        m_backends.threads->launch(m_screenThread, [screenContext] { ScreenCaptureThread(screenContext); });
    const char *refused = "screen thread ";
    if (Succeeded(hr) && m_audioActive) {
        AudioThreadContext audioContext{m_sinkWriter.get(), &m_writerLock, m_audioStreamIndex,
                                        m_backends.clock,   m_startTime,   &m_stopRequested,
                                        &m_audioOutcome};
        AudioPath *audio = m_backends.audio;
        hr = m_backends.threads->launch(m_audioThread, [audio, audioContext] { audio->run(audioContext); });
        refused = "audio thread ";
    }
    if (Failed(hr)) {
        stopThreads();
        m_recording.exchange(false);
        releaseAll();
        return fail("start_failed", refused + HresultText(hr), hr, errorCode, errorMessage);
    }
    return kOk;
}

Hresult CaptureSession::StopRecording(std::string *errorCode, std::string *errorMessage,
                                      engine::EncodableMap *reply, engine::EncodableMap *errorDetails)
{
    errorCode->clear();
    errorMessage->clear();
    if (errorDetails)
        errorDetails->clear();
    if (!m_recording.load())
        return fail("not_recording", {}, kFail, errorCode, errorMessage);

    stopThreads();
    m_recording.exchange(false);
    const Hresult finalized = m_sinkWriter ? m_sinkWriter->finalize() : kUnexpected;
    const bool hadAudio = m_audioActive;
    releaseAll();

    int64_t bytes = 0;
    const Hresult sized = FileSize(m_outputPath, &bytes);
    if (Failed(finalized) || Failed(sized)) {
        // What was recorded may still be on disk (a full disk, for one, leaves everything up to the
        // last complete fragment): the error names the file.
        if (errorDetails) {
            (*errorDetails)["path"] = m_outputPath;
            if (Succeeded(sized))
                (*errorDetails)["bytes"] = bytes;
        }
        if (Failed(finalized))
            return fail("stop_failed", "finalize " + HresultText(finalized), finalized, errorCode,
                        errorMessage);
        // Finalised, yet the file is not there (its folder was deleted while recording): no success.
        qCWarning(lcRecorder, "the finished recording cannot be read (%s)", HresultText(sized).c_str());
        return fail("stop_failed", "file " + HresultText(sized), sized, errorCode, errorMessage);
    }

    *reply = engine::EncodableMap{
        {"path", m_outputPath},
        {"durationMs", int64_t(DurationMs(m_video.durationHns.load()))},
        {"width", int32_t(m_width)},
        {"height", int32_t(m_height)},
        {"frames", int64_t(m_video.frames.load())},
        {"bytes", bytes},
        {"hadAudio", hadAudio},
        {"droppedFrames", int64_t(m_video.droppedFrames.load())},
    };
    if (const int64_t ended = m_video.endedAtHns.load(); ended >= 0) {
        (*reply)["videoEndedAtMs"] = int64_t(DurationMs(ended));
        (*reply)["videoError"] = m_video.endReason.empty()
                                     ? "screen lost " + HresultText(m_video.endStatus.load())
                                     : m_video.endReason;
    }
    if (hadAudio && m_audioOutcome.endedAtHns >= 0)
        (*reply)["audioEndedAtMs"] = int64_t(DurationMs(m_audioOutcome.endedAtHns));
    if (hadAudio && !m_audioOutcome.error.empty())
        (*reply)["audioError"] = m_audioOutcome.error;
    return kOk;
}

void CaptureSession::StopIfRecording()
{
    if (!m_recording.load())
        return;
    std::string code, message;
    engine::EncodableMap reply;
    const Hresult hr = StopRecording(&code, &message, &reply);
    if (Failed(hr))
        qCWarning(lcRecorder, "recording stopped at exit: %s %s", code.c_str(), message.c_str());
    else
        qCInfo(lcRecorder, "recording stopped at exit and finalised");
}

void CaptureSession::stopThreads()
{
    m_stopRequested.exchange(true);
    m_backends.clock->wake();
    // The screen thread first, then the audio thread, and only then the file is finalised, so no
    // sample is written after the finalising begins.
    JoinUnlessSelf(m_screenThread);
    JoinUnlessSelf(m_audioThread);
}

void CaptureSession::releaseAll()
{
    if (m_backends.audio)
        m_backends.audio->release();
    m_audioActive = false;
    m_sinkWriter.reset();
    m_grabber.reset();
    if (m_runtimeStarted) {
        m_backends.runtime->shutdown();
        m_runtimeStarted = false;
    }
}

} // namespace zorva::recorder
