// The recorder channel's calls, run one after another on a thread of their own: the blocking work
// behind them (device lookups, encoder set-up, joining the capture threads, finalising the file) never
// holds the UI thread, and the replies still reach the UI through the messenger's event queue. One
// thread keeps the channel's rule that a call is answered before the next one is handled, so a start
// and a stop never overlap.
#pragma once

#include "capture_session.h"

#include "engine/method_channel.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zorva::recorder {

class RecorderControl
{
public:
    explicit RecorderControl(CaptureSession &session)
        : m_session([&session]() -> CaptureSession & { return session; })
    {}
    // The session is made by session() when the first call is handled (on the control thread): the
    // process pays for the recorder's backends only once it records.
    explicit RecorderControl(std::function<CaptureSession &()> session) : m_session(std::move(session)) {}
    // Handles what is queued, then ends the thread.
    ~RecorderControl();
    RecorderControl(const RecorderControl &) = delete;
    RecorderControl &operator=(const RecorderControl &) = delete;

    // Queues call; its result is answered on the control thread. On the messenger's (main) thread,
    // like finish. When no thread can be started, the call is handled at once on the caller's thread.
    void post(engine::MethodCall call, std::unique_ptr<engine::MethodResult> result);

    // Handles what is queued and ends the thread; a later post starts a new one.
    void finish();

private:
    struct Job
    {
        engine::MethodCall call;
        std::unique_ptr<engine::MethodResult> result;
    };
    void run();

    std::function<CaptureSession &()> m_session;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_finishing = false;
    std::thread m_thread;
};

} // namespace zorva::recorder
