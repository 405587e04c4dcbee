// A grabbed screen picture into the encoder's YUV 4:2:0: BT.601 colours at limited range, which is
// what an H.264 stream that says nothing of its colours is read as.
#pragma once

#include "runner/recorder/hresult.h"
#include "runner/recorder/pixel_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct AVFrame;
struct SwsContext;

namespace zorva::recorder::linux_backend {

class PictureConverter
{
public:
    // kInvalidMediaType for a layout that cannot be converted or an odd size, kOutOfMemory when
    // set-up fails.
    Hresult open(PixelFormat format, int width, int height);
    // The picture whose top row starts at top, each next row `down` bytes on (negative when the
    // rows are stored bottom-up), into frame's three planes, which are width x height.
    bool convert(const uint8_t *top, ptrdiff_t down, AVFrame *frame) const;
    void close();

private:
    struct SwsFree
    {
        void operator()(SwsContext *context) const;
    };
    PixelFormat m_format = PixelFormat::Bgrx32;
    int m_width = 0;
    int m_height = 0;
    std::unique_ptr<SwsContext, SwsFree> m_sws; // every layout but BGRx
};

} // namespace zorva::recorder::linux_backend
