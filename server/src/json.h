// A small JSON value with a strict parser and a compact writer. Objects keep their insertion order so
// replies read in the order they were built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zorva {

class Json
{
public:
    using Array = std::vector<Json>;
    using Object = std::vector<std::pair<std::string, Json>>;
    enum class Type { Null, Bool, Int, Double, String, Array, Object };

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool b) : v_(b) {}
    Json(int i) : v_(static_cast<int64_t>(i)) {}
    Json(int64_t i) : v_(i) {}
    Json(double d) : v_(d) {}
    Json(const char *s) : v_(std::string(s)) {}
    Json(std::string s) : v_(std::move(s)) {}
    Json(std::string_view s) : v_(std::string(s)) {}
    Json(Array a) : v_(std::move(a)) {}
    Json(Object o) : v_(std::move(o)) {}

    static Json array() { return Json(Array{}); }
    static Json object() { return Json(Object{}); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_int() const { return type() == Type::Int; }
    bool is_number() const { return type() == Type::Int || type() == Type::Double; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    bool as_bool() const { return std::get<bool>(v_); }
    int64_t as_int() const { return std::get<int64_t>(v_); }
    double as_double() const;
    const std::string &as_string() const { return std::get<std::string>(v_); }
    const Array &as_array() const { return std::get<Array>(v_); }
    Array &as_array() { return std::get<Array>(v_); }
    const Object &as_object() const { return std::get<Object>(v_); }

    // Object access. find gives nullptr for a missing key or a value that is not an object.
    const Json *find(std::string_view key) const;
    // Sets (or replaces) a key of an object; a null value turns into an object first.
    Json &set(std::string_view key, Json value);
    // Appends to an array; a null value turns into an array first.
    Json &push(Json value);

    // Typed reads of an object's keys: nullopt when the key is missing or of another type.
    std::optional<std::string> get_string(std::string_view key) const;
    std::optional<int64_t> get_int(std::string_view key) const;
    std::optional<bool> get_bool(std::string_view key) const;

    std::string dump() const;
    void dump_to(std::string &out) const;

    // Strict RFC 8259 parsing (UTF-8 checked, nesting limited). nullopt and a message on error.
    static std::optional<Json> parse(std::string_view text, std::string *error = nullptr);

    bool operator==(const Json &other) const { return v_ == other.v_; }

private:
    std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object> v_{nullptr};
};

// Appends the JSON form of a string (with quotes) to out.
void append_json_string(std::string &out, std::string_view s);

// Writes JSON text straight into a string, for replies too large to build as a tree first (a list of a
// thousand videos). The caller keeps the nesting right; commas are placed here.
class JsonWriter
{
public:
    explicit JsonWriter(std::string &out) : out_(out) {}

    JsonWriter &begin_object() { return open('{'); }
    JsonWriter &end_object() { return close('}'); }
    JsonWriter &begin_array() { return open('['); }
    JsonWriter &end_array() { return close(']'); }
    JsonWriter &key(std::string_view k);

    JsonWriter &value(std::string_view s);
    JsonWriter &value(const char *s) { return value(std::string_view(s)); }
    JsonWriter &value(const std::string &s) { return value(std::string_view(s)); }
    JsonWriter &value(int64_t i);
    JsonWriter &value(bool b);
    JsonWriter &null();
    // A text, or null when there is none.
    JsonWriter &value(const std::optional<std::string> &s) { return s ? value(*s) : null(); }

private:
    JsonWriter &open(char c);
    JsonWriter &close(char c);
    void separate();

    std::string &out_;
    bool first_ = true;      // nothing written yet in the innermost array or object
    bool after_key_ = false; // the next value belongs to the key just written
};

} // namespace zorva
