// The message codec reads bytes that cross a channel: any input is refused or decoded, never
// trusted. A value that decodes encodes to bytes that decode to a value with the same encoding
// (compared as bytes, so a NaN double compares equal to itself).
#include "engine/standard_codec.h"

#include <cstdint>
#include <cstdlib>

using zorva::engine::StandardMessageCodec;
using zorva::engine::StandardMethodCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto value = StandardMessageCodec::decode(bytes)) {
        const QByteArray again = StandardMessageCodec::encode(*value);
        const auto round = StandardMessageCodec::decode(again);
        if (!round || StandardMessageCodec::encode(*round) != again)
            std::abort(); // encode and decode disagree
    }
    StandardMethodCodec::decodeMethodCall(bytes);
    StandardMethodCodec::decodeEnvelope(bytes);
    return 0;
}
