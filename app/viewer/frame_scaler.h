// Turns a decoded video frame into a picture of the size it is painted at, through data/frames.so
// (libswscale), loaded on first use. Each frame is converted once, straight from its own planes,
// without a round trip through the GPU; the picture's memory is reused while the size stays.
#pragma once

#include <QImage>
#include <QSize>

class QVideoFrame;
struct ZorvaFrameScaler;

namespace zorva {

class FrameScaler
{
public:
    FrameScaler();
    ~FrameScaler();
    FrameScaler(const FrameScaler &) = delete;
    FrameScaler &operator=(const FrameScaler &) = delete;

    // frame scaled to size into out (RGB32, reused when it already has that size). False when the
    // frame's format or the library is not available: the caller converts another way.
    bool scale(const QVideoFrame &frame, QSize size, QImage &out);

private:
    ZorvaFrameScaler *m_scaler = nullptr;
};

} // namespace zorva
