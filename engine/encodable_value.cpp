/*
 * Lookup, integer widening and deep equality for EncodableValue, each decided by which alternative
 * the variant holds; a mismatched kind gives nullptr, the fallback or false.
 */
#include "encodable_value.h"

#include <algorithm>

namespace zorva::engine {

const EncodableValue *EncodableValue::find(const std::string &key) const
{
    const auto *map = getIf<EncodableMap>();
    if (!map)
        return nullptr;
    auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

int64_t EncodableValue::toInt64(int64_t fallback) const
{
    if (const auto *v = getIf<int32_t>())
        return *v;
    if (const auto *v = getIf<int64_t>())
        return *v;
    return fallback;
}

bool operator==(const EncodableValue &a, const EncodableValue &b)
{
    // Has to come first: std::get<T>(b) below throws if b holds another alternative than a.
    if (a.index() != b.index())
        return false;
    return std::visit(
        [&b](const auto &x) {
            using T = std::decay_t<decltype(x)>;
            const T &y = std::get<T>(b);
            if constexpr (std::is_same_v<T, EncodableList>) {
                // With both end iterators given, lengths count too: {1} and {1, 2} differ. Nested
                // values recurse through this operator.
                return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                                  [](const EncodableValue &l, const EncodableValue &r) { return l == r; });
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto &l, const auto &r) {
                    return l.first == r.first && l.second == r.second;
                });
            } else {
                // Doubles compare by value, so a NaN differs even from itself.
                return x == y;
            }
        },
        static_cast<const EncodableVariant &>(a));
}

} // namespace zorva::engine
