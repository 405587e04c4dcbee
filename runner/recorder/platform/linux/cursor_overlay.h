// Draws a cursor image into a grabbed frame. Pure pixel work, used by the screen grabbers.
#pragma once

#include "runner/recorder/pixel_format.h"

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

// Blends cursor over a frame of frameWidth x frameHeight pixels in format whose top row starts at
// topRow and whose next row down starts stride bytes further on, clipped to the frame.
void DrawCursor(PixelFormat format, uint8_t *topRow, ptrdiff_t stride, int32_t frameWidth,
                int32_t frameHeight, const CursorImage &cursor);

} // namespace zorva::recorder::linux_backend
