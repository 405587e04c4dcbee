// A clock for tests: time moves only when a test or a sleep moves it.
#pragma once

#include "runner/recorder/clock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace zorva::recorder::fake {

class ManualClock final : public Clock
{
public:
    int64_t nowHns() override { return m_now.load(); }
    // Records the sleep, runs the sleep hook (which may set cancel, as a stop arriving during the
    // sleep), then moves the time by ms unless cancel is set by then.
    void sleepMs(int64_t ms, const std::atomic<bool> &cancel) override;
    void wake() override { m_wakes.fetch_add(1); }

    void advance(int64_t hns) { m_now.fetch_add(hns); }
    void set(int64_t hns) { m_now.store(hns); }

    // Called at the start of each sleep with its index (0 for the first) and its length in ms.
    void setSleepHook(std::function<void(int index, int64_t ms)> hook);
    // A real pause per sleep, so a recording on this clock does not spin a core.
    void setRealPauseUs(int us) { m_realPauseUs = us; }

    std::vector<int64_t> sleeps() const;
    int wakes() const { return m_wakes.load(); }

private:
    std::atomic<int64_t> m_now{1'000'000'000}; // not zero, so "time 0" bugs show
    std::atomic<int> m_wakes{0};
    std::atomic<int> m_realPauseUs{0};
    mutable std::mutex m_mutex;
    std::vector<int64_t> m_sleeps;
    std::function<void(int, int64_t)> m_hook;
};

} // namespace zorva::recorder::fake
