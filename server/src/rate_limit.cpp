/*
 * Limits failed attempts by storing one time per key, the moment its budget is whole again,
 * instead of a counter. A failure moves that time refill_ms further, and a check compares its
 * distance from now with what the burst allows. AttemptThrottle joins two such budgets: its caller
 * asks wait_s before an attempt and calls failed after a wrong one.
 */
#include "rate_limit.h"

#include <algorithm>
#include <chrono>

namespace zorva {

int64_t FailureBudget::steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A burst of 0 would make even a key without failures wait, hence the lower bound of 1.
FailureBudget::FailureBudget(int64_t burst, int64_t refill_ms, MonotonicMs clock, size_t max_keys)
    : burst_(std::max<int64_t>(1, burst)), refill_ms_(std::max<int64_t>(1, refill_ms)),
      clock_(std::move(clock)), max_keys_(std::max<size_t>(1, max_keys))
{}

int64_t &FailureBudget::slot(const std::string &key, int64_t now)
{
    auto it = whole_at_.find(key);
    if (it != whole_at_.end()) {
        return it->second;
    }
    if (whole_at_.size() >= max_keys_) {
        std::erase_if(whole_at_, [now](const auto &entry) { return entry.second <= now; });
        if (whole_at_.size() >= max_keys_) {
            return overflow_whole_at_;
        }
    }
    return whole_at_.emplace(key, now).first->second;
}

// Reads without adding an entry, so checks of unknown keys do not grow the table.
int64_t FailureBudget::whole_at(const std::string &key, int64_t now) const
{
    auto it = whole_at_.find(key);
    if (it != whole_at_.end()) {
        return it->second;
    }
    return whole_at_.size() >= max_keys_ ? overflow_whole_at_ : now;
}

int64_t FailureBudget::retry_after_s(const std::string &key)
{
    std::lock_guard lock(mutex_);
    const int64_t now = clock_();
    // One more failure must keep the debt within the burst.
    const int64_t debt = std::max(whole_at(key, now), now) - now;
    // With burst 5 and refill_ms 60000, four failures at once leave a debt of 240000 and over is
    // 0; a fifth makes over 60000, a wait of 60 seconds.
    const int64_t over = debt - (burst_ - 1) * refill_ms_;
    return over <= 0 ? 0 : std::max<int64_t>(1, (over + 999) / 1000);
}

bool FailureBudget::is_whole(const std::string &key)
{
    std::lock_guard lock(mutex_);
    const int64_t now = clock_();
    return whole_at(key, now) <= now;
}

void FailureBudget::spend(const std::string &key)
{
    std::lock_guard lock(mutex_);
    const int64_t now = clock_();
    int64_t &until = slot(key, now);
    // Starting from now at the earliest keeps idle time from being saved up as extra attempts.
    until = std::max(until, now) + refill_ms_;
}

size_t FailureBudget::tracked_keys()
{
    std::lock_guard lock(mutex_);
    return whole_at_.size();
}

AttemptThrottle::AttemptThrottle(Rule per_client, Rule per_target, bool spare_clean_clients,
                                 FailureBudget::MonotonicMs clock)
    : clients_(per_client.burst, per_client.refill_ms, clock),
      targets_(per_target.burst, per_target.refill_ms, clock), spare_clean_clients_(spare_clean_clients)
{}

int64_t AttemptThrottle::wait_s(const std::string &client, const std::string &target)
{
    if (int64_t wait = clients_.retry_after_s(client)) {
        return wait;
    }
    int64_t wait = targets_.retry_after_s(target);
    if (wait > 0 && spare_clean_clients_ && clients_.is_whole(client)) {
        return 0;
    }
    return wait;
}

void AttemptThrottle::failed(const std::string &client, const std::string &target)
{
    clients_.spend(client);
    targets_.spend(target);
}

} // namespace zorva
