#include "plugins.h"

#include "engine/binding.h"
#include "engine/method_channel.h"
#include "engine/plugin_channels.h"

#include <QMediaDevices>
#include <QMediaFormat>

#include <stdexcept>

namespace zorva {

using engine::EncodableMap;
using engine::EncodableValue;

QCoro::Task<bool> launchUrl(QUrl url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        co_return false;
    engine::MethodChannel channel(engine::Binding::ensureInitialized().messenger(),
                                  QString::fromLatin1(channels::kUrlLauncher));
    // Built outside the co_await: GCC 12 mishandles brace-initialised temporaries in coroutines.
    EncodableMap arguments;
    arguments["url"] = url.toString(QUrl::FullyEncoded).toStdString();
    const std::string method = "launch";
    const auto outcome = co_await channel.call(method, std::move(arguments));
    const bool *opened = outcome.isSuccess() ? outcome.value.getIf<bool>() : nullptr;
    co_return opened &&*opened;
}

void initVideoPlayer()
{
    // Asking for the decodable formats loads the media backend; with none there is no player.
    const auto formats = QMediaFormat().supportedFileFormats(QMediaFormat::Decode);
    if (formats.isEmpty())
        throw std::runtime_error("no media backend can decode video");
}

} // namespace zorva
