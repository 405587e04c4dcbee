/*
 * Turns values into tagged bytes and back, and builds method calls and reply envelopes from such
 * values. Writer appends to a byte array and Reader walks one with a cursor; the two mirror each
 * other, so a change to the layout in one needs the same change in the other. Lists and maps
 * recurse through value() on both sides. Input that cannot be read yields an empty optional, which
 * decodeEnvelope turns into an error outcome. Double padding counts from the start of the whole
 * buffer, so one Writer or Reader position has to cover a complete message, including its envelope
 * byte.
 */
#include "standard_codec.h"

#include <cstring>

namespace zorva::engine {

namespace {

// These numbers are the wire format itself, gaps included: renumbering one breaks the exchange
// with the other side.
enum Tag : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kDouble = 6,
    kString = 7,
    kList = 12,
    kMap = 13,
};

// Deep nesting is refused rather than recursed into: the bytes may come from anywhere.
constexpr int kMaxDepth = 64;

// Appends to a buffer it only refers to, so the buffer must outlive it. Bytes already there count
// towards alignment.
class Writer
{
public:
    explicit Writer(QByteArray &out) : m_out(out) {}

    void value(const EncodableValue &v)
    {
        // The cast exposes the underlying variant to std::visit; overload resolution then picks
        // the write() for the type held.
        std::visit([this](const auto &x) { write(x); }, static_cast<const EncodableVariant &>(v));
    }

private:
    void byte(uint8_t b) { m_out.append(char(b)); }
    template <typename T> void raw(T v)
    {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T)); // the wire is little-endian, like every platform we build for
        m_out.append(bytes, sizeof(T));
    }
    void size(size_t n)
    {
        // For example, 253 is the single byte 253, 254 becomes 254 254 0, and 300 becomes 254 44
        // 1. The values 254 and 255 are taken as markers, so they need the longer form themselves.
        if (n < 254) {
            byte(uint8_t(n));
        } else if (n <= 0xffff) {
            byte(254);
            raw(uint16_t(n));
        } else {
            byte(255);
            raw(uint32_t(n));
        }
    }
    void align(int to)
    {
        // Pads with zeros up to a multiple of to. A double encoded alone has its tag at 0, seven
        // zeros and its payload at 8; behind an envelope byte the tag is at 1 and six zeros
        // follow.
        while (m_out.size() % to)
            byte(0);
    }

    void write(std::monostate) { byte(kNull); }
    void write(bool b) { byte(b ? kTrue : kFalse); }
    void write(int32_t v)
    {
        byte(kInt32);
        raw(v);
    }
    void write(int64_t v)
    {
        byte(kInt64);
        raw(v);
    }
    void write(double v)
    {
        byte(kDouble);
        align(8);
        raw(v);
    }
    void write(const std::string &s)
    {
        byte(kString);
        size(s.size());
        m_out.append(s.data(), qsizetype(s.size()));
    }
    void write(const EncodableList &list)
    {
        byte(kList);
        size(list.size());
        for (const auto &item : list)
            value(item);
    }
    void write(const EncodableMap &map)
    {
        byte(kMap);
        size(map.size());
        for (const auto &[key, item] : map) {
            // Writes the string tag too, which Reader checks before each key.
            write(key);
            value(item);
        }
    }

    QByteArray &m_out;
};

// Walks the bytes without owning them, so they must outlive it. After a failed read the cursor may
// stand in the middle of a value, and the whole message has to be given up.
class Reader
{
public:
    explicit Reader(const QByteArray &in) : m_in(in) {}

    bool atEnd() const { return m_pos == m_in.size(); }

    std::optional<EncodableValue> value(int depth = 0)
    {
        uint8_t tag;
        // The outermost value has depth 0, so a value inside 64 nested lists or maps is still read
        // and one inside 65 is refused.
        if (depth > kMaxDepth || !byte(tag))
            return std::nullopt;
        switch (tag) {
        case kNull:
            return EncodableValue();
        case kTrue:
            return EncodableValue(true);
        case kFalse:
            return EncodableValue(false);
        case kInt32: {
            int32_t v;
            if (!raw(v))
                return std::nullopt;
            return EncodableValue(v);
        }
        case kInt64: {
            int64_t v;
            if (!raw(v))
                return std::nullopt;
            return EncodableValue(v);
        }
        case kDouble: {
            double v;
            // Skips the padding by position alone, without looking at what the pad bytes hold.
            if (!align(8) || !raw(v))
                return std::nullopt;
            return EncodableValue(v);
        }
        case kString: {
            auto s = string();
            if (!s)
                return std::nullopt;
            return EncodableValue(std::move(*s));
        }
        case kList: {
            size_t n;
            if (!size(n))
                return std::nullopt;
            EncodableList list;
            for (size_t i = 0; i < n; ++i) {
                auto item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                list.push_back(std::move(*item));
            }
            return EncodableValue(std::move(list));
        }
        case kMap: {
            size_t n;
            if (!size(n))
                return std::nullopt;
            EncodableMap map;
            for (size_t i = 0; i < n; ++i) {
                uint8_t keyTag;
                if (!byte(keyTag) || keyTag != kString)
                    return std::nullopt; // only string keys travel
                auto key = string();
                if (!key)
                    return std::nullopt;
                auto item = value(depth + 1);
                if (!item)
                    return std::nullopt;
                // When a key occurs twice, the later value replaces the earlier one.
                map.insert_or_assign(std::move(*key), std::move(*item));
            }
            return EncodableValue(std::move(map));
        }
        default:
            // An unknown tag says nothing about the length of its payload, so reading cannot
            // continue past it.
            return std::nullopt;
        }
    }

    bool byte(uint8_t &b)
    {
        if (m_pos >= m_in.size())
            return false;
        b = uint8_t(m_in[m_pos++]);
        return true;
    }

private:
    template <typename T> bool raw(T &v)
    {
        // Compares with the bytes left, which is never negative because the cursor moves only
        // after such a check.
        if (m_in.size() - m_pos < qsizetype(sizeof(T)))
            return false;
        // memcpy because the position need not be aligned for T: only doubles are padded.
        std::memcpy(&v, m_in.constData() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }
    bool size(size_t &n)
    {
        uint8_t b;
        if (!byte(b))
            return false;
        if (b < 254) {
            n = b;
            return true;
        }
        if (b == 254) {
            uint16_t v;
            if (!raw(v))
                return false;
            n = v;
            return true;
        }
        uint32_t v;
        if (!raw(v))
            return false;
        n = v;
        // A size can never exceed what is left: refuse before allocating for it.
        return qsizetype(n) <= m_in.size() - m_pos;
    }
    bool align(int to)
    {
        while (m_pos % to) {
            uint8_t pad;
            if (!byte(pad))
                return false;
        }
        return true;
    }
    std::optional<std::string> string()
    {
        size_t n;
        if (!size(n) || qsizetype(n) > m_in.size() - m_pos)
            return std::nullopt;
        // Copied by length, so zero bytes inside the string survive.
        std::string s(m_in.constData() + m_pos, n);
        m_pos += qsizetype(n);
        return s;
    }

    const QByteArray &m_in;
    qsizetype m_pos = 0;
};

} // namespace

MethodOutcome MethodOutcome::success(EncodableValue value)
{
    MethodOutcome o;
    o.kind = Kind::Success;
    o.value = std::move(value);
    return o;
}

MethodOutcome MethodOutcome::error(std::string code, std::optional<std::string> message,
                                   EncodableValue details)
{
    MethodOutcome o;
    o.kind = Kind::Error;
    o.code = std::move(code);
    o.message = std::move(message);
    o.details = std::move(details);
    return o;
}

MethodOutcome MethodOutcome::missingPlugin()
{
    // A default-constructed outcome already has the kind MissingPlugin.
    return MethodOutcome();
}

QByteArray StandardMessageCodec::encode(const EncodableValue &value)
{
    QByteArray out;
    Writer(out).value(value);
    return out;
}

std::optional<EncodableValue> StandardMessageCodec::decode(const QByteArray &bytes)
{
    Reader reader(bytes);
    auto value = reader.value();
    // Bytes left over after the value make the whole input invalid.
    if (!value || !reader.atEnd())
        return std::nullopt;
    return value;
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall &call)
{
    QByteArray out;
    Writer writer(out);
    // Two values back to back, with no count or separator. The method "init" with null arguments
    // is 7 4 i n i t 0, seven bytes.
    writer.value(call.method);
    writer.value(call.arguments);
    return out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray &bytes)
{
    Reader reader(bytes);
    auto method = reader.value();
    if (!method || !method->is<std::string>())
        return std::nullopt;
    // Arguments must be present even when there are none: null still takes its one byte.
    auto arguments = reader.value();
    if (!arguments || !reader.atEnd())
        return std::nullopt;
    return MethodCall{method->as<std::string>(), std::move(*arguments)};
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue &result)
{
    QByteArray out;
    // Goes in before the Writer starts, so that it counts towards the alignment of doubles in the
    // result.
    out.append(char(0));
    Writer(out).value(result);
    return out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const std::string &code, const std::string &message,
                                                    const EncodableValue &details)
{
    QByteArray out;
    out.append(char(1));
    Writer writer(out);
    writer.value(code);
    // Null stands for an empty message, and decodeEnvelope gives it back as an absent one.
    writer.value(message.empty() ? EncodableValue() : EncodableValue(message));
    writer.value(details);
    return out;
}

MethodOutcome StandardMethodCodec::decodeEnvelope(const QByteArray &bytes)
{
    // Has to come before any reading: empty means not implemented, not malformed.
    if (bytes.isEmpty())
        return MethodOutcome::missingPlugin();
    const auto malformed = [] { return MethodOutcome::error("decode_error", "malformed reply envelope"); };
    Reader reader(bytes);
    uint8_t kind = 0xff;
    // Taken through the Reader rather than cut off the array, which would shift the alignment of
    // any double behind it.
    reader.byte(kind); // cannot fail: bytes is not empty
    if (kind == 0) {
        auto value = reader.value();
        if (!value || !reader.atEnd())
            return malformed();
        return MethodOutcome::success(std::move(*value));
    }
    if (kind != 1)
        return malformed();
    // The three reads must keep the order in which encodeErrorEnvelope writes them. They are
    // checked together afterwards, so one failure rejects the envelope whatever the later reads
    // return.
    auto code = reader.value();
    auto message = reader.value();
    auto details = reader.value();
    if (!code || !code->is<std::string>() || !message || !(message->isNull() || message->is<std::string>()) ||
        !details || !reader.atEnd())
        return malformed();
    std::optional<std::string> text;
    if (message->is<std::string>())
        text = message->as<std::string>();
    return MethodOutcome::error(code->as<std::string>(), std::move(text), std::move(*details));
}

} // namespace zorva::engine
