/*
 * Runs the recorder's calls in the order posted, on one worker thread that the first post starts.
 * Posting and running share the queue and the finishing flag under m_mutex, and the worker handles
 * a call with the mutex released, so new ones can be queued meanwhile. Finishing drains the queue
 * and joins, after which the next post starts a fresh thread.
 */
#include "recorder_control.h"

#include "recorder_handler.h"
#include "recorder_log.h"

#include <system_error>

namespace zorva::recorder {

RecorderControl::~RecorderControl()
{
    // At the end of the process the destructor may run on any thread, the control thread included.
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void RecorderControl::post(engine::MethodCall call, std::unique_ptr<engine::MethodResult> result)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            // finish leaves the flag set; were it kept, the new thread would end once its queue
            // ran empty, still joinable, and later calls would wait unanswered.
            m_finishing = false;
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error &e) {
                qCWarning(lcRecorder, "no control thread (%s); the call runs on the caller's thread",
                          e.what());
            }
        }
        if (m_thread.joinable()) {
            m_jobs.push_back({std::move(call), std::move(result)});
            m_wake.notify_one();
            return;
        }
    }
    HandleRecorderCall(m_session(), call, std::move(result));
}

void RecorderControl::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RecorderControl::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_finishing; });
            // An empty queue, not the flag, ends the thread: with three jobs queued at finish, all
            // three run first.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        HandleRecorderCall(m_session(), job.call, std::move(job.result));
    }
}

} // namespace zorva::recorder
