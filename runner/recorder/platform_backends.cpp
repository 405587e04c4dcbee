// Every choice of a recorder backend is made here, in a fixed order, and logged.
#include "platform_backends.h"

#include "recorder_log.h"

#if defined(__linux__)
#include "audio_capture.h"
#include "platform/linux/audio_device_directory_pulse.h"
#include "platform/linux/endpoint_capture_pulse.h"
#include "platform/linux/microphone_reader_pulse.h"
#include "platform/linux/screen_source_x11.h"
#include "platform/linux/sink_writer_ffmpeg.h"
#else
#error "the recorder has backends for Linux only so far"
#endif

#include <QByteArray>

#include <atomic>

namespace zorva::recorder {

namespace {

std::atomic<bool> g_created{false};

#if defined(__linux__)
linux_backend::X11ScreenOptions ScreenOptions()
{
    linux_backend::X11ScreenOptions options;
    // ZORVA_RECORDER_GRAB=xgetimage forces the grab without shared memory (for tests and for
    // displays that share no memory with this process).
    const QByteArray grab = qgetenv("ZORVA_RECORDER_GRAB");
    options.useShm = grab != "xgetimage";
    qCInfo(lcRecorder, "screen: X11, %s",
           options.useShm ? "MIT-SHM when offered" : "XGetSubImage (ZORVA_RECORDER_GRAB)");
    return options;
}

struct PlatformBackends
{
    SteadyClock clock;
    StdThreadLauncher threads;
    linux_backend::X11ScreenSource screen{ScreenOptions()};
    linux_backend::FfmpegSinkWriterFactory sinks;
    linux_backend::PulseAudioDeviceDirectory devices;
    linux_backend::PulseEndpointCaptureFactory endpoints;
    linux_backend::PulseMicrophoneSource microphones;
    CaptureAudioPath audio{{&devices, &endpoints, &microphones}};

    PlatformBackends()
    {
        linux_backend::QuietFfmpegLogs();
        qCInfo(lcRecorder, "writer: FFmpeg (libx264, AAC, fragmented MP4); audio: PulseAudio (microphone = "
                           "default source, computer audio = the default sink's monitor)");
    }

    Backends backends()
    {
        Backends b;
        b.screen = &screen;
        b.sinks = &sinks;
        b.audioDevices = &devices;
        b.clock = &clock;
        b.threads = &threads;
        b.audio = &audio;
        return b; // no media runtime to start on Linux
    }
};
#endif

} // namespace

CaptureSession &ProcessCaptureSession()
{
    // The backends are made first and so destroyed last, after the session has stopped.
    static PlatformBackends platform;
    static CaptureSession session(platform.backends());
    g_created = true;
    return session;
}

bool ProcessCaptureSessionExists()
{
    return g_created.load();
}

} // namespace zorva::recorder
