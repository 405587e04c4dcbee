/*
 * Moves time forward by the length of a sleep instead of waiting it out, and keeps a list of the
 * sleeps. A sleep cancelled before it begins is not listed.
 */
#include "manual_clock.h"

#include <chrono>
#include <thread>

namespace zorva::recorder::fake {

void ManualClock::sleepMs(int64_t ms, const std::atomic<bool> &cancel)
{
    if (cancel.load())
        return;
    std::function<void(int, int64_t)> hook;
    int index;
    {
        std::lock_guard lock(m_mutex);
        index = int(m_sleeps.size());
        m_sleeps.push_back(ms);
        // Copied so that it runs without the mutex, and can itself call sleeps or setSleepHook
        // without a deadlock.
        hook = m_hook;
    }
    if (hook)
        hook(index, ms);
    if (const int us = m_realPauseUs.load())
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    if (!cancel.load())
        m_now.fetch_add(ms * kHnsPerMs);
}

void ManualClock::setSleepHook(std::function<void(int, int64_t)> hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

std::vector<int64_t> ManualClock::sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

} // namespace zorva::recorder::fake
