// The process's capture session on the backends of the platform it was built for; which backends a
// platform has, and the choice among them, is its folder's (platform/<name>/).
#include "platform_backends.h"

#include "platform_backend_set.h"
#include "recorder_log.h"

#include <atomic>

namespace zorva::recorder {

namespace {

std::atomic<bool> g_created{false};

PlatformBackendSet &ProcessBackends()
{
    static const std::unique_ptr<PlatformBackendSet> set = [] {
        auto made = MakePlatformBackends();
        qCInfo(lcRecorder, "recorder backends: %s", made->description());
        return made;
    }();
    return *set;
}

} // namespace

CaptureSession &ProcessCaptureSession()
{
    // The backends are made first and so destroyed last, after the session has stopped.
    PlatformBackendSet &backends = ProcessBackends();
    static CaptureSession session(backends.backends());
    g_created = true;
    return session;
}

RecorderControl &ProcessRecorderControl()
{
    static RecorderControl control(ProcessCaptureSession());
    return control;
}

bool ProcessCaptureSessionExists()
{
    return g_created.load();
}

} // namespace zorva::recorder
