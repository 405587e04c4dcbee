// A platform the recorder has no backends for yet.
#include "unavailable_backends.h"

namespace zorva::recorder {

std::unique_ptr<PlatformBackendSet> MakePlatformBackends()
{
    return MakeUnavailableBackends();
}

} // namespace zorva::recorder
