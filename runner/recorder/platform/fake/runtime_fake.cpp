/*
 * Returns preset statuses for runtime start-up and thread launches, counting only successful
 * start-ups but all launch attempts.
 */
#include "runtime_fake.h"

namespace zorva::recorder::fake {

Hresult FakeMediaRuntime::startup()
{
    const Hresult hr = m_status.load();
    if (Succeeded(hr))
        m_startups.fetch_add(1);
    return hr;
}

Hresult RefusingThreadLauncher::launch(std::thread &thread, std::function<void()> body)
{
    const int index = m_launches.fetch_add(1);
    // Indices start at 0, so the default of -1 refuses none.
    if (index == m_refuse.load())
        return m_status.load();
    return m_real.launch(thread, std::move(body));
}

} // namespace zorva::recorder::fake
