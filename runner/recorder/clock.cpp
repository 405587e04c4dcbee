#include "clock.h"

#include <chrono>

namespace zorva::recorder {

int64_t SteadyClock::nowHns()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, kHnsPerSecond>>>(since)
        .count();
}

void SteadyClock::sleepMs(int64_t ms, const std::atomic<bool> &cancel)
{
    if (ms <= 0)
        return;
    std::unique_lock lock(m_mutex);
    // The flag is read under the mutex that wake() takes, so a wake after the flag is set is never lost.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return cancel.load(); });
}

void SteadyClock::wake()
{
    {
        std::lock_guard lock(m_mutex);
    }
    m_wake.notify_all();
}

} // namespace zorva::recorder
