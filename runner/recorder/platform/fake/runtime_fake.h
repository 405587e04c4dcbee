// A media runtime and a thread launcher for tests, both able to refuse.
#pragma once

#include "runner/recorder/media_runtime.h"
#include "runner/recorder/thread_launcher.h"

#include <atomic>

namespace zorva::recorder::fake {

class FakeMediaRuntime final : public MediaRuntime
{
public:
    void setStartupStatus(Hresult status) { m_status = status; }
    Hresult startup() override;
    void shutdown() override { m_shutdowns.fetch_add(1); }
    int startups() const { return m_startups.load(); }
    int shutdowns() const { return m_shutdowns.load(); }

private:
    std::atomic<Hresult> m_status{kOk};
    std::atomic<int> m_startups{0}, m_shutdowns{0};
};

// Starts real threads, except the launch with a set index (0 for the first), which it refuses.
class RefusingThreadLauncher final : public ThreadLauncher
{
public:
    void refuseLaunch(int index, Hresult status)
    {
        m_refuse = index;
        m_status = status;
    }
    Hresult launch(std::thread &thread, std::function<void()> body) override;
    int launches() const { return m_launches.load(); }

private:
    std::atomic<int> m_refuse{-1};
    std::atomic<Hresult> m_status{kOutOfMemory};
    std::atomic<int> m_launches{0};
    StdThreadLauncher m_real;
};

} // namespace zorva::recorder::fake
