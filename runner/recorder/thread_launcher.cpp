#include "thread_launcher.h"

#include <system_error>

namespace zorva::recorder {

Hresult StdThreadLauncher::launch(std::thread &thread, std::function<void()> body)
{
    try {
        thread = std::thread(std::move(body));
        return kOk;
    } catch (const std::system_error &e) {
        // The standard library reports a refused thread as resource_unavailable_try_again; the
        // Windows runtime does the same for _beginthreadex, where the system said out of memory.
        return e.code() == std::errc::resource_unavailable_try_again ? kOutOfMemory : kFail;
    }
}

} // namespace zorva::recorder
