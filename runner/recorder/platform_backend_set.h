// The recorder backends of one platform, made once per process. Each platform folder implements
// MakePlatformBackends (runner/recorder/CMakeLists.txt builds the folder of the platform it builds
// for); a platform without backends of its own gets platform/unavailable/, whose screen and devices
// report nothing there and whose writer refuses, so the channel answers and says so.
#pragma once

#include "backends.h"

#include <memory>

namespace zorva::recorder {

class PlatformBackendSet
{
public:
    virtual ~PlatformBackendSet() = default;
    // The backends; they live as long as the set. Made and read on the thread that makes the set.
    virtual Backends backends() = 0;
    // What was chosen, for the log ("X11 screen, FFmpeg writer, PulseAudio").
    virtual const char *description() const = 0;
};

// Makes this platform's backends, choosing among them in a fixed order and logging the choice (an
// environment variable may force a choice, for tests and for users).
std::unique_ptr<PlatformBackendSet> MakePlatformBackends();

} // namespace zorva::recorder
