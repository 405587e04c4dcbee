// The platform's backends loaded from recorder.so in the folder of the program's modules (beside
// the UI library), on first use (the session's first call, on the control thread). A module that cannot be
// loaded leaves the recorder without a screen, and the probe says why.
#include "platform_backend_set.h"
#include "platform_backends.h"
#include "recorder_log.h"

#include "runner/recorder/platform/unavailable/unavailable_backends.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <dlfcn.h>

namespace zorva::recorder {

namespace {

using MakeBackends = PlatformBackendSet *(*)();

// recorder.so in the folder of the program's modules (beside the UI library), else in data/ beside
// the program.
std::string ModulePath()
{
    std::string folder = BackendsModuleFolder();
    if (folder.empty())
        folder = (QCoreApplication::applicationDirPath() + QStringLiteral("/data")).toStdString();
    return folder + "/recorder.so";
}

} // namespace

std::unique_ptr<PlatformBackendSet> MakePlatformBackends()
{
    const std::string path = ModulePath();
    QElapsedTimer took;
    took.start();
    // Kept loaded for the life of the process: the backends it makes live until the exit.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char *failure = module ? nullptr : dlerror();
    MakeBackends make = nullptr;
    if (module) {
        make = reinterpret_cast<MakeBackends>(dlsym(module, "zorva_recorder_make_backends"));
        if (!make)
            failure = dlerror();
    }
    PlatformBackendSet *made = make ? make() : nullptr;
    if (!made) {
        const std::string why = failure ? failure : "it made no backends";
        qCWarning(lcRecorder, "recorder backends: cannot load %s: %s", path.c_str(), why.c_str());
        return MakeUnavailableBackends("The recorder's libraries could not be loaded (" + why + ").",
                                       "none: the recorder's libraries could not be loaded");
    }
    qCInfo(lcRecorder, "recorder backends: loaded %s in %lld ms", path.c_str(),
           static_cast<long long>(took.elapsed()));
    return std::unique_ptr<PlatformBackendSet>(made);
}

} // namespace zorva::recorder
