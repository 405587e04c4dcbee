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

// Grabs frames of one rectangle. Created, used and destroyed on the screen thread only.
class FrameGrabber
{
public:
    virtual ~FrameGrabber() = default;

    // Writes one frame of the rectangle into frame: width x height pixels of 4 bytes in the order blue,
    // green, red, unused; rows bottom-up (the first row in memory is the bottom row of the rectangle),
    // width x 4 bytes each without padding. The cursor is drawn in at its hot spot when it shows. On
    // failure frame may keep what it held before. Blocks for one grab.
    virtual Hresult grab(uint8_t *frame, size_t bytes) = 0;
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
