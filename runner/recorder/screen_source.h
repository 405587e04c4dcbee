// The screen the recorder captures: its size, and frames of it with the cursor drawn in.
#pragma once

#include "hresult.h"
#include "pixel_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorva::recorder {

// A rectangle of the screen in pixels; x and y in the coordinates of the whole desktop.
struct ScreenRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// What the probe and the start learn about the screen.
struct PrimaryScreen
{
    ScreenRect rect; // not rounded; width and height 0 when there is no screen
    // Not empty when a screen exists but cannot be recorded: a sentence that says why (for example a
    // desktop whose windows the grab cannot see). The start then refuses with "no_screen".
    std::string refusal;
};

// One grabbed frame of width x height pixels in the grabber's pixel format, addressed bottom-up:
// bottomRow is the first byte of the bottom row of the picture, and each row above starts stride
// bytes further on (stride is negative when the grabber keeps its rows top-down in memory,
// width x bytes per pixel for a packed bottom-up bitmap). It lives in one of the grabber's own
// buffers, reused from grab to grab.
struct FrameView
{
    const uint8_t *bottomRow = nullptr;
    ptrdiff_t stride = 0;
    // While any copy of hold lives, the grabber grabs into none of the frame's buffer: whoever keeps
    // one may read the frame later (the writer converts it on its encoding thread, so the screen thread
    // only grabs and hands over). Null when the grabber lends no buffers: the frame is then valid until
    // the next grab only.
    std::shared_ptr<const void> hold = nullptr;
};

// A grab failure with this status means the screen went away for good (the display server ended, the
// connection broke, the desktop stopped sharing): the screen loop stops capturing and the recording
// keeps what it has.
inline constexpr Hresult kScreenLost = kDeviceNotConnected;

// Grabs frames of one rectangle. Opened during the start, before the recording's clock starts, so the
// first frame is there at once; grab runs on the screen thread only; destroyed once the screen thread
// has ended. Never used by two threads at a time.
class FrameGrabber
{
public:
    virtual ~FrameGrabber() = default;

    // The size of every frame, when it is not the rectangle the grabber was opened for: a stream whose
    // size is known only once it runs (even on both sides; a stream that changes size later is fitted
    // into it). Width and height 0: the rectangle's.
    virtual ScreenRect frameSize() const { return {}; }

    // Why the screen was lost, when kScreenLost has a sentence of its own (the desktop stopped sharing
    // it); read after the last grab.
    virtual std::string lostReason() const { return {}; }

    // The layout of every frame this grabber hands out; fixed for its life.
    virtual PixelFormat pixelFormat() const = 0;

    // Grabs the rectangle with the cursor drawn in at its hot spot when it shows, into a buffer nobody
    // holds, and points frame at it. When every buffer is held (the writer is behind), nothing is
    // grabbed and it fails with kNotAccepting. On any other failure frame points at the previous grab
    // when a buffer still holds one, and is left empty otherwise; kScreenLost means no grab will ever
    // succeed again. Blocks for one grab at most.
    virtual Hresult grab(FrameView *frame) = 0;
};

class ScreenSource
{
public:
    virtual ~ScreenSource() = default;

    // The primary screen, or why it cannot be recorded. Control thread, any time (also during a
    // recording); blocks for a short query.
    virtual PrimaryScreen primaryScreen() = 0;

    // A grabber of rect (inside the desktop). Control thread, during the start. On failure returns
    // nullptr and sets status, and why to a sentence for the user when the status alone would not
    // say it (a screen picker the user cancelled, a desktop without a screen sharing service).
    virtual std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &rect, Hresult *status,
                                                      std::string *why) = 0;
};

} // namespace zorva::recorder
