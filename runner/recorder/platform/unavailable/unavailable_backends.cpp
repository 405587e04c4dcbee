// No backends: no screen, no audio device, and a writer that refuses. The channel still answers: the
// probe finds no screen, and a start says why.
#include "unavailable_backends.h"

#include <string>

namespace zorva::recorder {

namespace {

class NoScreen final : public ScreenSource
{
public:
    explicit NoScreen(std::string refusal) : m_refusal(std::move(refusal)) {}
    // The rectangle keeps its zero size, so BuildProbeReply gives screenAvailable false even when
    // m_refusal is empty; a non-empty one also becomes the reply's screenError.
    PrimaryScreen primaryScreen() override { return {{}, m_refusal}; }
    // Sets only status and leaves the reason string untouched, so the caller has just
    // kNotImplemented to go by.
    std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &, Hresult *status, std::string *) override
    {
        *status = kNotImplemented;
        return nullptr;
    }

private:
    std::string m_refusal;
};

class NoWriter final : public SinkWriterFactory
{
public:
    Hresult create(const std::string &, std::unique_ptr<SinkWriter> *) override { return kNotImplemented; }
};

class NoDevices final : public AudioDeviceDirectory
{
public:
    // kNotFound rather than kNotImplemented: FindDefaultEndpoint takes it as a machine without the
    // device, so the probe reply carries neither micError nor systemAudioError.
    Hresult findDefault(AudioFlow, AudioEndpoint *) override { return kNotFound; }
};

class UnavailableBackends final : public PlatformBackendSet
{
public:
    UnavailableBackends(std::string refusal, std::string description)
        : m_screen(std::move(refusal)), m_description(std::move(description))
    {}
    // Hands out pointers to this object's own members, so whoever keeps the returned struct must
    // let go of it before the set is destroyed.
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
    const char *description() const override { return m_description.c_str(); }

private:
    NoScreen m_screen;
    NoWriter m_sinks;
    NoDevices m_devices;
    SteadyClock m_clock;
    StdThreadLauncher m_threads;
    std::string m_description;
};

} // namespace

std::unique_ptr<PlatformBackendSet> MakeUnavailableBackends(std::string refusal, std::string description)
{
    return std::make_unique<UnavailableBackends>(std::move(refusal), std::move(description));
}

} // namespace zorva::recorder
