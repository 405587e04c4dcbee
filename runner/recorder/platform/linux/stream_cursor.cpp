/*
 * Turns one buffer's cursor metadata into the caller's StreamCursor and reports whether anything
 * to be drawn differs. Control passes through a chain of size checks, each made before the bytes
 * it covers are read: the header, then the bitmap description, then the pixels. Visibility and
 * position are stored before the image is looked at, so a rejected image still leaves a move
 * recorded. The StreamCursor carries state from one call to the next.
 */
#include "stream_cursor.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

namespace zorva::recorder::linux_backend {

namespace {

constexpr uint32_t kLargestSide = 1024;

} // namespace

bool UpdateStreamCursor(const spa_meta_cursor *meta, size_t metaSize, StreamCursor *cursor)
{
    if (!meta || metaSize < sizeof(spa_meta_cursor))
        return false;
    if (!spa_meta_cursor_is_valid(meta)) { // id 0: no cursor on the shared screen
        // Only the flag is cleared: the position and image stay, so a cursor that returns without
        // a bitmap is drawn with the last one.
        const bool changed = cursor->visible;
        cursor->visible = false;
        return changed;
    }
    bool changed = !cursor->visible || meta->position.x != cursor->x || meta->position.y != cursor->y ||
                   meta->hotspot.x != cursor->hotX || meta->hotspot.y != cursor->hotY;
    cursor->visible = true;
    cursor->x = meta->position.x;
    cursor->y = meta->position.y;
    cursor->hotX = meta->hotspot.x;
    cursor->hotY = meta->hotspot.y;

    // The image comes only when it changed (an offset of 0: none in this buffer).
    const size_t at = meta->bitmap_offset;
    // Testing at > metaSize first keeps the unsigned subtraction from wrapping round.
    if (at < sizeof(spa_meta_cursor) || at > metaSize || metaSize - at < sizeof(spa_meta_bitmap))
        return changed;
    const auto *bitmap =
        reinterpret_cast<const spa_meta_bitmap *>(reinterpret_cast<const uint8_t *>(meta) + at);
    const uint32_t w = bitmap->size.width, h = bitmap->size.height;
    const bool bgra = bitmap->format == SPA_VIDEO_FORMAT_BGRA, rgba = bitmap->format == SPA_VIDEO_FORMAT_RGBA;
    if (w == 0 || h == 0 || w > kLargestSide || h > kLargestSide || !(bgra || rgba) || bitmap->stride < 0 ||
        size_t(bitmap->stride) < size_t(w) * 4)
        return changed;
    const size_t pixelsAt = at + bitmap->offset;
    // The last row needs no padding: 2 x 3 pixels with a stride of 12 take 12 * 2 + 8 = 32 bytes,
    // not 36.
    const size_t bytes = size_t(bitmap->stride) * (h - 1) + size_t(w) * 4;
    if (bitmap->offset < sizeof(spa_meta_bitmap) || pixelsAt > metaSize || metaSize - pixelsAt < bytes)
        return changed;
    const uint8_t *pixels = reinterpret_cast<const uint8_t *>(meta) + pixelsAt;
    cursor->argb.resize(size_t(w) * size_t(h));
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *in = pixels + size_t(y) * size_t(bitmap->stride);
        for (uint32_t x = 0; x < w; ++x, in += 4) {
            const uint32_t r = bgra ? in[2] : in[0], g = in[1], b = bgra ? in[0] : in[2], a = in[3];
            // BGRA bytes 10 20 30 FF (hex) become 0xFF302010.
            cursor->argb[size_t(y) * w + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    cursor->width = int32_t(w);
    cursor->height = int32_t(h);
    return true;
}

} // namespace zorva::recorder::linux_backend
