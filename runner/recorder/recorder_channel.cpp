#include "recorder_channel.h"

#include "platform_backends.h"
#include "recorder_handler.h"

#include "engine/method_channel.h"
#include "engine/plugin_channels.h"

#include <memory>

namespace zorva::recorder {

namespace {
std::unique_ptr<engine::MethodChannel> g_channel;
} // namespace

void RegisterRecorderChannel(engine::Messenger *messenger)
{
    g_channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(channels::kRecorder));
    g_channel->setMethodCallHandler(
        [](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
            HandleRecorderCall(ProcessCaptureSession(), call, std::move(result));
        });
}

engine::MethodChannel *recorderChannel()
{
    return g_channel.get();
}

void StopRecordingAtExit()
{
    if (ProcessCaptureSessionExists())
        ProcessCaptureSession().StopIfRecording();
}

} // namespace zorva::recorder
