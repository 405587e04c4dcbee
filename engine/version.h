// The version of this build of ZORVA desktop. It lives in the embedding library, which the program
// and the UI library both load, so the two can never disagree.
#pragma once

#include "export.h"

namespace zorva::engine {

ZORVA_ENGINE_EXPORT const char *version();

} // namespace zorva::engine
