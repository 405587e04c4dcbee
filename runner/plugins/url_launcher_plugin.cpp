/*
 * Answers the URL launcher channel by checking an address and, for "launch", passing it to the
 * desktop. Both methods take the address from the call's "url" argument and apply the same scheme
 * check, so "launch" refuses whatever "canLaunch" denies.
 */
#include "plugins.h"

#include "engine/method_channel.h"
#include "engine/plugin_channels.h"
#include "engine/plugin_registrar.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcUrlLauncher, "zorva.runner.url_launcher", QtWarningMsg)

namespace zorva::runner {

namespace {

// Only web and mail addresses are handed to the desktop: the launcher must never start a
// program or open a local file because a service reply named one.
bool launchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

// A missing or non-text "url" gives an empty QUrl, which is invalid, so the caller gets false
// rather than an error. Strict parsing makes a malformed address invalid instead of repairing it.
QUrl urlArgument(const engine::MethodCall &call)
{
    const auto *url = call.arguments.find("url");
    if (!url || !url->is<std::string>())
        return {};
    return QUrl(QString::fromStdString(url->as<std::string>()), QUrl::StrictMode);
}

} // namespace

void registerUrlLauncherPlugin(engine::PluginRegistrar *registrar)
{
    static engine::MethodChannel *channel = nullptr;
    // Deleting null on the first registration does nothing; a later one frees the previous
    // channel.
    delete channel;
    channel = new engine::MethodChannel(registrar->messenger(), QString::fromLatin1(channels::kUrlLauncher));
    channel->setMethodCallHandler(
        [](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
            const QUrl url = urlArgument(call);
            if (call.method == "canLaunch") {
                result->success(launchable(url));
            } else if (call.method == "launch") {
                // A "file" address, for example, ends here with false and never reaches the
                // desktop.
                if (!launchable(url)) {
                    result->success(false);
                    return;
                }
                const bool opened = QDesktopServices::openUrl(url);
                // Logs the scheme alone, which keeps the address itself out of the log.
                if (!opened)
                    qCWarning(lcUrlLauncher) << "the desktop could not open" << url.scheme() << "address";
                result->success(opened);
            } else {
                result->notImplemented();
            }
        });
}

} // namespace zorva::runner
