#include "capture_session.h"

#include "recorder_log.h"

#include <filesystem>
#include <system_error>

namespace zorva::recorder {

namespace {

// The screen size rounded down to even; 0 for a side of less than 2 pixels.
int32_t EvenDown(int32_t side)
{
    return side > 0 ? (side & ~int32_t(1)) : 0;
}

int64_t FileSize(const std::string &path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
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

Hresult CaptureSession::StartRecording(const std::string &path, bool systemAudio, std::string *errorCode,
                                       std::string *errorMessage)
{
    errorCode->clear();
    errorMessage->clear();
    if (m_recording.load())
        return fail("already_recording", {}, kFail, errorCode, errorMessage);

    const ScreenRect screen = m_backends.screen->primaryScreen();
    const ScreenRect rect{screen.x, screen.y, EvenDown(screen.width), EvenDown(screen.height)};
    if (rect.width <= 0 || rect.height <= 0)
        return fail("no_screen", "GetSystemMetrics reported no primary display", kFail, errorCode,
                    errorMessage);

    if (m_backends.runtime) {
        const Hresult hr = m_backends.runtime->startup();
        if (Failed(hr))
            return fail("encoder_missing", "MFStartup " + HresultText(hr), hr, errorCode, errorMessage);
        m_runtimeStarted = true;
    }
    m_micError.clear();
    m_systemAudioError.clear();
    m_systemAudioRequested = systemAudio;
    m_audioActive = false;
    if (m_backends.audio)
        m_backends.audio->release();

    m_sinkWriter.reset();
    Hresult hr = m_backends.sinks->create(path, &m_sinkWriter);
    if (Failed(hr) || !m_sinkWriter) {
        hr = Failed(hr) ? hr : kUnexpected;
        releaseAll();
        return fail("sink_failed", "create " + HresultText(hr), hr, errorCode, errorMessage);
    }

    const VideoStreamFormat output{rect.width, rect.height, kFramesPerSecond, 1,
                                   H264Bitrate(rect.width, rect.height)};
    hr = m_sinkWriter->addVideoStream(output, &m_videoStreamIndex);
    if (Succeeded(hr))
        hr = m_sinkWriter->setVideoInput(m_videoStreamIndex, {rect.width, rect.height, kFramesPerSecond, 1});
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
    m_video.frames.exchange(0);
    m_video.durationHns.exchange(0);
    m_video.droppedFrames.exchange(0);
    m_stopRequested.exchange(false);
    m_startTime = m_backends.clock->nowHns();
    m_recording.exchange(true);

    ScreenLoopContext screenContext;
    screenContext.screen = m_backends.screen;
    screenContext.rect = m_rect;
    screenContext.writer = m_sinkWriter.get();
    screenContext.writerLock = &m_writerLock;
    screenContext.streamIndex = m_videoStreamIndex;
    screenContext.clock = m_backends.clock;
    screenContext.startTime = m_startTime;
    screenContext.stopRequested = &m_stopRequested;
    screenContext.counters = &m_video;
    hr = m_backends.threads->launch(m_screenThread, [screenContext] { ScreenCaptureThread(screenContext); });
    if (Succeeded(hr) && m_audioActive) {
        AudioThreadContext audioContext{m_sinkWriter.get(), &m_writerLock, m_audioStreamIndex,
                                        m_backends.clock,   m_startTime,   &m_stopRequested};
        AudioPath *audio = m_backends.audio;
        hr = m_backends.threads->launch(m_audioThread, [audio, audioContext] { audio->run(audioContext); });
        if (Failed(hr)) {
            stopThreads();
            m_recording.exchange(false);
            releaseAll();
            return fail("start_failed", "audio thread " + HresultText(hr), hr, errorCode, errorMessage);
        }
    }
    if (Failed(hr)) {
        m_recording.exchange(false);
        releaseAll();
        return fail("start_failed", "screen thread " + HresultText(hr), hr, errorCode, errorMessage);
    }
    qCInfo(lcRecorder, "recording %dx%d at (%d,%d), %lld bit/s, audio %s", rect.width, rect.height, rect.x,
           rect.y, static_cast<long long>(output.bitrate), m_audioActive ? "on" : "off");
    return kOk;
}

Hresult CaptureSession::StopRecording(std::string *errorCode, std::string *errorMessage,
                                      engine::EncodableMap *reply)
{
    errorCode->clear();
    errorMessage->clear();
    if (!m_recording.load())
        return fail("not_recording", {}, kFail, errorCode, errorMessage);

    stopThreads();
    m_recording.exchange(false);
    const Hresult finalized = m_sinkWriter ? m_sinkWriter->finalize() : kUnexpected;
    const bool hadAudio = m_audioActive;
    releaseAll();
    if (Failed(finalized))
        return fail("stop_failed", "finalize " + HresultText(finalized), finalized, errorCode, errorMessage);

    *reply = engine::EncodableMap{
        {"path", m_outputPath},
        {"durationMs", int64_t(DurationMs(m_video.durationHns.load()))},
        {"width", int32_t(m_width)},
        {"height", int32_t(m_height)},
        {"frames", int64_t(m_video.frames.load())},
        {"bytes", int64_t(FileSize(m_outputPath))},
        {"hadAudio", hadAudio},
    };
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
    if (m_screenThread.joinable())
        m_screenThread.join();
    if (m_audioThread.joinable())
        m_audioThread.join();
}

void CaptureSession::releaseAll()
{
    if (m_backends.audio)
        m_backends.audio->release();
    m_audioActive = false;
    m_sinkWriter.reset();
    if (m_runtimeStarted) {
        m_backends.runtime->shutdown();
        m_runtimeStarted = false;
    }
}

} // namespace zorva::recorder
