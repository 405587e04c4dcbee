// The microphone of a recording without computer audio: the default capture device read as 16-bit
// PCM at its own rate and channel count, packet by packet with the device's timestamps.
#pragma once

#include "hresult.h"
#include "setup_step.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorva::recorder {

// One read. No data and no end of stream means a turn without a packet (a gap, or no packet within
// the reader's wait).
struct MicPacket
{
    const uint8_t *data = nullptr; // interleaved 16-bit PCM; valid until the next read
    size_t bytes = 0;
    int64_t timestampHns = 0; // the packet's start on the device's clock, 100-ns units
    bool endOfStream = false;
};

// setPcm16, currentFormat and the destructor run on the control thread while no audio thread runs;
// readSample runs on the audio thread only, never under the writer lock.
class MicrophoneReader
{
public:
    virtual ~MicrophoneReader() = default;

    // Asks for 16-bit signed PCM; rate and channels stay the device's. Prepare: the media type could
    // not be made; Main: the device refused it.
    virtual Hresult setPcm16() = 0;
    // The rate and channel count the reader delivers.
    virtual Hresult currentFormat(uint32_t *rate, uint32_t *channels) = 0;
    // Blocks until the device delivers a packet, for a bounded time (a device that stops delivering
    // must not hold a stop up); the first read starts the device. A failure ends the microphone's
    // audio for the rest of the recording.
    virtual Hresult readSample(MicPacket *packet) = 0;

    // The step of the last failed setPcm16.
    virtual SetupStep failedStep() const { return SetupStep::Main; }
};

class MicrophoneSource
{
public:
    virtual ~MicrophoneSource() = default;

    // Opens the capture device with this endpoint id. Control thread. Prepare: the device's attributes
    // could not be made; Main: the device could not be opened; Finish: no reader could be made on it.
    virtual Hresult open(const std::string &endpointId, std::unique_ptr<MicrophoneReader> *reader) = 0;

    // The step of the last failed open.
    virtual SetupStep failedStep() const { return SetupStep::Main; }
};

} // namespace zorva::recorder
