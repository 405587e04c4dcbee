/*
 * Answers "init" on the video player channel by asking Qt Multimedia what it can decode, and any
 * other method as not implemented. It only reports; no playback starts here.
 */
#include "plugins.h"

#include "engine/method_channel.h"
#include "engine/plugin_channels.h"
#include "engine/plugin_registrar.h"

#include <QMediaFormat>

namespace zorva::runner {

void registerVideoPlayerPlugin(engine::PluginRegistrar *registrar)
{
    static engine::MethodChannel *channel = nullptr;
    // Frees the channel of an earlier registration; on the first one the pointer is null.
    delete channel;
    channel = new engine::MethodChannel(registrar->messenger(), QString::fromLatin1(channels::kVideoPlayer));
    channel->setMethodCallHandler(
        [](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
            if (call.method != "init") {
                result->notImplemented();
                return;
            }
            // An empty list is taken to mean that no backend is usable.
            const auto formats = QMediaFormat().supportedFileFormats(QMediaFormat::Decode);
            if (formats.isEmpty())
                result->error("no_backend", "no media backend can decode video");
            else
                result->success(engine::EncodableMap{{"formats", int32_t(formats.size())}});
        });
}

} // namespace zorva::runner
