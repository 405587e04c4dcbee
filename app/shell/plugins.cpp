#include "plugins.h"

#include "engine/binding.h"
#include "engine/method_channel.h"
#include "engine/plugin_channels.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPluginLoader>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcPlugins, "zorva.plugins", QtInfoMsg)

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

namespace {

// The media back end's plug-ins, in the order they are tried, and whether one has loaded.
struct VideoPlayerBackend
{
    QStringList candidates;
    bool loaded = false;
    bool failed = false;
};

VideoPlayerBackend &videoPlayerBackend()
{
    static VideoPlayerBackend backend;
    return backend;
}

} // namespace

void initVideoPlayer()
{
    // The player's native part is Qt's media back end: a plug-in and the media framework it links.
    // Here it is found and its description checked, which reads the file without loading it;
    // loading it (a twentieth of the start) and starting the framework wait for the first player.
    VideoPlayerBackend &backend = videoPlayerBackend();
    if (!backend.candidates.isEmpty())
        return;
    // Qt's choice: the one named by QT_MEDIA_BACKEND, else GStreamer here; any other that loads
    // still plays.
    QString wanted = qEnvironmentVariable("QT_MEDIA_BACKEND");
    if (wanted.isEmpty())
        wanted = QStringLiteral("gstreamer");
    QStringList found;
    for (const QString &path : QCoreApplication::libraryPaths()) {
        const QDir folder(path + QStringLiteral("/multimedia"));
        for (const QFileInfo &file : folder.entryInfoList(QDir::Files)) {
            const QJsonObject meta = QPluginLoader(file.absoluteFilePath()).metaData();
            if (meta.value(QLatin1String("IID")).toString() !=
                QLatin1String("org.qt-project.Qt.QPlatformMediaPlugin"))
                continue;
            const QJsonArray keys =
                meta.value(QLatin1String("MetaData")).toObject().value(QLatin1String("Keys")).toArray();
            if (keys.contains(wanted))
                found.prepend(file.absoluteFilePath());
            else
                found.append(file.absoluteFilePath());
        }
    }
    if (found.isEmpty())
        throw std::runtime_error("no media back end is installed");
    backend.candidates = found;
}

bool loadVideoPlayerBackend()
{
    VideoPlayerBackend &backend = videoPlayerBackend();
    if (backend.loaded)
        return true;
    if (backend.failed)
        return false;
    if (backend.candidates.isEmpty()) { // a player made without the app's start (tests, tools)
        try {
            initVideoPlayer();
        } catch (const std::exception &e) {
            backend.failed = true;
            qCCritical(lcPlugins) << e.what();
            return false;
        }
    }
    QStringList failures;
    for (const QString &file : std::as_const(backend.candidates)) {
        // A plug-in once loaded stays in memory when its loader is gone (Qt unloads it only on
        // request); Qt's own loader then finds it there. No loader of ours is left for Qt to unload
        // the library with while the process ends and the media framework's threads still run.
        QPluginLoader loader(file);
        if (loader.load()) {
            backend.loaded = true;
            return true;
        }
        failures.append(loader.errorString());
    }
    backend.failed = true;
    qCCritical(lcPlugins) << "no media back end could be loaded:" << failures.join(QStringLiteral("; "));
    return false;
}

} // namespace zorva
