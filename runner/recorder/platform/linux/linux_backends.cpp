// The Linux backends and every choice among them, in one place: the screen, the writer, the audio.
#include "audio_device_directory_pulse.h"
#include "endpoint_capture_pulse.h"
#include "microphone_reader_pulse.h"
#include "screen_choice.h"
#include "screen_source_portal.h"
#include "screen_source_x11.h"
#include "sink_writer_ffmpeg.h"

#include "runner/recorder/audio_capture.h"
#include "runner/recorder/platform_backend_set.h"
#include "runner/recorder/recorder_log.h"

#include <QByteArray>

namespace zorva::recorder {

namespace {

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

linux_backend::PortalScreenOptions PortalOptions(linux_backend::X11ScreenSource *x11)
{
    linux_backend::PortalScreenOptions options;
    options.tokenPath = linux_backend::DefaultRestoreTokenPath();
    // Without a Wayland output to ask (a portal forced in an X11 session), the X11 screen's size.
    options.fallbackSize = [x11] { return x11->primaryScreen().rect; };
    return options;
}

// The screen of this session, decided at each probe and start (the environment is read every time):
// the desktop portal's screen cast in a Wayland session, whose X server (if any) holds none of the
// desktop's own windows; the X11 grab otherwise. ZORVA_RECORDER_SCREEN=x11 or =portal forces either
// (an X server of its own in a Wayland session, such as a nested one, has windows to see; a portal
// also serves some X11 desktops).
class SessionScreen final : public ScreenSource
{
public:
    PrimaryScreen primaryScreen() override { return chosen().primaryScreen(); }
    std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &rect, Hresult *status,
                                              std::string *why) override
    {
        return chosen().openGrabber(rect, status, why);
    }

private:
    ScreenSource &chosen()
    {
        const linux_backend::ScreenChoice choice = linux_backend::ChooseScreenBackendFromEnvironment();
        const bool portal = choice.backend == linux_backend::ScreenBackend::Portal;
        qCInfo(lcRecorder, "screen: %s (%s)", portal ? "the desktop portal's screen cast" : "the X11 grab",
               choice.why.c_str());
        if (portal)
            return m_portal;
        return m_x11;
    }

    linux_backend::X11ScreenSource m_x11{X11Options()};
    linux_backend::PortalScreenSource m_portal{PortalOptions(&m_x11)};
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
        return "X11 screen or, in a Wayland session, the desktop portal's screen cast; FFmpeg writer "
               "(libx264, AAC, fragmented MP4); PulseAudio (microphone = default "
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
