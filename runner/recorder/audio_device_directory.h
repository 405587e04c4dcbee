// The machine's default audio devices: the microphone (capture) and the playback device (render).
#pragma once

#include "hresult.h"
#include "setup_step.h"

#include <string>

namespace zorva::recorder {

enum class AudioFlow { Capture, Render };

struct AudioEndpoint
{
    std::string id;   // how the backend opens the device
    std::string name; // its friendly name, UTF-8; may be empty
};

class AudioDeviceDirectory
{
public:
    virtual ~AudioDeviceDirectory() = default;

    // The default endpoint of flow. kNotFound when the machine has none; any other failure as its
    // status. Control thread; blocks for the lookup (bounded by the backend's own time limit).
    // Prepare: the device enumerator could not be made; Main: the lookup failed.
    virtual Hresult findDefault(AudioFlow flow, AudioEndpoint *endpoint) = 0;

    // The step of the last failed findDefault.
    virtual SetupStep failedStep() const { return SetupStep::Main; }
};

} // namespace zorva::recorder
