// The values that cross a method channel: null, bool, int32, int64, double, UTF-8 string,
// list and string-keyed map.
#pragma once

#include "export.h"

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace zorva::engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<std::string, EncodableValue>;

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, EncodableList, EncodableMap>;

class ZORVA_ENGINE_EXPORT EncodableValue : public EncodableVariant
{
public:
    using EncodableVariant::EncodableVariant;

    EncodableValue() = default;
    // Without these a string literal would silently become a bool.
    EncodableValue(const char *text) : EncodableVariant(std::string(text)) {}
    EncodableValue(int value) : EncodableVariant(int32_t(value)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(*this); }
    template <typename T> bool is() const { return std::holds_alternative<T>(*this); }
    template <typename T> const T &as() const { return std::get<T>(*this); }
    template <typename T> const T *getIf() const { return std::get_if<T>(this); }

    // For maps: the entry under key, or nullptr when this is not a map or has no such entry.
    const EncodableValue *find(const std::string &key) const;
    // An int32 or int64 as a 64-bit integer; fallback for anything else.
    int64_t toInt64(int64_t fallback = 0) const;

    // Same kind and same content (an int32 never equals an int64).
    friend ZORVA_ENGINE_EXPORT bool operator==(const EncodableValue &a, const EncodableValue &b);
};

} // namespace zorva::engine
