// Where the program's modules are: set by the runner, read by backends that are a module of their
// own (platform_backends.h).
#include "platform_backends.h"

#include <mutex>

namespace zorva::recorder {

namespace {
std::mutex g_lock;
std::string g_folder;
} // namespace

void SetBackendsModuleFolder(const std::string &folder)
{
    std::lock_guard lock(g_lock);
    g_folder = folder;
}

std::string BackendsModuleFolder()
{
    std::lock_guard lock(g_lock);
    return g_folder;
}

} // namespace zorva::recorder
