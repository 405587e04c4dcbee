// The platform pieces a capture session works with. The session does not own them.
#pragma once

#include "audio_device_directory.h"
#include "audio_path.h"
#include "clock.h"
#include "media_runtime.h"
#include "screen_source.h"
#include "sink_writer.h"
#include "thread_launcher.h"

namespace zorva::recorder {

struct Backends
{
    ScreenSource *screen = nullptr;               // required
    SinkWriterFactory *sinks = nullptr;           // required
    AudioDeviceDirectory *audioDevices = nullptr; // required
    Clock *clock = nullptr;                       // required
    ThreadLauncher *threads = nullptr;            // required
    MediaRuntime *runtime = nullptr;              // optional: a framework to start per recording
    AudioPath *audio = nullptr;                   // optional: no audio path means video-only recordings
};

} // namespace zorva::recorder
