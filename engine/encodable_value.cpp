#include "encodable_value.h"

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

} // namespace zorva::engine
