/*
 * Turns a method call into work on the capture session and answers through the result object. The
 * dispatcher owns that object and lends it to the start and stop helpers, whose paths each end in
 * one error or one success. Failures the session reports travel as a code and message, with a
 * default code when it gave none, while audio problems of a start that went through are entries of
 * a successful reply.
 */
#include "recorder_handler.h"

#include "probe.h"

namespace zorva::recorder {

namespace {

void HandleStart(CaptureSession &session, const engine::EncodableValue &arguments,
                 engine::MethodResult &result)
{
    const engine::EncodableValue *pathValue = arguments.find("path");
    const std::string *path = pathValue ? pathValue->getIf<std::string>() : nullptr;
    // A missing path, one of another type and an empty one all end here, before the session is
    // touched.
    if (!path || path->empty()) {
        result.error("start_failed", "no output path given");
        return;
    }
    const engine::EncodableValue *systemAudioValue = arguments.find("systemAudio");
    const bool *systemAudioFlag = systemAudioValue ? systemAudioValue->getIf<bool>() : nullptr;
    // Absent or not a bool counts as false, so system audio is requested only on an explicit true.
    const bool systemAudio = systemAudioFlag && *systemAudioFlag;

    std::string code, message;
    const Hresult hr = session.StartRecording(*path, systemAudio, &code, &message);
    if (Failed(hr)) {
        result.error(code.empty() ? "start_failed" : code, message);
        return;
    }
    engine::EncodableMap reply{{"audio", session.audioActive()}};
    if (!session.micError().empty())
        reply["micError"] = session.micError();
    if (!session.systemAudioError().empty())
        reply["systemAudioError"] = session.systemAudioError();
    result.success(reply);
}

void HandleStop(CaptureSession &session, engine::MethodResult &result)
{
    std::string code, message;
    engine::EncodableMap reply, details;
    const Hresult hr = session.StopRecording(&code, &message, &reply, &details);
    if (Failed(hr)) {
        // The details name the file that may hold what was recorded; null when there is none.
        result.error(code.empty() ? "stop_failed" : code, message,
                     details.empty() ? engine::EncodableValue() : engine::EncodableValue(details));
        return;
    }
    result.success(reply);
}

} // namespace

void HandleRecorderCall(CaptureSession &session, const engine::MethodCall &call,
                        std::unique_ptr<engine::MethodResult> result)
{
    if (call.method == "probe")
        result->success(BuildProbeReply(*session.backends().screen, *session.backends().audioDevices));
    else if (call.method == "start")
        HandleStart(session, call.arguments, *result);
    else if (call.method == "stop")
        HandleStop(session, *result);
    else
        result->notImplemented();
}

} // namespace zorva::recorder
