// The default audio devices as the PulseAudio server (or PipeWire's pulse server) names them: the
// default source is the microphone, the default sink the playback device.
#pragma once

#include "runner/recorder/audio_device_directory.h"

namespace zorva::recorder::linux_backend {

// Each lookup connects to the server (PULSE_SERVER, else the user's), asks, and disconnects; it never
// starts a server. Blocks the calling thread for at most timeoutMs.
class PulseAudioDeviceDirectory final : public AudioDeviceDirectory
{
public:
    explicit PulseAudioDeviceDirectory(int timeoutMs = 2000) : m_timeoutMs(timeoutMs) {}

    // Capture: the default source; a monitor of a playback device is not a microphone (kNotFound).
    // Render: the default sink. The endpoint id is the source's or sink's name, the friendly name its
    // description. A server that cannot be reached gives kAudioServiceNotRunning.
    Hresult findDefault(AudioFlow flow, AudioEndpoint *endpoint) override;

private:
    int m_timeoutMs;
};

} // namespace zorva::recorder::linux_backend
