#include "plugins.h"

#include "engine/binding.h"
#include "engine/method_channel.h"
#include "engine/plugin_channels.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

#include <memory>
#include <stdexcept>
#include <vector>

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
    // The player's native part is Qt's media back end: a plug-in and the media framework it links.
    // Loading it is the component's initialisation; the back end itself (the framework's registry,
    // its device monitors) starts with the first player, so a start does not pay for it.
    static std::unique_ptr<QPluginLoader> backend;
    if (backend)
        return;
    // Qt's choice: the one named by QT_MEDIA_BACKEND, else GStreamer here; any other that loads
    // still plays.
    QString wanted = qEnvironmentVariable("QT_MEDIA_BACKEND");
    if (wanted.isEmpty())
        wanted = QStringLiteral("gstreamer");
    std::vector<std::unique_ptr<QPluginLoader>> found;
    for (const QString &path : QCoreApplication::libraryPaths()) {
        const QDir folder(path + QStringLiteral("/multimedia"));
        for (const QFileInfo &file : folder.entryInfoList(QDir::Files)) {
            auto loader = std::make_unique<QPluginLoader>(file.absoluteFilePath());
            const QJsonObject meta = loader->metaData();
            if (meta.value(QLatin1String("IID")).toString() !=
                QLatin1String("org.qt-project.Qt.QPlatformMediaPlugin"))
                continue;
            const QJsonArray keys =
                meta.value(QLatin1String("MetaData")).toObject().value(QLatin1String("Keys")).toArray();
            if (keys.contains(wanted))
                found.insert(found.begin(), std::move(loader));
            else
                found.push_back(std::move(loader));
        }
    }
    QStringList failures;
    for (auto &loader : found) {
        if (loader->load()) {
            backend = std::move(loader);
            return;
        }
        failures.append(loader->errorString());
    }
    throw std::runtime_error(failures.isEmpty() ? std::string("no media back end is installed")
                                                : "no media back end could be loaded: " +
                                                      failures.join(QStringLiteral("; ")).toStdString());
}

} // namespace zorva
