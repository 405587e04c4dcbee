// The cursor of a screen cast that comes beside the picture, as PipeWire metadata: where it is, its
// hot spot, and its image when it changed. Read from each buffer's metadata, checked against the
// metadata's size (it comes from another process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct spa_meta_cursor;

namespace zorva::recorder::linux_backend {

struct StreamCursor
{
    bool visible = false;
    int32_t x = 0, y = 0;       // the pointer, in stream pixels
    int32_t hotX = 0, hotY = 0; // the image's point that lies on the pointer
    int32_t width = 0, height = 0;
    std::vector<uint32_t> argb; // the image: ARGB, top-down rows of width pixels (empty: none yet)
};

// Takes one buffer's cursor metadata (meta, metaSize bytes) into cursor; true when what is drawn
// changed (it appeared, went, moved, or has a new image). An image that does not fit in metaSize, or
// in a format other than BGRA or RGBA, or larger than 1024 x 1024, is ignored (the old one stays).
bool UpdateStreamCursor(const spa_meta_cursor *meta, size_t metaSize, StreamCursor *cursor);

} // namespace zorva::recorder::linux_backend
