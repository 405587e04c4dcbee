#include "screen_source_fake.h"

#include <cstring>

namespace zorva::recorder::fake {

class FakeFrameGrabber final : public FrameGrabber
{
public:
    explicit FakeFrameGrabber(FakeScreenSource *source) : m_source(source) {}

    Hresult grab(uint8_t *frame, size_t bytes) override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_source->m_mutex);
            hook = m_source->m_grabHook;
        }
        if (hook)
            hook();
        const int number = m_source->m_grabs.fetch_add(1) + 1;
        if (bytes >= 4)
            std::memcpy(frame, &number, 4);
        return kOk;
    }

private:
    FakeScreenSource *m_source;
};

void FakeScreenSource::setScreen(ScreenRect rect)
{
    std::lock_guard lock(m_mutex);
    m_screen = rect;
}

void FakeScreenSource::setGrabHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_grabHook = std::move(hook);
}

ScreenRect FakeScreenSource::primaryScreen()
{
    std::lock_guard lock(m_mutex);
    return m_screen;
}

std::unique_ptr<FrameGrabber> FakeScreenSource::openGrabber(const ScreenRect &rect, Hresult *status)
{
    {
        std::lock_guard lock(m_mutex);
        m_opened = rect;
    }
    *status = m_openStatus.load();
    if (Failed(*status))
        return nullptr;
    return std::make_unique<FakeFrameGrabber>(this);
}

ScreenRect FakeScreenSource::openedRect() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

} // namespace zorva::recorder::fake
