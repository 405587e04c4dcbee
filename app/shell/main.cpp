#include "main.h"

#include "engine/binding.h"
#include "plugins.h"
#include "quarn_app.h"
#include "settings.h"

#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcApp, "zorva.app", QtInfoMsg)

namespace zorva {

int main(const QStringList &arguments)
{
    auto &binding = engine::Binding::ensureInitialized();
    setSettings(Settings::from(arguments));
    // A failure here leaves the entry point: without a player there is no app to run.
    initVideoPlayer();
    binding.setRootWidget(new QuarnApp);
    return 0;
}

} // namespace zorva

extern "C" int zorva_app_main(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    try {
        return zorva::main(arguments);
    } catch (const std::exception &e) {
        qCCritical(lcApp) << "the app could not start:" << e.what();
        return 1;
    }
}
