// The standard codec: values to bytes and back, and method calls and their reply envelopes.
//
// Wire format (little-endian): one type byte, then the payload.
//   0 null | 1 true | 2 false | 3 int32 | 4 int64 | 6 double (aligned to 8 from the buffer start)
//   7 string: size, UTF-8 bytes | 12 list: size, items | 13 map: size, (key, value) pairs
// A size below 254 is one byte; 254 is followed by a uint16, 255 by a uint32.
// A method call is the method name (a string value) followed by the argument value.
// A reply is either empty (not implemented), 0 followed by the result value, or 1 followed by
// code, message and details; an empty message is written as null.
#pragma once

#include "encodable_value.h"
#include "export.h"

#include <QByteArray>

#include <optional>
#include <string>

namespace zorva::engine {

struct MethodCall
{
    std::string method;
    EncodableValue arguments;
};

// What a caller receives for one method call.
struct ZORVA_ENGINE_EXPORT MethodOutcome
{
    enum class Kind {
        Success,
        Error,         // the handler answered with an error: a platform exception
        MissingPlugin, // not implemented, or nobody listens on the channel
    };

    Kind kind = Kind::MissingPlugin;
    EncodableValue value;               // Success: the result
    std::string code;                   // Error: the error code
    std::optional<std::string> message; // Error: the message; absent when it travelled as null
    EncodableValue details;             // Error: the details

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isMissingPlugin() const { return kind == Kind::MissingPlugin; }

    static MethodOutcome success(EncodableValue value);
    static MethodOutcome error(std::string code, std::optional<std::string> message,
                               EncodableValue details = {});
    static MethodOutcome missingPlugin();
};

class ZORVA_ENGINE_EXPORT StandardMessageCodec
{
public:
    static QByteArray encode(const EncodableValue &value);
    // Nothing when the bytes are not exactly one well-formed value.
    static std::optional<EncodableValue> decode(const QByteArray &bytes);
};

class ZORVA_ENGINE_EXPORT StandardMethodCodec
{
public:
    static QByteArray encodeMethodCall(const MethodCall &call);
    static std::optional<MethodCall> decodeMethodCall(const QByteArray &bytes);

    static QByteArray encodeSuccessEnvelope(const EncodableValue &result);
    static QByteArray encodeErrorEnvelope(const std::string &code, const std::string &message,
                                          const EncodableValue &details);
    // An empty reply is the not-implemented answer.
    static QByteArray encodeNotImplemented() { return {}; }

    // A malformed envelope is reported as an error outcome with code "decode_error".
    static MethodOutcome decodeEnvelope(const QByteArray &bytes);
};

} // namespace zorva::engine
