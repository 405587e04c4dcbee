/*
 * Implements the C conversion interface on libswscale. Each call translates the picture's format,
 * gets a context that fits the sizes, sets the colour matrix for YUV input, then scales and
 * converts in one pass. The context carries over between calls, so a converter must serve one call
 * at a time.
 */
#include "frame_convert.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

struct ZorvaFrameScaler
{
    SwsContext *context = nullptr;
};

namespace {

// The X formats map to FFmpeg's "0" formats, whose padding byte is not read as alpha. The ten-bit
// formats are taken as little-endian.
AVPixelFormat avFormat(int format)
{
    switch (format) {
    case ZORVA_PIXEL_YUV420P:
        return AV_PIX_FMT_YUV420P;
    case ZORVA_PIXEL_YUV422P:
        return AV_PIX_FMT_YUV422P;
    case ZORVA_PIXEL_NV12:
        return AV_PIX_FMT_NV12;
    case ZORVA_PIXEL_NV21:
        return AV_PIX_FMT_NV21;
    case ZORVA_PIXEL_YUYV:
        return AV_PIX_FMT_YUYV422;
    case ZORVA_PIXEL_UYVY:
        return AV_PIX_FMT_UYVY422;
    case ZORVA_PIXEL_Y8:
        return AV_PIX_FMT_GRAY8;
    case ZORVA_PIXEL_P010:
        return AV_PIX_FMT_P010LE;
    case ZORVA_PIXEL_YUV420P10:
        return AV_PIX_FMT_YUV420P10LE;
    case ZORVA_PIXEL_BGRA:
        return AV_PIX_FMT_BGRA;
    case ZORVA_PIXEL_BGRX:
        return AV_PIX_FMT_BGR0;
    case ZORVA_PIXEL_RGBA:
        return AV_PIX_FMT_RGBA;
    case ZORVA_PIXEL_RGBX:
        return AV_PIX_FMT_RGB0;
    case ZORVA_PIXEL_ARGB:
        return AV_PIX_FMT_ARGB;
    case ZORVA_PIXEL_XRGB:
        return AV_PIX_FMT_0RGB;
    case ZORVA_PIXEL_ABGR:
        return AV_PIX_FMT_ABGR;
    case ZORVA_PIXEL_XBGR:
        return AV_PIX_FMT_0BGR;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Relies on the enum's order: the YUV formats, with Y8 and P010 among them, stand together before
// BGRA. A new YUV format must go inside that run, or its matrix and range are not set.
bool isYuv(int format)
{
    return format >= ZORVA_PIXEL_YUV420P && format <= ZORVA_PIXEL_YUV420P10;
}

// Goes by the source picture's size, not the target's. With no declared space, 1280x536 gets
// BT.709 through its width, while 640x480 gets BT.601.
int coefficients(const ZorvaPicture &picture)
{
    switch (picture.colorSpace) {
    case ZORVA_COLOR_BT601:
        return SWS_CS_ITU601;
    case ZORVA_COLOR_BT709:
        return SWS_CS_ITU709;
    case ZORVA_COLOR_BT2020:
        return SWS_CS_BT2020;
    default:
        // Pictures that do not say: HD and up are BT.709, as encoders write them.
        return picture.height >= 720 || picture.width >= 1280 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

} // namespace

extern "C" {

ZorvaFrameScaler *zorva_frame_scaler_new(void)
{
    return new ZorvaFrameScaler;
}

void zorva_frame_scaler_free(ZorvaFrameScaler *scaler)
{
    if (!scaler)
        return;
    // A converter that was never used has a null context, which sws_freeContext accepts.
    sws_freeContext(scaler->context);
    delete scaler;
}

int zorva_frame_scale(ZorvaFrameScaler *scaler, const ZorvaPicture *picture, uint8_t *out, int outStride,
                      int width, int height)
{
    const AVPixelFormat from = avFormat(picture->format);
    if (!scaler || from == AV_PIX_FMT_NONE || picture->width <= 0 || picture->height <= 0 || width <= 0 ||
        height <= 0)
        return 0;
    // Bilinear: a true filter when shrinking (text in screen recordings stays readable), and cheap.
    scaler->context = sws_getCachedContext(scaler->context, picture->width, picture->height, from, width,
                                           height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // When sizes or formats change, sws_getCachedContext frees the old context itself, so its
    // result must replace the stored pointer even when it is null.
    if (!scaler->context)
        return 0;
    // Set for each picture, since range and colour space can change while the cached context
    // stays. The output is full range, with brightness 0 and contrast and saturation at 1.0, which
    // is 1 << 16 in 16.16 fixed point.
    if (isYuv(picture->format)) {
        sws_setColorspaceDetails(scaler->context, sws_getCoefficients(coefficients(*picture)),
                                 picture->fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
    }
    uint8_t *dst[4] = {out, nullptr, nullptr, nullptr};
    int dstStride[4] = {outStride, 0, 0, 0};
    const int rows =
        sws_scale(scaler->context, picture->planes, picture->strides, 0, picture->height, dst, dstStride);
    // sws_scale returns the rows it wrote; anything but the full height counts as failure.
    return rows == height ? 1 : 0;
}

} // extern "C"
