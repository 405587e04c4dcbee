// The process's capture session on the backends of the platform it was built for; which backends a
// platform has, and the choice among them, is its folder's (platform/<name>/).
#include "platform_backends.h"

#include "platform_backend_set.h"
#include "recorder_log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace zorva::recorder {

namespace {

std::atomic<bool> g_created{false};

// The recorder of the process. The control thread is made when the channel is registered; the
// backends and the session only when the first call is handled, on that thread (loading the
// backends may load the media libraries: that never holds the UI thread, nor the start of the
// program). Members are destroyed in reverse: the control thread ends (handling what was queued)
// before the session, the session before its backends.
struct ProcessRecorder
{
    CaptureSession &session()
    {
        std::call_once(m_made, [this] {
            m_backends = MakePlatformBackends();
            qCInfo(lcRecorder, "recorder backends: %s", m_backends->description());
            m_session = std::make_unique<CaptureSession>(m_backends->backends());
            g_created = true;
        });
        return *m_session;
    }

    std::once_flag m_made;
    std::unique_ptr<PlatformBackendSet> m_backends;
    std::unique_ptr<CaptureSession> m_session;
    RecorderControl control{[this]() -> CaptureSession & { return session(); }};
};

ProcessRecorder &processRecorder()
{
    static ProcessRecorder recorder;
    return recorder;
}

} // namespace

CaptureSession &ProcessCaptureSession()
{
    return processRecorder().session();
}

RecorderControl &ProcessRecorderControl()
{
    return processRecorder().control;
}

bool ProcessCaptureSessionExists()
{
    return g_created.load();
}

} // namespace zorva::recorder
