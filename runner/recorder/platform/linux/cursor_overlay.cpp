#include "cursor_overlay.h"

#include <algorithm>

namespace zorva::recorder::linux_backend {

void DrawCursor(uint8_t *topRow, ptrdiff_t stride, int32_t frameWidth, int32_t frameHeight,
                const CursorImage &c)
{
    if (!c.argb || c.width <= 0 || c.height <= 0)
        return;
    const int32_t x0 = std::max(0, c.left), x1 = std::min(frameWidth, c.left + c.width);
    const int32_t y0 = std::max(0, c.top), y1 = std::min(frameHeight, c.top + c.height);
    for (int32_t y = y0; y < y1; ++y) {
        const uint32_t *src = c.argb + size_t(y - c.top) * size_t(c.width) + size_t(x0 - c.left);
        uint8_t *dst = topRow + ptrdiff_t(y) * stride + ptrdiff_t(x0) * 4;
        for (int32_t x = x0; x < x1; ++x, ++src, dst += 4) {
            const uint32_t p = *src;
            const uint32_t a = p >> 24;
            if (a == 0)
                continue;
            const uint32_t keep = 255 - a; // premultiplied: result = source + destination x (1 - alpha)
            dst[0] = uint8_t(std::min<uint32_t>(255, (p & 0xFF) + (dst[0] * keep + 127) / 255));
            dst[1] = uint8_t(std::min<uint32_t>(255, ((p >> 8) & 0xFF) + (dst[1] * keep + 127) / 255));
            dst[2] = uint8_t(std::min<uint32_t>(255, ((p >> 16) & 0xFF) + (dst[2] * keep + 127) / 255));
        }
    }
}

} // namespace zorva::recorder::linux_backend
