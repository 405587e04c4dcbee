// The microphone of a recording without computer audio, on PulseAudio: a record stream of the
// source as 16-bit PCM at the source's own rate and channel count.
#pragma once

#include "runner/recorder/microphone_reader.h"

namespace zorva::recorder::linux_backend {

// open connects and finds the source; setPcm16 asks for an s16 record stream of it (the server
// converts the sample format, nothing else) and waits until it is ready; the first read uncorks it.
// A read waits at most readWaitMs for a fragment; a hole becomes silence of its length, so the
// timestamps (frames read so far at the stream's rate) keep the device's time line. Blocking steps
// other than the read are bounded by timeoutMs.
class PulseMicrophoneSource final : public MicrophoneSource
{
public:
    explicit PulseMicrophoneSource(int timeoutMs = 2000, int readWaitMs = 50)
        : m_timeoutMs(timeoutMs), m_readWaitMs(readWaitMs)
    {}
    Hresult open(const std::string &endpointId, std::unique_ptr<MicrophoneReader> *reader) override;

private:
    int m_timeoutMs;
    int m_readWaitMs;
};

} // namespace zorva::recorder::linux_backend
