// The Linux backends and every choice among them, in one place: the screen, the writer, the audio.
#include "audio_device_directory_pulse.h"
#include "endpoint_capture_pulse.h"
#include "microphone_reader_pulse.h"
#include "screen_source_x11.h"
#include "sink_writer_ffmpeg.h"

#include "runner/recorder/audio_capture.h"
#include "runner/recorder/platform_backend_set.h"
#include "runner/recorder/recorder_log.h"

#include <QByteArray>

namespace zorva::recorder {

namespace {

// The sentence a Wayland session's screen is refused with: its X server (XWayland) holds none of the
// desktop's own windows, and the grab would record black.
constexpr const char *kWaylandRefusal =
    "this is a Wayland session, whose windows the X11 screen grab cannot see (it would record black). "
    "Sign in to an X11 session to record.";

bool IsWaylandSession()
{
    const QByteArray type = qgetenv("XDG_SESSION_TYPE");
    if (!type.isEmpty())
        return type == "wayland";
    return !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

linux_backend::X11ScreenOptions X11Options()
{
    linux_backend::X11ScreenOptions options;
    // ZORVA_RECORDER_GRAB=xgetimage forces the grab without shared memory (for tests and for
    // displays that share no memory with this process).
    options.useShm = qgetenv("ZORVA_RECORDER_GRAB") != "xgetimage";
    qCInfo(lcRecorder, "screen: X11, %s",
           options.useShm ? "MIT-SHM when offered" : "XGetSubImage (ZORVA_RECORDER_GRAB)");
    return options;
}

// The screen of this session, decided at each probe and start (the session's kind is read from the
// environment every time): the X11 grab, which a Wayland session refuses unless
// ZORVA_RECORDER_SCREEN=x11 (an X server of its own there, such as a nested one, has windows to see).
class SessionScreen final : public ScreenSource
{
public:
    PrimaryScreen primaryScreen() override
    {
        PrimaryScreen screen = m_x11.primaryScreen();
        if (IsWaylandSession() && qgetenv("ZORVA_RECORDER_SCREEN") != "x11") {
            qCInfo(lcRecorder,
                   "screen: Wayland session (XDG_SESSION_TYPE=%s, WAYLAND_DISPLAY=%s); the X11 grab "
                   "is refused",
                   qgetenv("XDG_SESSION_TYPE").constData(), qgetenv("WAYLAND_DISPLAY").constData());
            screen.refusal = kWaylandRefusal;
        }
        return screen;
    }
    std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &rect, Hresult *status) override
    {
        return m_x11.openGrabber(rect, status);
    }

private:
    linux_backend::X11ScreenSource m_x11{X11Options()};
};

class LinuxBackends final : public PlatformBackendSet
{
public:
    LinuxBackends() { linux_backend::QuietFfmpegLogs(); }

    Backends backends() override
    {
        Backends b;
        b.screen = &m_screen;
        b.sinks = &m_sinks;
        b.audioDevices = &m_devices;
        b.clock = &m_clock;
        b.threads = &m_threads;
        b.audio = &m_audio;
        return b; // no media runtime to start on Linux
    }
    const char *description() const override
    {
        return "X11 screen; FFmpeg writer (libx264, AAC, fragmented MP4); PulseAudio (microphone = default "
               "source, computer audio = the default sink's monitor)";
    }

private:
    SteadyClock m_clock;
    StdThreadLauncher m_threads;
    SessionScreen m_screen;
    linux_backend::FfmpegSinkWriterFactory m_sinks;
    linux_backend::PulseAudioDeviceDirectory m_devices;
    linux_backend::PulseEndpointCaptureFactory m_endpoints;
    linux_backend::PulseMicrophoneSource m_microphones;
    CaptureAudioPath m_audio{{&m_devices, &m_endpoints, &m_microphones}};
};

} // namespace

std::unique_ptr<PlatformBackendSet> MakePlatformBackends()
{
    return std::make_unique<LinuxBackends>();
}

} // namespace zorva::recorder
