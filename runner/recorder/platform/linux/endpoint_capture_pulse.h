// Endpoint captures on PulseAudio: a record stream of a source in the source's own sample format, its
// rate and its channel count. Computer audio is the monitor source of the playback device (the sink).
#pragma once

#include "runner/recorder/endpoint_capture_client.h"

namespace zorva::recorder::linux_backend {

// activate connects to the server and finds the source (Direct: the source with the endpoint's id;
// Loopback: the monitor of the sink with that id). mixFormat is the source's sample format;
// initialize asks for a corked record stream of it; openCaptureService waits until the stream is
// ready; start and stop uncork and cork it. Packets are the stream's fragments; a hole the server
// reports is a silent packet. Each blocking step is bounded by timeoutMs.
class PulseEndpointCaptureFactory final : public EndpointCaptureFactory
{
public:
    explicit PulseEndpointCaptureFactory(int timeoutMs = 2000) : m_timeoutMs(timeoutMs) {}
    Hresult activate(const AudioEndpoint &endpoint, CaptureMode mode,
                     std::unique_ptr<EndpointCaptureClient> *client) override;

private:
    int m_timeoutMs;
};

} // namespace zorva::recorder::linux_backend
