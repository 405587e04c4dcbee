// Starts the capture threads. Behind an interface so that a refused thread can be tested.
#pragma once

#include "hresult.h"

#include <functional>
#include <thread>

namespace zorva::recorder {

class ThreadLauncher
{
public:
    virtual ~ThreadLauncher() = default;

    // Starts body on a new thread held by thread (which must not hold one). On failure thread stays
    // empty and the status says why. Control thread.
    virtual Hresult launch(std::thread &thread, std::function<void()> body) = 0;
};

// std::thread; a refusal by the system (std::system_error) becomes a status.
class StdThreadLauncher final : public ThreadLauncher
{
public:
    Hresult launch(std::thread &thread, std::function<void()> body) override;
};

} // namespace zorva::recorder
