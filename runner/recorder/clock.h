// Time for the recorder: a monotonic clock in 100-ns units and a sleep that a stop can cut short.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zorva::recorder {

// 100-ns units per second, the unit of every sample time.
inline constexpr int64_t kHnsPerSecond = 10'000'000;
inline constexpr int64_t kHnsPerMs = 10'000;

class Clock
{
public:
    virtual ~Clock() = default;

    // Monotonic time in 100-ns units. Any thread.
    virtual int64_t nowHns() = 0;

    // Blocks the calling thread for ms milliseconds, or less once cancel is set and wake() was called
    // after setting it. Returns at once when cancel is already set. Any thread; takes no recorder lock.
    virtual void sleepMs(int64_t ms, const std::atomic<bool> &cancel) = 0;

    // Ends the sleeps in progress whose cancel flag is set. Call after setting the flag. Any thread.
    virtual void wake() = 0;
};

// The real clock: std::chrono::steady_clock, and sleeps on a condition variable.
class SteadyClock final : public Clock
{
public:
    int64_t nowHns() override;
    void sleepMs(int64_t ms, const std::atomic<bool> &cancel) override;
    void wake() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

} // namespace zorva::recorder
