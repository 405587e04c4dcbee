// The device probe of "probe": the primary screen's size and the default audio devices.
#pragma once

#include "audio_device_directory.h"
#include "hresult.h"
#include "screen_source.h"

#include "engine/encodable_value.h"

#include <string>

namespace zorva::recorder {

struct EndpointLookup
{
    Hresult status = kOk;
    bool notFound = false;  // the machine has no such device: not an error
    AudioEndpoint endpoint; // on success; the name is never empty
};

// The default endpoint of flow. An empty friendly name becomes "Default microphone" (capture) or
// "Default speakers" (render). Control thread.
EndpointLookup FindDefaultEndpoint(AudioDeviceDirectory &directory, AudioFlow flow);

// The "probe" map: "screenAvailable", "screenWidth", "screenHeight" (not rounded), "screenError" (a
// screen that cannot be recorded, and why), "micName" or "micError", "systemAudioAvailable",
// "systemAudioName" or "systemAudioError". A missing device gives neither its name nor its error.
// Never fails. Control thread.
engine::EncodableMap BuildProbeReply(ScreenSource &screen, AudioDeviceDirectory &directory);

} // namespace zorva::recorder
