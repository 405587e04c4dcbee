// The backends of a platform the recorder has none for yet: no screen, no audio device, and a writer
// that refuses. The channel still answers: the probe finds no screen, and a start says why.
#include "runner/recorder/platform_backend_set.h"

namespace zorva::recorder {

namespace {

class NoScreen final : public ScreenSource
{
public:
    PrimaryScreen primaryScreen() override { return {}; }
    std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &, Hresult *status, std::string *) override
    {
        *status = kNotImplemented;
        return nullptr;
    }
};

class NoWriter final : public SinkWriterFactory
{
public:
    Hresult create(const std::string &, std::unique_ptr<SinkWriter> *) override { return kNotImplemented; }
};

class NoDevices final : public AudioDeviceDirectory
{
public:
    Hresult findDefault(AudioFlow, AudioEndpoint *) override { return kNotFound; }
};

class UnavailableBackends final : public PlatformBackendSet
{
public:
    Backends backends() override
    {
        Backends b;
        b.screen = &m_screen;
        b.sinks = &m_sinks;
        b.audioDevices = &m_devices;
        b.clock = &m_clock;
        b.threads = &m_threads;
        return b;
    }
    const char *description() const override { return "none on this platform: recording is unavailable"; }

private:
    NoScreen m_screen;
    NoWriter m_sinks;
    NoDevices m_devices;
    SteadyClock m_clock;
    StdThreadLauncher m_threads;
};

} // namespace

std::unique_ptr<PlatformBackendSet> MakePlatformBackends()
{
    return std::make_unique<UnavailableBackends>();
}

} // namespace zorva::recorder
