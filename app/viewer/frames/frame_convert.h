// Scaling and colour conversion of decoded video pictures, in a library of its own
// (data/frames.so) that the viewer loads when it paints its first frame: the program does not load
// the media libraries it uses before anything plays. A plain C interface, so the two sides agree
// without sharing C++ types.
#pragma once

#include <stdint.h>

#define ZORVA_FRAMES_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum ZorvaPixelFormat {
    ZORVA_PIXEL_UNKNOWN = 0,
    ZORVA_PIXEL_YUV420P,
    ZORVA_PIXEL_YUV422P,
    ZORVA_PIXEL_NV12,
    ZORVA_PIXEL_NV21,
    ZORVA_PIXEL_YUYV,
    ZORVA_PIXEL_UYVY,
    ZORVA_PIXEL_Y8,
    ZORVA_PIXEL_P010,
    ZORVA_PIXEL_YUV420P10,
    ZORVA_PIXEL_BGRA, // bytes B, G, R, A
    ZORVA_PIXEL_BGRX,
    ZORVA_PIXEL_RGBA,
    ZORVA_PIXEL_RGBX,
    ZORVA_PIXEL_ARGB,
    ZORVA_PIXEL_XRGB,
    ZORVA_PIXEL_ABGR,
    ZORVA_PIXEL_XBGR,
};

enum ZorvaColorSpace { ZORVA_COLOR_UNKNOWN = 0, ZORVA_COLOR_BT601, ZORVA_COLOR_BT709, ZORVA_COLOR_BT2020 };

// One picture as it lies in memory: up to four planes, each with its row length in bytes.
struct ZorvaPicture
{
    int format; // a ZorvaPixelFormat
    int width, height;
    const uint8_t *planes[4];
    int strides[4];
    int colorSpace; // a ZorvaColorSpace; unknown reads as BT.709 from HD sizes up, else BT.601
    int fullRange;  // 1: 0-255, 0: video range (16-235)
};

// A converter keeps its set-up between pictures of the same sizes and formats.
typedef struct ZorvaFrameScaler ZorvaFrameScaler;

ZORVA_FRAMES_API ZorvaFrameScaler *zorva_frame_scaler_new(void);
ZORVA_FRAMES_API void zorva_frame_scaler_free(ZorvaFrameScaler *scaler);

// Writes the picture scaled to width x height into out (4 bytes a pixel B, G, R, 255: the memory
// layout of a 32-bit RGB image on this machine) with rows of outStride bytes. 0 when the picture
// cannot be converted (an unknown format, a size of 0), 1 otherwise.
ZORVA_FRAMES_API int zorva_frame_scale(ZorvaFrameScaler *scaler, const struct ZorvaPicture *picture,
                                       uint8_t *out, int outStride, int width, int height);

#ifdef __cplusplus
}
#endif
