// Budgets of failed attempts (wrong sign-in codes, wrong link passwords), kept per key in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zorva {

// Each key may fail `burst` times in a row and regains one attempt every `refill_ms`. Only failures
// spend the budget. Memory stays bounded: keys whose budget is whole again are dropped, and past
// max_keys the newcomers share one budget.
class FailureBudget
{
public:
    using MonotonicMs = std::function<int64_t()>;
    static int64_t steady_ms();

    FailureBudget(int64_t burst, int64_t refill_ms, MonotonicMs clock = steady_ms, size_t max_keys = 100000);
    FailureBudget(const FailureBudget &) = delete;
    FailureBudget &operator=(const FailureBudget &) = delete;

    // 0 when the key may try now; otherwise the whole seconds until it may (at least 1).
    int64_t retry_after_s(const std::string &key);
    // True when the key has failed no attempt that its budget has not regained.
    bool is_whole(const std::string &key);
    void spend(const std::string &key);

    size_t tracked_keys();

private:
    // Per key: the time at which its budget is whole again (at or before now: whole).
    using Table = std::unordered_map<std::string, int64_t>;
    int64_t &slot(const std::string &key, int64_t now);
    int64_t whole_at(const std::string &key, int64_t now) const;

    const int64_t burst_;
    const int64_t refill_ms_;
    MonotonicMs clock_;
    const size_t max_keys_;
    std::mutex mutex_;
    Table whole_at_;
    int64_t overflow_whole_at_ = 0;
};

// Attempts at one target (a video's password, or sign-in codes as a whole) from one client. A client
// waits when its own budget is spent or when the target's is; with spare_clean_clients a spent target
// budget holds back only clients that failed recently, so strangers cannot stop a careful user.
class AttemptThrottle
{
public:
    struct Rule
    {
        int64_t burst;
        int64_t refill_ms;
    };
    AttemptThrottle(Rule per_client, Rule per_target, bool spare_clean_clients,
                    FailureBudget::MonotonicMs clock = FailureBudget::steady_ms);

    // 0 when the client may try the target now; otherwise the seconds to wait (for Retry-After).
    int64_t wait_s(const std::string &client, const std::string &target);
    void failed(const std::string &client, const std::string &target);

private:
    FailureBudget clients_;
    FailureBudget targets_;
    const bool spare_clean_clients_;
};

} // namespace zorva
