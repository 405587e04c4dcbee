// Stand-in audio endpoints for tests: a factory whose endpoints have a set format, fail the steps
// they are told to, and deliver the packets a test queues.
#pragma once

#include "runner/recorder/endpoint_capture_client.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zorva::recorder::fake {

struct FakeEndpointScript
{
    Hresult activate = kOk;
    Hresult mixFormat = kOk;
    Hresult initialize = kOk;
    Hresult captureService = kOk;
    Hresult start = kOk;
    EndpointFormat format{SampleEncoding::Float, 32, 48'000, 2};
    // The 0-based call of nextPacketSize (or getBuffer) that fails with failStatus; -1: none does.
    int failNextPacketSizeAt = -1;
    int failGetBufferAt = -1;
    Hresult failStatus = kFail;
    // From the failing call of nextPacketSize on, every call fails (a device that went away).
    bool failForGood = false;
};

struct FakePacket
{
    std::vector<uint8_t> bytes;
    uint32_t frames = 0;
    bool silent = false;
};

// Packets in a format: interleaved samples of channels channels.
FakePacket FloatPacket(const std::vector<float> &samples, uint32_t channels);
FakePacket Int16Packet(const std::vector<int16_t> &samples, uint32_t channels);
FakePacket Int32Packet(const std::vector<int32_t> &samples, uint32_t channels);
// A packet flagged silent, whose data is garbage that must not be read.
FakePacket SilentPacket(uint32_t frames, uint32_t channels, uint32_t bytesPerSample);

class FakeEndpointCaptureFactory final : public EndpointCaptureFactory
{
public:
    void setScript(CaptureMode mode, FakeEndpointScript script);
    // Packets the endpoint of mode delivers, in order, to its current or next client. Any thread.
    void queue(CaptureMode mode, FakePacket packet);

    Hresult activate(const AudioEndpoint &endpoint, CaptureMode mode,
                     std::unique_ptr<EndpointCaptureClient> *client) override;

    std::vector<std::string> activations() const; // "id" for direct, "id (loopback)" for loopback
    int alive() const;                            // clients made and not yet destroyed
    int running(CaptureMode mode) const;          // started and not stopped
    int64_t bufferHns(CaptureMode mode) const;    // asked of the last initialize
    size_t pending(CaptureMode mode) const;       // queued packets not yet released

private:
    friend class FakeEndpointClient;
    struct Endpoint
    {
        FakeEndpointScript script;
        std::deque<FakePacket> packets;
        int running = 0;
        int64_t bufferHns = 0;
        int nextPacketSizeCalls = 0;
        int getBufferCalls = 0;
    };
    Endpoint &endpoint(CaptureMode mode) { return m_endpoints[mode == CaptureMode::Loopback ? 1 : 0]; }
    const Endpoint &endpoint(CaptureMode mode) const
    {
        return m_endpoints[mode == CaptureMode::Loopback ? 1 : 0];
    }

    mutable std::mutex m_mutex;
    Endpoint m_endpoints[2];
    std::vector<std::string> m_activations;
    int m_alive = 0;
};

} // namespace zorva::recorder::fake
