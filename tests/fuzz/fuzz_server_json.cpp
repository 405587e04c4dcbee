// The service parses every request body with its own JSON reader: any bytes are refused or read,
// and what is read writes back to text that reads to the same value.
#include "server/src/json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    const auto value = zorva::Json::parse(text, &error);
    if (!value) {
        if (error.empty())
            std::abort(); // a refusal says why
        return 0;
    }
    const std::string written = value->dump();
    const auto again = zorva::Json::parse(written);
    if (!again || again->dump() != written)
        std::abort(); // the writer and the reader disagree
    return 0;
}
