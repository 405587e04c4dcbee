/*
 * Plays queued packets back through the capture client calls, with failures taken from a script.
 * The factory holds one endpoint for loopback and one for direct capture, each with its script,
 * packet queue and call counters; a client reaches that state through a pointer, under the
 * factory's mutex. A packet is announced by nextPacketSize, handed out by getBuffer and leaves the
 * queue in releaseBuffer. The factory must outlive its clients, since their destructors lock it.
 */
#include "endpoint_capture_fake.h"

#include <cstring>

namespace zorva::recorder::fake {

namespace {

template <typename T> FakePacket PacketOf(const std::vector<T> &samples, uint32_t channels)
{
    FakePacket packet;
    packet.bytes.resize(samples.size() * sizeof(T));
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!samples.empty())
        std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    // A frame is one sample per channel: 960 stereo samples make 480 frames. channels must not be
    // zero.
    packet.frames = uint32_t(samples.size() / channels);
    return packet;
}

} // namespace

FakePacket FloatPacket(const std::vector<float> &samples, uint32_t channels)
{
    return PacketOf(samples, channels);
}

FakePacket Int16Packet(const std::vector<int16_t> &samples, uint32_t channels)
{
    return PacketOf(samples, channels);
}

FakePacket Int32Packet(const std::vector<int32_t> &samples, uint32_t channels)
{
    return PacketOf(samples, channels);
}

FakePacket SilentPacket(uint32_t frames, uint32_t channels, uint32_t bytesPerSample)
{
    FakePacket packet;
    packet.bytes.assign(size_t(frames) * channels * bytesPerSample, 0x5A);
    packet.frames = frames;
    packet.silent = true;
    return packet;
}

class FakeEndpointClient final : public EndpointCaptureClient
{
public:
    FakeEndpointClient(FakeEndpointCaptureFactory *factory, CaptureMode mode) : m_f(factory), m_mode(mode) {}
    ~FakeEndpointClient() override
    {
        std::lock_guard lock(m_f->m_mutex);
        m_f->m_alive--;
        // A client destroyed without a stop still has to leave the running count.
        if (m_running)
            m_f->endpoint(m_mode).running--;
    }

    Hresult mixFormat(EndpointFormat *format) override
    {
        std::lock_guard lock(m_f->m_mutex);
        *format = m_f->endpoint(m_mode).script.format;
        return m_f->endpoint(m_mode).script.mixFormat;
    }
    Hresult initialize(const EndpointFormat &, int64_t bufferHns) override
    {
        std::lock_guard lock(m_f->m_mutex);
        m_f->endpoint(m_mode).bufferHns = bufferHns;
        return m_f->endpoint(m_mode).script.initialize;
    }
    Hresult openCaptureService() override
    {
        std::lock_guard lock(m_f->m_mutex);
        return m_f->endpoint(m_mode).script.captureService;
    }
    Hresult start() override
    {
        std::lock_guard lock(m_f->m_mutex);
        const Hresult hr = m_f->endpoint(m_mode).script.start;
        // A second start on a running client is not counted again, so stop or the destructor takes
        // off exactly what was added.
        if (Succeeded(hr) && !m_running) {
            m_running = true;
            m_f->endpoint(m_mode).running++;
        }
        return hr;
    }
    void stop() override
    {
        std::lock_guard lock(m_f->m_mutex);
        if (m_running) {
            m_running = false;
            m_f->endpoint(m_mode).running--;
        }
    }
    Hresult nextPacketSize(uint32_t *frames) override
    {
        std::lock_guard lock(m_f->m_mutex);
        auto &e = m_f->endpoint(m_mode);
        const int call = e.nextPacketSizeCalls++;
        // With failNextPacketSizeAt at 3, call 3 fails and call 4 works again; with failForGood,
        // call 4 and later ones fail too. The >= 0 test keeps the default of -1 from failing every
        // call in that mode. The counter belongs to the endpoint, so it runs on across clients.
        if (call == e.script.failNextPacketSizeAt ||
            (e.script.failForGood && e.script.failNextPacketSizeAt >= 0 &&
             call > e.script.failNextPacketSizeAt))
            return e.script.failStatus;
        *frames = e.packets.empty() ? 0 : e.packets.front().frames;
        return kOk;
    }
    // Does not take the packet off the queue: a second call without a releaseBuffer hands out the
    // same one. The data points into m_current, so it outlives the release and lasts until this
    // client's next successful getBuffer.
    Hresult getBuffer(CapturePacket *packet) override
    {
        std::lock_guard lock(m_f->m_mutex);
        auto &e = m_f->endpoint(m_mode);
        if (e.getBufferCalls++ == e.script.failGetBufferAt)
            return e.script.failStatus;
        if (e.packets.empty())
            return kFail;
        m_current = e.packets.front(); // a copy: the queue may grow from another thread meanwhile
        *packet = {m_current.bytes.data(), m_current.frames, m_current.silent};
        return kOk;
    }
    Hresult releaseBuffer(uint32_t frames) override
    {
        std::lock_guard lock(m_f->m_mutex);
        auto &e = m_f->endpoint(m_mode);
        // Only a whole packet can be released: with 480 frames at the front, releasing 240 is
        // refused and the packet stays queued.
        if (e.packets.empty() || e.packets.front().frames != frames)
            return kInvalidArg;
        e.packets.pop_front();
        return kOk;
    }

private:
    FakeEndpointCaptureFactory *m_f;
    CaptureMode m_mode;
    bool m_running = false;
    FakePacket m_current;
};

void FakeEndpointCaptureFactory::setScript(CaptureMode mode, FakeEndpointScript script)
{
    std::lock_guard lock(m_mutex);
    // Only the script is replaced. Queued packets and call counters stay, so a failure index set
    // late still counts from the endpoint's first call.
    endpoint(mode).script = script;
}

void FakeEndpointCaptureFactory::queue(CaptureMode mode, FakePacket packet)
{
    std::lock_guard lock(m_mutex);
    endpoint(mode).packets.push_back(std::move(packet));
}

Hresult FakeEndpointCaptureFactory::activate(const AudioEndpoint &device, CaptureMode mode,
                                             std::unique_ptr<EndpointCaptureClient> *client)
{
    {
        std::lock_guard lock(m_mutex);
        m_activations.push_back(mode == CaptureMode::Loopback ? device.id + " (loopback)" : device.id);
        if (Failed(endpoint(mode).script.activate))
            return endpoint(mode).script.activate;
        // Taken off again by the client's destructor. A scripted failure returns before this,
        // though its attempt is already listed in m_activations.
        m_alive++;
    }
    *client = std::make_unique<FakeEndpointClient>(this, mode);
    return kOk;
}

std::vector<std::string> FakeEndpointCaptureFactory::activations() const
{
    std::lock_guard lock(m_mutex);
    return m_activations;
}

int FakeEndpointCaptureFactory::alive() const
{
    std::lock_guard lock(m_mutex);
    return m_alive;
}

int FakeEndpointCaptureFactory::running(CaptureMode mode) const
{
    std::lock_guard lock(m_mutex);
    return endpoint(mode).running;
}

int64_t FakeEndpointCaptureFactory::bufferHns(CaptureMode mode) const
{
    std::lock_guard lock(m_mutex);
    return endpoint(mode).bufferHns;
}

size_t FakeEndpointCaptureFactory::pending(CaptureMode mode) const
{
    std::lock_guard lock(m_mutex);
    return endpoint(mode).packets.size();
}

} // namespace zorva::recorder::fake
