// The packet source behind an endpoint capture: one audio endpoint opened in its own sample format,
// handing out packets of whole frames, some marked silent.
#pragma once

#include "audio_device_directory.h"
#include "hresult.h"

#include <cstdint>
#include <memory>

namespace zorva::recorder {

enum class SampleEncoding { Float, Integer, Other };

// The endpoint's own format, as its audio engine mixes it; the capture never asks for a conversion.
struct EndpointFormat
{
    SampleEncoding encoding = SampleEncoding::Other;
    uint32_t bitsPerSample = 0;
    uint32_t rate = 0; // frames per second
    uint32_t channels = 0;
};

// One packet: frames x channels interleaved samples in the endpoint's format. data may be null for a
// silent packet (a hole the device reported).
struct CapturePacket
{
    const uint8_t *data = nullptr;
    uint32_t frames = 0;
    bool silent = false;
};

// Direct: what the endpoint records (a microphone). Loopback: what a playback endpoint plays.
enum class CaptureMode { Direct, Loopback };

// One activated endpoint. activate, mixFormat, initialize, openCaptureService, start, stop and the
// destructor run on the control thread while no audio thread runs; nextPacketSize, getBuffer and
// releaseBuffer run on the mixing thread only, never under the writer lock, and never block.
class EndpointCaptureClient
{
public:
    virtual ~EndpointCaptureClient() = default;

    virtual Hresult mixFormat(EndpointFormat *format) = 0;
    // Prepares a shared capture in format (the mix format itself) with a buffer of bufferHns.
    virtual Hresult initialize(const EndpointFormat &format, int64_t bufferHns) = 0;
    // Makes the capture service (the packet queue) available.
    virtual Hresult openCaptureService() = 0;
    virtual Hresult start() = 0;
    virtual void stop() = 0;

    // Frames in the next pending packet, 0 when none is pending.
    virtual Hresult nextPacketSize(uint32_t *frames) = 0;
    // The next pending packet; valid until releaseBuffer.
    virtual Hresult getBuffer(CapturePacket *packet) = 0;
    virtual Hresult releaseBuffer(uint32_t frames) = 0;
};

class EndpointCaptureFactory
{
public:
    virtual ~EndpointCaptureFactory() = default;

    // Opens endpoint (as the device directory names it) for capture in mode; a Loopback endpoint is a
    // playback device. Control thread; blocks for the backend's own time limit at most.
    virtual Hresult activate(const AudioEndpoint &endpoint, CaptureMode mode,
                             std::unique_ptr<EndpointCaptureClient> *client) = 0;
};

} // namespace zorva::recorder
