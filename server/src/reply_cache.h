// Replies kept as written text while the data behind them is unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zorva {

// Text per key, tagged with the store generation it was made at (Store::generation()); a lookup at any
// other generation misses. At most max_entries are kept.
class ReplyCache
{
public:
    explicit ReplyCache(size_t max_entries) : max_entries_(max_entries) {}

    std::shared_ptr<const std::string> find(const std::string &key, uint64_t generation)
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        return it != entries_.end() && it->second.generation == generation ? it->second.text : nullptr;
    }

    void put(const std::string &key, uint64_t generation, std::shared_ptr<const std::string> text)
    {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= max_entries_ && !entries_.contains(key)) {
            // Entries of an older generation can never be used again.
            std::erase_if(entries_, [generation](const auto &e) { return e.second.generation < generation; });
            if (entries_.size() >= max_entries_) {
                entries_.erase(entries_.begin());
            }
        }
        entries_[key] = Entry{generation, std::move(text)};
    }

private:
    struct Entry
    {
        uint64_t generation = 0;
        std::shared_ptr<const std::string> text;
    };
    const size_t max_entries_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace zorva
