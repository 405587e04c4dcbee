// Backends that record nothing: for a platform the recorder has none for yet, and for a program whose
// backends could not be loaded.
#pragma once

#include "runner/recorder/platform_backend_set.h"

#include <memory>
#include <string>

namespace zorva::recorder {

// refusal, when not empty, is the sentence the probe gives for the missing screen.
std::unique_ptr<PlatformBackendSet>
MakeUnavailableBackends(std::string refusal = {},
                        std::string description = "none on this platform: recording is unavailable");

} // namespace zorva::recorder
