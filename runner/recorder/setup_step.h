// Which step of a backend's set-up call failed, for the texts that name it ("mic attrs", "mic open",
// "mic reader" ...). A backend whose call is one step reports Main; each interface says what its steps
// are.
#pragma once

namespace zorva::recorder {

enum class SetupStep {
    Prepare, // what the call needs before it can begin (an attribute store, a media type, an enumerator)
    Main,    // the call's own work
    Finish,  // what follows it (a reader on the opened device)
};

} // namespace zorva::recorder
