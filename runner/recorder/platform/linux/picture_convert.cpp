#include "picture_convert.h"

#include <libyuv/convert_from_argb.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace zorva::recorder::linux_backend {

namespace {

// Bicubic, the scaling ffmpeg uses by default; full chroma input, which is what lets swscale convert
// these pixels with its SIMD code (without it, the colours are averaged two pixels at a time in plain
// C) before it filters the chroma down to 4:2:0.
constexpr int kScaleFlags = SWS_BICUBIC | SWS_FULL_CHR_H_INP;

AVPixelFormat SwscaleFormat(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Rgb565:
        return AV_PIX_FMT_RGB565LE;
    case PixelFormat::X2Rgb10:
        return AV_PIX_FMT_X2RGB10LE;
    case PixelFormat::Bgrx32:
        break;
    }
    return AV_PIX_FMT_BGR0;
}

// BT.601 chroma at limited range from the sums of a 2 x 2 block's red, green and blue (0 to 1,020
// each), in 16-bit fixed point: 128 + (-37.797 R - 74.203 G + 112 B) / 255 for blue-difference and
// 128 + (112 R - 93.786 G - 18.214 B) / 255 for red-difference, with R, G, B each the block's mean.
constexpr int kChromaShift = 16;
constexpr int Coefficient(double c)
{
    return int(c * (1 << kChromaShift) / (255 * 4) + (c < 0 ? -0.5 : 0.5));
}
constexpr int kUr = Coefficient(-37.797), kUg = Coefficient(-74.203), kUb = Coefficient(112.0);
constexpr int kVr = Coefficient(112.0), kVg = Coefficient(-93.786), kVb = Coefficient(-18.214);
constexpr int kChromaOffset = (128 << kChromaShift) + (1 << (kChromaShift - 1)); // 128, rounded to nearest

// One row of chroma from two rows of BGRx pixels.
void BgrxChromaRow(const uint8_t *upper, const uint8_t *lower, int width, uint8_t *u, uint8_t *v)
{
    for (int i = 0; i < width / 2; ++i) {
        const uint8_t *a = upper + 8 * i, *b = lower + 8 * i;
        const int blue = a[0] + a[4] + b[0] + b[4];
        const int green = a[1] + a[5] + b[1] + b[5];
        const int red = a[2] + a[6] + b[2] + b[6];
        u[i] = uint8_t((kUr * red + kUg * green + kUb * blue + kChromaOffset) >> kChromaShift);
        v[i] = uint8_t((kVr * red + kVg * green + kVb * blue + kChromaOffset) >> kChromaShift);
    }
}

} // namespace

void PictureConverter::SwsFree::operator()(SwsContext *context) const
{
    sws_freeContext(context);
}

Hresult PictureConverter::open(PixelFormat format, int width, int height)
{
    close();
    if (width <= 0 || height <= 0 || width % 2 || height % 2) // 4:2:0 halves both
        return kInvalidMediaType;
    m_format = format;
    m_width = width;
    m_height = height;
    // BGRx, what nearly every screen gives, is converted here: luma by libyuv, chroma from the mean of
    // each 2 x 2 block, rounded to nearest (libyuv's own chroma rounds most values down a step, which
    // cost 1 dB of PSNR). About 1.5 ms per 1080p frame on one core, against 4 ms for swscale's
    // bicubic path, at a slightly better PSNR (bench/recorder/quality.sh).
    if (format == PixelFormat::Bgrx32)
        return kOk;
    const AVPixelFormat source = SwscaleFormat(format);
    if (!sws_isSupportedInput(source))
        return kInvalidMediaType;
    m_sws.reset(sws_getContext(width, height, source, width, height, AV_PIX_FMT_YUV420P, kScaleFlags, nullptr,
                               nullptr, nullptr));
    return m_sws ? kOk : kOutOfMemory;
}

bool PictureConverter::convert(const uint8_t *top, ptrdiff_t down, AVFrame *frame) const
{
    if (!top || !frame || m_width == 0 || frame->width != m_width || frame->height != m_height)
        return false;
    if (m_format == PixelFormat::Bgrx32) {
        // libyuv's "ARGB" is the little-endian word: blue, green, red, then the unused byte in memory.
        if (libyuv::ARGBToI400(top, int(down), frame->data[0], frame->linesize[0], m_width, m_height) != 0)
            return false;
        for (int row = 0; row < m_height / 2; ++row) {
            const uint8_t *upper = top + 2 * row * down;
            BgrxChromaRow(upper, upper + down, m_width, frame->data[1] + row * frame->linesize[1],
                          frame->data[2] + row * frame->linesize[2]);
        }
        return true;
    }
    if (!m_sws)
        return false;
    const uint8_t *source[1] = {top};
    const int stride[1] = {int(down)};
    return sws_scale(m_sws.get(), source, stride, 0, m_height, frame->data, frame->linesize) == m_height;
}

void PictureConverter::close()
{
    m_sws.reset();
    m_width = m_height = 0;
}

} // namespace zorva::recorder::linux_backend
