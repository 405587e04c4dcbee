#include "screen_source_fake.h"

#include <cstring>
#include <vector>

namespace zorva::recorder::fake {

class FakeFrameGrabber final : public FrameGrabber
{
public:
    FakeFrameGrabber(FakeScreenSource *source, const ScreenRect &rect)
        : m_source(source), m_width(rect.width), m_buffer(size_t(rect.width) * size_t(rect.height) * 4, 0)
    {}

    Hresult grab(FrameView *frame) override
    {
        std::function<void()> hook;
        std::function<Hresult(int)> status;
        {
            std::lock_guard lock(m_source->m_mutex);
            hook = m_source->m_grabHook;
            status = m_source->m_grabStatus;
        }
        if (hook)
            hook();
        const int call = m_source->m_grabCalls.fetch_add(1);
        const Hresult hr = status ? status(call) : kOk;
        if (Failed(hr)) {
            if (m_filled)
                *frame = {m_buffer.data(), ptrdiff_t(m_width) * 4};
            return hr;
        }
        m_filled = true;
        const int number = m_source->m_grabs.fetch_add(1) + 1;
        if (m_buffer.size() >= 4)
            std::memcpy(m_buffer.data(), &number, 4);
        *frame = {m_buffer.data(), ptrdiff_t(m_width) * 4}; // a packed bottom-up bitmap
        return kOk;
    }

private:
    FakeScreenSource *m_source;
    int32_t m_width;
    std::vector<uint8_t> m_buffer;
    bool m_filled = false;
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

void FakeScreenSource::setGrabStatus(std::function<Hresult(int)> status)
{
    std::lock_guard lock(m_mutex);
    m_grabStatus = std::move(status);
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
    return std::make_unique<FakeFrameGrabber>(this, rect);
}

ScreenRect FakeScreenSource::openedRect() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

} // namespace zorva::recorder::fake
