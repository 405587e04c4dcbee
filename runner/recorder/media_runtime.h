// A media framework that must be started before a writer can be created and shut down after it is
// released, once per recording. Platforms whose writer needs no such step have none.
#pragma once

#include "hresult.h"

namespace zorva::recorder {

class MediaRuntime
{
public:
    virtual ~MediaRuntime() = default;
    virtual Hresult startup() = 0; // control thread
    virtual void shutdown() = 0;   // control thread, once per successful startup
};

} // namespace zorva::recorder
