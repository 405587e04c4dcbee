// Draws a cursor image into a bottom-up BGRA frame. Pure pixel work, used by the X11 grabber.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva::recorder::linux_backend {

struct CursorImage
{
    int32_t left = 0; // where the image's top-left pixel lands, in frame pixels from the top-left
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    const uint32_t *argb = nullptr; // premultiplied ARGB, top-down rows of width pixels
};

// Blends cursor over a frame of frameWidth x frameHeight pixels of 4 bytes (blue, green, red,
// unused) whose top row starts at topRow and whose next row down starts stride bytes further on,
// clipped to the frame.
void DrawCursor(uint8_t *topRow, ptrdiff_t stride, int32_t frameWidth, int32_t frameHeight,
                const CursorImage &cursor);

} // namespace zorva::recorder::linux_backend
