// data/recorder.so: the Linux backends as a module of their own, so that the program loads FFmpeg,
// PulseAudio, PipeWire and the X11 extensions only once it records (backends_module.cpp loads it).
#include "runner/recorder/platform_backend_set.h"

extern "C" __attribute__((visibility("default"))) zorva::recorder::PlatformBackendSet *
zorva_recorder_make_backends()
{
    return zorva::recorder::MakePlatformBackends().release();
}
