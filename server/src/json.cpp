/*
 * Reads and writes JSON text. Parsing runs as recursive descent over one shared position: each
 * routine consumes its own syntax and, on failure, records a message and returns empty, so the
 * error climbs out unchanged and the position becomes the reported offset. Output has two routes:
 * a built tree is dumped recursively, while the streaming writer appends straight to the caller's
 * string and tracks only whether a comma is due. Both routes share one string-escaping function,
 * so keys and texts come out alike either way. Numbers are held as 64-bit integers when they fit
 * and as doubles otherwise, and the typed readers have to allow for that.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

namespace zorva {

// Widens an Int, so callers can read either numeric type. A value of any other type makes std::get
// throw std::bad_variant_access; test is_number() first.
double Json::as_double() const
{
    if (is_int()) {
        return static_cast<double>(std::get<int64_t>(v_));
    }
    return std::get<double>(v_);
}

// Scans the members in order, so the cost grows with the object's size. The pointer refers into
// this value and may dangle once set() adds a key, because the member vector can reallocate.
const Json *Json::find(std::string_view key) const
{
    if (!is_object()) {
        return nullptr;
    }
    for (const auto &[k, v] : as_object()) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

// Replacing a key keeps its place in the output order; a new key goes last. On a value that is
// neither null nor an object, std::get throws std::bad_variant_access. Returns *this so calls can
// be chained.
Json &Json::set(std::string_view key, Json value)
{
    if (is_null()) {
        v_ = Object{};
    }
    auto &obj = std::get<Object>(v_);
    for (auto &[k, v] : obj) {
        if (k == key) {
            v = std::move(value);
            return *this;
        }
    }
    obj.emplace_back(std::string(key), std::move(value));
    return *this;
}

// Like set(), throws std::bad_variant_access when the value is neither null nor an array.
Json &Json::push(Json value)
{
    if (is_null()) {
        v_ = Array{};
    }
    std::get<Array>(v_).push_back(std::move(value));
    return *this;
}

// Returns a copy, so the result outlives this value. An empty string comes back as an engaged
// optional, distinct from a missing key, while an explicit null reads the same as a missing one.
std::optional<std::string> Json::get_string(std::string_view key) const
{
    const Json *v = find(key);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->as_string();
}

// Also takes a Double that holds a whole number, because the parser stores 1e3 or 5.0 as Double:
// those give 1000 and 5, while 2.5 gives nullopt.
std::optional<int64_t> Json::get_int(std::string_view key) const
{
    const Json *v = find(key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (v->is_int()) {
        return v->as_int();
    }
    if (v->type() == Type::Double) {
        double d = v->as_double();
        // The bound lies just under 2^53 (9007199254740992), below which a double holds every
        // integer exactly, so the cast neither overflows nor returns a neighbour of the number
        // that was sent.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
            return static_cast<int64_t>(d);
        }
    }
    return std::nullopt;
}

std::optional<bool> Json::get_bool(std::string_view key) const
{
    const Json *v = find(key);
    if (v == nullptr || !v->is_bool()) {
        return std::nullopt;
    }
    return v->as_bool();
}

// Copies runs of ordinary characters in one append and stops only at those needing an escape. For
// a"b the quote at index 1 flushes a, plain becomes 2, the escaped quote is written, and the final
// append adds b. Bytes from 0x80 up pass through unchanged and unchecked, so the output is valid
// UTF-8 only if the input is.
void append_json_string(std::string &out, std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    size_t plain = 0; // start of the run of characters that need no escape
    for (size_t i = 0; i < s.size(); ++i) {
        // Without the unsigned cast, a platform with signed char would see UTF-8 bytes as
        // negative, and the test against 0x20 would send them to the escapes.
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(s.data() + plain, s.size() - plain);
    out.push_back('"');
}

// Appends to out without clearing it, which lets nested values write into the same string as their
// parent.
void Json::dump_to(std::string &out) const
{
    switch (type()) {
    case Type::Null:
        out += "null";
        break;
    case Type::Bool:
        out += as_bool() ? "true" : "false";
        break;
    case Type::Int: {
        // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out
        // of room.
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, as_int());
        out.append(buf, res.ptr);
        break;
    }
    case Type::Double: {
        double d = std::get<double>(v_);
        // JSON has no notation for infinity or NaN, so these are written as null and do not
        // survive a round trip.
        if (!std::isfinite(d)) {
            out += "null";
            break;
        }
        char buf[64];
        // Gives the shortest text that reads back as the same double. A whole value loses its type
        // on the way: 2.0 is written as 2, which parse() returns as an Int. Readers that must
        // accept both can use as_double() or get_int().
        auto res = std::to_chars(buf, buf + sizeof buf, d);
        out.append(buf, res.ptr);
        break;
    }
    case Type::String:
        append_json_string(out, as_string());
        break;
    case Type::Array: {
        out.push_back('[');
        bool first = true;
        for (const auto &item : as_array()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            item.dump_to(out);
        }
        out.push_back(']');
        break;
    }
    case Type::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto &[k, v] : as_object()) {
            if (!first) {
                out.push_back(',');
            }
            first = false;
            append_json_string(out, k);
            out.push_back(':');
            v.dump_to(out);
        }
        out.push_back('}');
        break;
    }
    }
}

// Runs before each key, value or opening bracket and decides whether a comma is due. For
// {"a":1,"b":2}: key a finds first_ set and writes none, value 1 finds after_key_ set and writes
// none, and key b finds neither and writes the comma.
void JsonWriter::separate()
{
    if (after_key_) {
        after_key_ = false;
    } else if (!first_) {
        out_.push_back(',');
    }
    first_ = false;
}

JsonWriter &JsonWriter::open(char c)
{
    // The order matters: the bracket is itself an item of the enclosing container, so its comma is
    // settled first, and only then does first_ start afresh for the contents.
    separate();
    out_.push_back(c);
    first_ = true;
    return *this;
}

JsonWriter &JsonWriter::close(char c)
{
    out_.push_back(c);
    // The container just closed counts as an item written in its parent, so whatever follows needs
    // a comma. This holds even for an empty [] and is why one flag serves all levels without a
    // stack.
    first_ = false;
    return *this;
}

// Must be followed by exactly one value or container, which uses up after_key_. Keys are not
// checked for repeats.
JsonWriter &JsonWriter::key(std::string_view k)
{
    separate();
    append_json_string(out_, k);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

JsonWriter &JsonWriter::value(std::string_view s)
{
    separate();
    append_json_string(out_, s);
    return *this;
}

JsonWriter &JsonWriter::value(int64_t i)
{
    separate();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, res.ptr);
    return *this;
}

JsonWriter &JsonWriter::value(bool b)
{
    separate();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::null()
{
    separate();
    out_ += "null";
    return *this;
}

std::string Json::dump() const
{
    std::string out;
    dump_to(out);
    return out;
}

namespace {

// The outermost value is at depth 0 and a value at depth 65 is refused. This bounds the recursion
// through value(), array() and object(), and so the stack that a text of nothing but opening
// brackets can use.
constexpr int kMaxDepth = 64;
// Keys of one object. Every object the service reads or writes has a few dozen at most; the bound keeps
// a hostile body from building a huge table.
constexpr size_t kMaxKeys = 1000;
// Objects up to this size find repeated keys by comparing; larger ones through a hash table.
constexpr size_t kLinearKeys = 16;

// Good for one run() over one text, since the position and the error are never reset. It holds
// only a view, so the text must stay alive until run() returns; the resulting Json owns its
// strings.
class Parser
{
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::optional<Json> run(std::string *error)
    {
        skip_ws();
        std::optional<Json> v = value(0);
        if (v) {
            skip_ws();
            // A complete value followed by anything but whitespace is an error: "1 2" parses the
            // 1, then fails at offset 2.
            if (pos_ != s_.size()) {
                fail("trailing characters");
                v.reset();
            }
        }
        // The offset is where parsing stopped, which may lie past the start of the offending
        // token, as with a number out of range. On success *error is left untouched.
        if (!v && error != nullptr) {
            *error = error_ + " at offset " + std::to_string(pos_);
        }
        return v;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
    std::string error_;

    // Keeps the first message, so a later call cannot replace the original cause.
    void fail(const char *msg)
    {
        if (error_.empty()) {
            error_ = msg;
        }
    }

    void skip_ws()
    {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Compares only the word's own length. In nullx the null matches, and the leftover x is
    // refused by whoever reads next, for example as trailing characters.
    bool literal(std::string_view word)
    {
        if (s_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        fail("invalid literal");
        return false;
    }

    // Picks the routine from the first character. Callers skip whitespace beforehand, as a blank
    // here counts as an unexpected character. The routines called from here may rely on pos_ being
    // inside the text.
    std::optional<Json> value(int depth)
    {
        if (depth > kMaxDepth) {
            fail("nesting too deep");
            return std::nullopt;
        }
        if (pos_ >= s_.size()) {
            fail("unexpected end");
            return std::nullopt;
        }
        char c = s_[pos_];
        switch (c) {
        case 'n':
            return literal("null") ? std::optional<Json>(Json(nullptr)) : std::nullopt;
        case 't':
            return literal("true") ? std::optional<Json>(Json(true)) : std::nullopt;
        case 'f':
            return literal("false") ? std::optional<Json>(Json(false)) : std::nullopt;
        case '"': {
            std::string str;
            if (!string(str)) {
                return std::nullopt;
            }
            return Json(std::move(str));
        }
        case '[':
            return array(depth);
        case '{':
            return object(depth);
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                return number();
            }
            fail("unexpected character");
            return std::nullopt;
        }
    }

    std::optional<Json> array(int depth)
    {
        ++pos_; // [
        Json::Array items;
        skip_ws();
        // The empty array is handled only here. The loop below demands a value after each comma,
        // so [1,] fails when value() meets the bracket.
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return Json(std::move(items));
        }
        while (true) {
            skip_ws();
            auto v = value(depth + 1);
            if (!v) {
                return std::nullopt;
            }
            items.push_back(std::move(*v));
            skip_ws();
            if (pos_ >= s_.size()) {
                fail("unterminated array");
                return std::nullopt;
            }
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return Json(std::move(items));
            }
            fail("expected , or ]");
            return std::nullopt;
        }
    }

    // Reads members in text order and settles repeated keys once, at the closing brace. As in
    // array(), a trailing comma is refused, here because a key must follow.
    std::optional<Json> object(int depth)
    {
        ++pos_; // {
        Json::Object members;
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return Json(std::move(members));
        }
        while (true) {
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != '"') {
                fail("expected a key");
                return std::nullopt;
            }
            // Checked before the key is read, and repeats count too: a 1001st member fails even if
            // its name has appeared before.
            if (members.size() == kMaxKeys) {
                fail("too many keys");
                return std::nullopt;
            }
            std::string key;
            if (!string(key)) {
                return std::nullopt;
            }
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') {
                fail("expected :");
                return std::nullopt;
            }
            ++pos_;
            skip_ws();
            auto v = value(depth + 1);
            if (!v) {
                return std::nullopt;
            }
            members.emplace_back(std::move(key), std::move(*v));
            skip_ws();
            if (pos_ >= s_.size()) {
                fail("unterminated object");
                return std::nullopt;
            }
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                merge_repeated_keys(members);
                return Json(std::move(members));
            }
            fail("expected , or }");
            return std::nullopt;
        }
    }

    // A repeated key keeps its first place and its last value.
    static void merge_repeated_keys(Json::Object &members)
    {
        // Repeats are marked first and removed in one pass at the end, so indexes stay valid
        // meanwhile. With a:1, b:2, a:3 the 3 moves into slot 0, slot 2 is marked, and a:3, b:2
        // remains.
        std::vector<bool> dropped(members.size(), false);
        bool any = false;
        // Moves only the value. The keys stay put, which the views in the hash table below depend
        // on.
        auto merge = [&](size_t first, size_t later) {
            members[first].second = std::move(members[later].second);
            dropped[later] = true;
            any = true;
        };
        if (members.size() <= kLinearKeys) {
            for (size_t i = 1; i < members.size(); ++i) {
                for (size_t j = 0; j < i; ++j) {
                    // Scanning from 0 meets a key's first occurrence first, and that one is never
                    // dropped, so a:1, a:2, a:3 merges both later values into slot 0 in turn.
                    if (!dropped[j] && members[j].first == members[i].first) {
                        merge(j, i);
                        break;
                    }
                }
            }
        } else {
            // Views into the keys stay valid: the vector does not change size while the table lives.
            std::unordered_map<std::string_view, size_t> first_of;
            first_of.reserve(members.size());
            for (size_t i = 0; i < members.size(); ++i) {
                // emplace leaves an existing entry alone, so the table keeps the index of the
                // first occurrence however often the key returns.
                auto [it, fresh] = first_of.emplace(members[i].first, i);
                if (!fresh) {
                    merge(it->second, i);
                }
            }
        }
        // Closes the gaps while keeping the order. For a, b, a, c the third slot is dropped, c
        // moves from index 3 to 2, and the one leftover slot is erased. Keys may move now, as the
        // table of views is gone.
        if (any) {
            size_t kept = 0;
            for (size_t i = 0; i < members.size(); ++i) {
                if (!dropped[i]) {
                    // Skips moving a member onto itself, which could leave its contents
                    // unspecified.
                    if (kept != i) {
                        members[kept] = std::move(members[i]);
                    }
                    ++kept;
                }
            }
            members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
        }
    }

    // Checks the JSON grammar by hand before converting, because from_chars alone would accept
    // more, such as -inf. The text decides the type: a fraction or exponent makes a Double even
    // when the value is whole.
    std::optional<Json> number()
    {
        size_t start = pos_;
        bool is_float = false;
        if (s_[pos_] == '-') {
            ++pos_;
        }
        if (pos_ >= s_.size()) {
            fail("bad number");
            return std::nullopt;
        }
        // A leading zero stands alone: in 01 only the 0 is consumed, and the 1 is then refused as
        // a stray character.
        if (s_[pos_] == '0') {
            ++pos_;
        } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                ++pos_;
            }
        } else {
            fail("bad number");
            return std::nullopt;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            is_float = true;
            ++pos_;
            size_t digits = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                ++pos_;
            }
            if (pos_ == digits) {
                fail("bad fraction");
                return std::nullopt;
            }
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            is_float = true;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
                ++pos_;
            }
            size_t digits = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
                ++pos_;
            }
            if (pos_ == digits) {
                fail("bad exponent");
                return std::nullopt;
            }
        }
        const char *first = s_.data() + start;
        const char *last = s_.data() + pos_;
        // An integer too large for int64_t falls through to the double conversion:
        // 9223372036854775808 becomes a Double, with rounding possible for such sizes.
        if (!is_float) {
            int64_t i = 0;
            auto res = std::from_chars(first, last, i);
            if (res.ec == std::errc() && res.ptr == last) {
                return Json(i);
            }
        }
        double d = 0;
        // from_chars takes explicit bounds and ignores the locale, so it suits a view with no
        // terminator and reads the point the same everywhere. A value such as 1e400 ends as an
        // error instead of infinity.
        auto res = std::from_chars(first, last, d);
        if (res.ec != std::errc() || res.ptr != last || !std::isfinite(d)) {
            fail("number out of range");
            return std::nullopt;
        }
        return Json(d);
    }

    // Expects a code point up to 0x10FFFF that is no surrogate; string() ensures both. The lead
    // byte gives the length and each later byte carries six bits: 0x20AC becomes E2 82 AC.
    static void put_utf8(std::string &out, uint32_t cp)
    {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Starts just after the u and consumes four digits of either case. The length is checked up
    // front, so the loop needs no bounds test.
    bool hex4(uint32_t &out)
    {
        if (pos_ + 4 > s_.size()) {
            fail("short \\u escape");
            return false;
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                fail("bad \\u escape");
                return false;
            }
        }
        return true;
    }

    // Copies one raw UTF-8 sequence starting at pos_, checking that it is well formed.
    bool utf8_sequence(std::string &out)
    {
        auto b0 = static_cast<unsigned char>(s_[pos_]);
        int len = 0;
        uint32_t cp = 0;
        // The lead byte rules out several bad forms at once: 80 to BF are continuation bytes, C0
        // and C1 could only start overlong forms, and F5 upward would exceed 0x10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
        } else {
            fail("invalid UTF-8");
            return false;
        }
        if (pos_ + static_cast<size_t>(len) > s_.size()) {
            fail("invalid UTF-8");
            return false;
        }
        for (int i = 1; i < len; ++i) {
            auto b = static_cast<unsigned char>(s_[pos_ + static_cast<size_t>(i)]);
            if ((b & 0xC0) != 0x80) {
                fail("invalid UTF-8");
                return false;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // Catches what the lead byte cannot: E0 80 80 decodes to 0 in three bytes, ED A0 80 to the
        // surrogate 0xD800, and F4 90 80 80 to 0x110000. Two-byte forms need no overlong test,
        // since C2 already starts at 0x80.
        bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            fail("invalid UTF-8");
            return false;
        }
        out.append(s_.data() + pos_, static_cast<size_t>(len));
        // The position moves only after every check has passed, so an error offset points at the
        // lead byte.
        pos_ += static_cast<size_t>(len);
        return true;
    }

    // Appends the decoded text to out, for keys and values alike. On failure out may hold part of
    // the string, and callers discard it.
    bool string(std::string &out)
    {
        ++pos_; // opening quote
        while (true) {
            if (pos_ >= s_.size()) {
                fail("unterminated string");
                return false;
            }
            auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                fail("control character in string");
                return false;
            }
            if (c >= 0x80) {
                if (!utf8_sequence(out)) {
                    return false;
                }
                continue;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= s_.size()) {
                fail("unterminated escape");
                return false;
            }
            char e = s_[pos_++];
            switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                uint32_t cp = 0;
                if (!hex4(cp)) {
                    return false;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (s_.substr(pos_, 2) != "\\u") {
                        fail("lone surrogate");
                        return false;
                    }
                    pos_ += 2;
                    if (!hex4(low)) {
                        return false;
                    }
                    if (low < 0xDC00 || low > 0xDFFF) {
                        fail("lone surrogate");
                        return false;
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail("lone surrogate");
                    return false;
                }
                put_utf8(out, cp);
                break;
            }
            default:
                fail("bad escape");
                return false;
            }
        }
    }
};

} // namespace

std::optional<Json> Json::parse(std::string_view text, std::string *error)
{
    return Parser(text).run(error);
}

} // namespace zorva
