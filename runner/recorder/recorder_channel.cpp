#include "recorder_channel.h"

#include "platform_backends.h"

#include "engine/method_channel.h"
#include "engine/plugin_channels.h"

#include <memory>

namespace zorva::recorder {

namespace {
std::unique_ptr<engine::MethodChannel> g_channel;
} // namespace

void RegisterRecorderChannel(engine::Messenger *messenger)
{
    RecorderControl &control =
        ProcessRecorderControl(); // the session and its backends come at the first call
    g_channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(channels::kRecorder));
    g_channel->setMethodCallHandler(
        [&control](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
            control.post(call, std::move(result));
        });
}

engine::MethodChannel *recorderChannel()
{
    return g_channel.get();
}

void StopRecordingAtExit()
{
    if (!ProcessCaptureSessionExists())
        return;
    // The calls already made are answered first (a stop the UI sent as the window closed included).
    ProcessRecorderControl().finish();
    ProcessCaptureSession().StopIfRecording();
}

} // namespace zorva::recorder
