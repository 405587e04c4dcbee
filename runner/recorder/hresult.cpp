#include "hresult.h"

#include <cstdio>

namespace zorva::recorder {

std::string HresultText(Hresult hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "hr=0x%x", static_cast<unsigned>(static_cast<uint32_t>(hr)));
    return text;
}

} // namespace zorva::recorder
