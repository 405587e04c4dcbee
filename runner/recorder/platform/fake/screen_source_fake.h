// A screen for tests: a set size, and frames whose first pixel carries the frame's number.
#pragma once

#include "runner/recorder/screen_source.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace zorva::recorder::fake {

class FakeScreenSource final : public ScreenSource
{
public:
    void setScreen(ScreenRect rect);
    // The sentence primaryScreen refuses the screen with ("" records it).
    void setRefusal(std::string refusal);
    // The layout of the frames grabbers hand out.
    void setPixelFormat(PixelFormat format) { m_format = format; }
    // openGrabber fails with this status when it is a failure.
    void setOpenStatus(Hresult status) { m_openStatus = status; }
    // The sentence a failed openGrabber gives with its status ("" gives none).
    void setOpenFailure(std::string why);
    // Grabbers report frames of this size instead of the rectangle they were opened for (a stream
    // whose size is known once it runs); 0 x 0 reports none.
    void setStreamSize(ScreenRect size);
    // The sentence grabbers give for a kScreenLost grab.
    void setLostReason(std::string reason);
    // Runs inside openGrabber (for example to move a manual clock by the cost of opening).
    void setOpenHook(std::function<void()> hook);
    // Whether grabbers lend their buffers with each frame (four of them, as the real ones), or hand
    // out views of one buffer, valid until the next grab.
    void setLends(bool lends) { m_lends = lends; }
    // Runs inside every grab (for example to move a manual clock by the grab's cost).
    void setGrabHook(std::function<void()> hook);
    // The status of the grab with this 0-based index; kOk when empty. A failed grab leaves the
    // buffer as it was and hands out the previous picture, if there is one (kScreenLost hands out
    // nothing).
    void setGrabStatus(std::function<Hresult(int grabIndex)> status);

    PrimaryScreen primaryScreen() override;
    std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &rect, Hresult *status,
                                              std::string *why) override;

    int grabs() const { return m_grabs.load(); }
    // Grabs refused because every buffer was still held.
    int allHeld() const { return m_allHeld.load(); }
    ScreenRect openedRect() const;

private:
    friend class FakeFrameGrabber;
    mutable std::mutex m_mutex;
    ScreenRect m_screen{0, 0, 1366, 768};
    std::string m_refusal;
    std::string m_openFailure;
    ScreenRect m_streamSize;
    std::string m_lostReason;
    ScreenRect m_opened;
    std::atomic<PixelFormat> m_format{PixelFormat::Bgrx32};
    std::atomic<Hresult> m_openStatus{kOk};
    std::function<void()> m_openHook;
    std::function<void()> m_grabHook;
    std::function<Hresult(int)> m_grabStatus;
    std::atomic<int> m_grabCalls{0};
    std::atomic<int> m_grabs{0};
    std::atomic<int> m_allHeld{0};
    std::atomic<bool> m_lends{true};
};

} // namespace zorva::recorder::fake
