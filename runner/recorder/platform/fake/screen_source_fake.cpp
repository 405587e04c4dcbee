/*
 * Serves numbered frames to a recorder under test: the source holds the script, and each grabber
 * it opens reads that script back through a plain pointer, so the source must outlive its
 * grabbers. Strings, hooks and rectangles are shared under the source's mutex; counters and simple
 * switches are atomics. Hooks and the grab status function are copied out under the lock and run
 * after it is released, so they may call the source's setters.
 */
#include "screen_source_fake.h"

#include "runner/recorder/lent_buffers.h"

#include <cstring>
#include <vector>

namespace zorva::recorder::fake {

class FakeFrameGrabber final : public FrameGrabber
{
public:
    FakeFrameGrabber(FakeScreenSource *source, const ScreenRect &rect, const ScreenRect &streamSize,
                     PixelFormat format, bool lends)
        : m_source(source), m_format(format), m_streamSize(streamSize),
          m_row(ptrdiff_t(streamSize.width ? streamSize.width : rect.width) * BytesPerPixel(format)),
          m_lends(lends)
    {
        // A zero stream width or height falls back to the opened rectangle for the buffers, while
        // frameSize still reports the zero. At 1366 x 768 with 4 bytes per pixel a row is 5464
        // bytes and a buffer 4,196,352.
        const int32_t height = streamSize.height ? streamSize.height : rect.height;
        for (auto &buffer : m_buffers)
            buffer.assign(size_t(m_row) * size_t(height), 0);
    }

    PixelFormat pixelFormat() const override { return m_format; }
    ScreenRect frameSize() const override { return m_streamSize; }
    std::string lostReason() const override
    {
        std::lock_guard lock(m_source->m_mutex);
        return m_source->m_lostReason;
    }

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
        // Counts failed and refused grabs too, so the index the status function sees advances on
        // each call.
        const int call = m_source->m_grabCalls.fetch_add(1);
        const Hresult hr = status ? status(call) : kOk;
        if (Failed(hr)) {
            // The last filled buffer is shown again. Before the first filled frame m_last is -1
            // and *frame stays as the caller passed it.
            if (m_last >= 0 && hr != kScreenLost)
                *frame = view(m_last);
            return hr;
        }
        const int index = m_lends ? m_lent.freeBuffer() : 0;
        if (index < 0) {
            m_source->m_allHeld.fetch_add(1);
            return kNotAccepting; // every buffer still in the writer
        }
        // The first frame is number 1. The counter belongs to the source, so numbering runs on
        // across grabbers, and a failed or refused grab leaves no gap.
        const int number = m_source->m_grabs.fetch_add(1) + 1;
        auto &buffer = m_buffers[size_t(index)];
        if (buffer.size() >= 4)
            std::memcpy(buffer.data(), &number, 4);
        m_last = index;
        *frame = view(index);
        return kOk;
    }

private:
    FrameView view(int index)
    {
        // A packed bottom-up bitmap.
        return {m_buffers[size_t(index)].data(), m_row, m_lends ? m_lent.lend(index) : nullptr};
    }

    FakeScreenSource *m_source;
    PixelFormat m_format;
    ScreenRect m_streamSize;
    ptrdiff_t m_row;
    bool m_lends;
    LentBuffers m_lent;
    std::vector<uint8_t> m_buffers[kLentFrameBuffers];
    // Index of the buffer filled last; -1 until there is one.
    int m_last = -1;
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

void FakeScreenSource::setOpenFailure(std::string why)
{
    std::lock_guard lock(m_mutex);
    m_openFailure = std::move(why);
}

void FakeScreenSource::setStreamSize(ScreenRect size)
{
    std::lock_guard lock(m_mutex);
    m_streamSize = size;
}

void FakeScreenSource::setLostReason(std::string reason)
{
    std::lock_guard lock(m_mutex);
    m_lostReason = std::move(reason);
}

void FakeScreenSource::setRefusal(std::string refusal)
{
    std::lock_guard lock(m_mutex);
    m_refusal = std::move(refusal);
}

void FakeScreenSource::setOpenHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_openHook = std::move(hook);
}

PrimaryScreen FakeScreenSource::primaryScreen()
{
    std::lock_guard lock(m_mutex);
    return {m_screen, m_refusal};
}

std::unique_ptr<FrameGrabber> FakeScreenSource::openGrabber(const ScreenRect &rect, Hresult *status,
                                                            std::string *why)
{
    std::function<void()> hook;
    ScreenRect streamSize;
    {
        std::lock_guard lock(m_mutex);
        m_opened = rect;
        hook = m_openHook;
        streamSize = m_streamSize;
        // Written while the lock is held, before the outcome is known; the success path clears it
        // again.
        if (why)
            *why = m_openFailure;
    }
    // Runs before the status is loaded, so a hook that calls setOpenStatus decides this very open.
    // The stream size was copied earlier and no longer changes for it.
    if (hook)
        hook();
    *status = m_openStatus.load();
    if (Failed(*status))
        return nullptr;
    if (why)
        why->clear();
    // Format and lending are fixed here; later setPixelFormat or setLends calls reach only
    // grabbers opened afterwards.
    return std::make_unique<FakeFrameGrabber>(this, rect, streamSize, m_format.load(), m_lends.load());
}

ScreenRect FakeScreenSource::openedRect() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

} // namespace zorva::recorder::fake
