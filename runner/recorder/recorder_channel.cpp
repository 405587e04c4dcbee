#include "recorder_channel.h"

#include "engine/method_channel.h"
#include "engine/plugin_channels.h"

#include <memory>

namespace zorva::recorder {

namespace {
std::unique_ptr<engine::MethodChannel> g_channel;
} // namespace

void RegisterRecorderChannel(engine::Messenger *messenger)
{
    // The capture session answers on this channel once it is built into the runner; until then
    // calls find no handler and the UI sees a missing recorder.
    g_channel = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(channels::kRecorder));
}

engine::MethodChannel *recorderChannel()
{
    return g_channel.get();
}

} // namespace zorva::recorder
