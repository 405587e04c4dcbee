#include "plugins.h"

#include "engine/method_channel.h"
#include "engine/plugin_channels.h"
#include "engine/plugin_registrar.h"

namespace zorva::runner {

void registerVolumeControllerPlugin(engine::PluginRegistrar *registrar)
{
    // Nothing in the app changes the system volume yet; the channel exists so that a call is
    // answered as not implemented rather than lost.
    static engine::MethodChannel *channel = nullptr;
    delete channel;
    channel =
        new engine::MethodChannel(registrar->messenger(), QString::fromLatin1(channels::kVolumeController));
    channel->setMethodCallHandler(
        [](const engine::MethodCall &, std::unique_ptr<engine::MethodResult> result) {
            result->notImplemented();
        });
}

} // namespace zorva::runner
