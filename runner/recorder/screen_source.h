// The screen the recorder captures: its size, and frames of it with the cursor drawn in.
#pragma once

#include "hresult.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zorva::recorder {

// A rectangle of the screen in pixels; x and y in the coordinates of the whole desktop.
struct ScreenRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// One grabbed frame of width x height pixels of 4 bytes in the order blue, green, red, unused,
// addressed bottom-up: bottomRow is the first byte of the bottom row of the picture, and each row
// above starts stride bytes further on (stride is negative when the grabber keeps its rows
// top-down in memory, width x 4 for a packed bottom-up bitmap). It lives in the grabber's own
// buffer, reused for every grab, and stays valid until the next grab.
struct FrameView
{
    const uint8_t *bottomRow = nullptr;
    ptrdiff_t stride = 0;
};

// Grabs frames of one rectangle. Created, used and destroyed on the screen thread only.
class FrameGrabber
{
public:
    virtual ~FrameGrabber() = default;

    // Grabs the rectangle with the cursor drawn in at its hot spot when it shows, and points frame at
    // it. On failure frame points at the previous grab when the grabber's buffer still holds one, and
    // is left empty otherwise. Blocks for one grab.
    virtual Hresult grab(FrameView *frame) = 0;
};

class ScreenSource
{
public:
    virtual ~ScreenSource() = default;

    // The primary screen's rectangle, not rounded; width and height 0 when there is no screen. Main
    // thread, any time (also during a recording).
    virtual ScreenRect primaryScreen() = 0;

    // A grabber of rect (inside the desktop). Screen thread. On failure returns nullptr and sets status.
    virtual std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &rect, Hresult *status) = 0;
};

} // namespace zorva::recorder
