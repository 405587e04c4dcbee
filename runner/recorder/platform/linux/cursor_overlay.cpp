/*
 * Blends a cursor into a frame in place. DrawCursor clips the image to the frame, then takes each
 * visible pixel through Load, the blend and Store, so the blending itself does not depend on the
 * pixel format. No state is kept between calls.
 */
#include "cursor_overlay.h"

#include <algorithm>
#include <cstring>

namespace zorva::recorder::linux_backend {

namespace {

struct Rgb8
{
    uint32_t r, g, b;
};

// The pixel at p as 8-bit red, green, blue, and back; the cursor is blended at 8 bits whatever the
// screen's depth (the few pixels under it lose their lowest bits on a 30-bit screen).
Rgb8 Load(PixelFormat format, const uint8_t *p)
{
    switch (format) {
    case PixelFormat::Rgb565: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
        // The top bits are repeated at the bottom so that full scale stays full scale: a 5-bit 31
        // becomes 248 | 7 = 255.
        return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
    }
    case PixelFormat::X2Rgb10: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        // Keeps the upper eight of each channel's ten bits; red occupies bits 20 to 29, hence the
        // shift by 22.
        return {(v >> 22) & 0xFF, (v >> 12) & 0xFF, (v >> 2) & 0xFF};
    }
    case PixelFormat::Bgrx32:
        break;
    }
    return {p[2], p[1], p[0]};
}

void Store(PixelFormat format, uint8_t *p, const Rgb8 &c)
{
    switch (format) {
    case PixelFormat::Rgb565: {
        const auto v = uint16_t(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
        std::memcpy(p, &v, 2);
        return;
    }
    case PixelFormat::X2Rgb10: {
        uint32_t v;
        // The old word is read first because its top two bits, which carry no colour, are kept.
        std::memcpy(&v, p, 4);
        // Widens 8 bits to 10 in the same way: 255 becomes 1020 | 3 = 1023.
        const auto ten = [](uint32_t x) { return (x << 2) | (x >> 6); };
        v = (v & 0xC0000000u) | (ten(c.r) << 20) | (ten(c.g) << 10) | ten(c.b);
        std::memcpy(p, &v, 4);
        return;
    }
    case PixelFormat::Bgrx32:
        break;
    }
    p[0] = uint8_t(c.b);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.r);
}

} // namespace

void DrawCursor(PixelFormat format, uint8_t *topRow, ptrdiff_t stride, int32_t frameWidth,
                int32_t frameHeight, const CursorImage &c)
{
    if (!c.argb || c.width <= 0 || c.height <= 0)
        return;
    const ptrdiff_t bytes = BytesPerPixel(format);
    // A 24-pixel-wide cursor at left -5 covers columns 0 to 18 and starts 5 pixels into each
    // source row. One wholly outside gives an empty range, and the loops do not run.
    const int32_t x0 = std::max(0, c.left), x1 = std::min(frameWidth, c.left + c.width);
    const int32_t y0 = std::max(0, c.top), y1 = std::min(frameHeight, c.top + c.height);
    for (int32_t y = y0; y < y1; ++y) {
        const uint32_t *src = c.argb + size_t(y - c.top) * size_t(c.width) + size_t(x0 - c.left);
        // Signed arithmetic, so a negative stride works for frames stored bottom-up.
        uint8_t *dst = topRow + ptrdiff_t(y) * stride + ptrdiff_t(x0) * bytes;
        for (int32_t x = x0; x < x1; ++x, ++src, dst += bytes) {
            const uint32_t p = *src;
            const uint32_t a = p >> 24;
            if (a == 0)
                continue;
            const uint32_t keep = 255 - a; // premultiplied: result = source + destination x (1 - alpha)
            const Rgb8 under = Load(format, dst);
            const auto blend = [keep](uint32_t source, uint32_t below) {
                // Adding 127 rounds to nearest: source 100 with alpha 128 over 200 gives 100 +
                // (200 x 127 + 127) / 255 = 200. The cap keeps a colour larger than its alpha from
                // overflowing the channel.
                return std::min<uint32_t>(255, source + (below * keep + 127) / 255);
            };
            Store(format, dst,
                  {blend((p >> 16) & 0xFF, under.r), blend((p >> 8) & 0xFF, under.g),
                   blend(p & 0xFF, under.b)});
        }
    }
}

} // namespace zorva::recorder::linux_backend
