// The method-call handler of the recorder channel: "probe", "start" and "stop".
#pragma once

#include "capture_session.h"

#include "engine/method_channel.h"

#include <memory>

namespace zorva::recorder {

// Dispatches on the exact, case-sensitive method name and answers exactly once before returning;
// any other name gets the not-implemented answer. Holds no state: all of it is session's. Main thread.
void HandleRecorderCall(CaptureSession &session, const engine::MethodCall &call,
                        std::unique_ptr<engine::MethodResult> result);

} // namespace zorva::recorder
