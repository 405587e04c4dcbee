/*
 * Returns the ZORVA_VERSION text, fixed when this library is compiled.
 */
#include "version.h"

namespace zorva::engine {

const char *version()
{
    return ZORVA_VERSION;
}

} // namespace zorva::engine
