/*
 * Converts a QVideoFrame into an RGB32 QImage through three C functions looked up at run time in
 * frames.so. FrameScaler::scale maps the frame into memory, describes its planes in a ZorvaPicture
 * and lets the library write straight into the image. The library is looked up once and shared,
 * while each FrameScaler owns a converter, created when first needed and destroyed with it.
 */
#include "frame_scaler.h"

#include "frames/frame_convert.h"

#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QVideoFrame>

#include <dlfcn.h>

Q_LOGGING_CATEGORY(lcFrames, "zorva.viewer.frames", QtWarningMsg)

namespace zorva {

namespace {

// The entry points, null until resolved. Their types come from the header's declarations, so the
// two cannot drift apart here. ok() demands all three: a library that lacks one symbol counts as
// not available.
struct FramesLibrary
{
    decltype(&zorva_frame_scaler_new) create = nullptr;
    decltype(&zorva_frame_scaler_free) destroy = nullptr;
    decltype(&zorva_frame_scale) scale = nullptr;
    bool ok() const { return create && destroy && scale; }
};

// frames.so lies beside this library (data/app.so): found from where this code was loaded.
const FramesLibrary &framesLibrary()
{
    // A local static runs this lookup once, even with several threads calling. A failure is
    // remembered as well: frames.so is not tried again in this process.
    static const FramesLibrary library = [] {
        FramesLibrary l;
        Dl_info info{};
        // dladdr names the shared object that holds this very function: loaded from
        // /x/data/app.so, it leads to /x/data/frames.so.
        if (!dladdr(reinterpret_cast<void *>(&framesLibrary), &info) || !info.dli_fname)
            return l;
        const QString path =
            QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QStringLiteral("/frames.so");
        QLibrary lib(path);
        if (!lib.load()) {
            qCWarning(lcFrames) << "cannot load" << path << lib.errorString()
                                << "- frames convert the slow way";
            return l;
        }
        // QLibrary's destructor does not unload, so these pointers stay valid after lib goes out
        // of scope.
        l.create = reinterpret_cast<decltype(l.create)>(lib.resolve("zorva_frame_scaler_new"));
        l.destroy = reinterpret_cast<decltype(l.destroy)>(lib.resolve("zorva_frame_scaler_free"));
        l.scale = reinterpret_cast<decltype(l.scale)>(lib.resolve("zorva_frame_scale"));
        return l; // kept loaded for the life of the process
    }();
    return library;
}

// Translates Qt's format into the number the C interface uses. Unknown makes scale return false
// before anything is mapped. A format added here also needs its case in avFormat on the library's
// side, or the conversion returns 0 there.
int pixelFormat(QVideoFrameFormat::PixelFormat format)
{
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
        return ZORVA_PIXEL_YUV420P;
    case QVideoFrameFormat::Format_YV12:
        return ZORVA_PIXEL_YUV420P; // the same planes, V before U: swapped when mapped
    case QVideoFrameFormat::Format_YUV422P:
        return ZORVA_PIXEL_YUV422P;
    case QVideoFrameFormat::Format_NV12:
        return ZORVA_PIXEL_NV12;
    case QVideoFrameFormat::Format_NV21:
        return ZORVA_PIXEL_NV21;
    case QVideoFrameFormat::Format_YUYV:
        return ZORVA_PIXEL_YUYV;
    case QVideoFrameFormat::Format_UYVY:
        return ZORVA_PIXEL_UYVY;
    case QVideoFrameFormat::Format_Y8:
        return ZORVA_PIXEL_Y8;
    case QVideoFrameFormat::Format_P010:
        return ZORVA_PIXEL_P010;
    case QVideoFrameFormat::Format_YUV420P10:
        return ZORVA_PIXEL_YUV420P10;
    case QVideoFrameFormat::Format_BGRA8888:
        return ZORVA_PIXEL_BGRA;
    case QVideoFrameFormat::Format_BGRX8888:
        return ZORVA_PIXEL_BGRX;
    case QVideoFrameFormat::Format_RGBA8888:
        return ZORVA_PIXEL_RGBA;
    case QVideoFrameFormat::Format_RGBX8888:
        return ZORVA_PIXEL_RGBX;
    case QVideoFrameFormat::Format_ARGB8888:
        return ZORVA_PIXEL_ARGB;
    case QVideoFrameFormat::Format_XRGB8888:
        return ZORVA_PIXEL_XRGB;
    case QVideoFrameFormat::Format_ABGR8888:
        return ZORVA_PIXEL_ABGR;
    case QVideoFrameFormat::Format_XBGR8888:
        return ZORVA_PIXEL_XBGR;
    default:
        return ZORVA_PIXEL_UNKNOWN; // premultiplied, hardware and compressed frames
    }
}

int colorSpace(QVideoFrameFormat::ColorSpace space)
{
    switch (space) {
    case QVideoFrameFormat::ColorSpace_BT601:
        return ZORVA_COLOR_BT601;
    case QVideoFrameFormat::ColorSpace_BT709:
        return ZORVA_COLOR_BT709;
    case QVideoFrameFormat::ColorSpace_BT2020:
        return ZORVA_COLOR_BT2020;
    // Frames that name no space, or another one such as Adobe RGB, leave the choice to the
    // library, which goes by the picture's size.
    default:
        return ZORVA_COLOR_UNKNOWN;
    }
}

} // namespace

FrameScaler::FrameScaler() = default;

FrameScaler::~FrameScaler()
{
    // m_scaler is set only after ok() held, so destroy is known to be there.
    if (m_scaler)
        framesLibrary().destroy(m_scaler);
}

bool FrameScaler::scale(const QVideoFrame &frame, QSize size, QImage &out)
{
    const int format = pixelFormat(frame.pixelFormat());
    if (format == ZORVA_PIXEL_UNKNOWN || size.isEmpty() || !framesLibrary().ok())
        return false;
    if (!m_scaler)
        m_scaler = framesLibrary().create();
    QVideoFrame mapped = frame; // a shallow copy: mapping does not change the caller's frame
    if (!m_scaler || !mapped.map(QVideoFrame::ReadOnly))
        return false;
    ZorvaPicture picture{};
    picture.format = format;
    picture.width = mapped.width();
    picture.height = mapped.height();
    // Planes the frame does not have keep the null pointer and stride 0 from the initialisation
    // above.
    for (int i = 0; i < mapped.planeCount() && i < 4; ++i) {
        picture.planes[i] = mapped.bits(i);
        picture.strides[i] = mapped.bytesPerLine(i);
    }
    // pixelFormat reported YV12 as YUV420P, whose second plane is U. Pointer and stride have to
    // move together; without the swap the two colour channels would trade places.
    if (frame.pixelFormat() == QVideoFrameFormat::Format_YV12) {
        std::swap(picture.planes[1], picture.planes[2]);
        std::swap(picture.strides[1], picture.strides[2]);
    }
    const QVideoFrameFormat surface = frame.surfaceFormat();
    picture.colorSpace = colorSpace(surface.colorSpace());
    picture.fullRange = surface.colorRange() == QVideoFrameFormat::ColorRange_Full ? 1 : 0;
    // A new image starts with undefined pixels, so the caller must look at the result before
    // painting out.
    if (out.size() != size || out.format() != QImage::Format_RGB32)
        out = QImage(size, QImage::Format_RGB32);
    // bits() detaches a shared image first, so a copy held elsewhere keeps its old picture.
    const bool done = framesLibrary().scale(m_scaler, &picture, out.bits(), int(out.bytesPerLine()),
                                            size.width(), size.height()) != 0;
    // Reached on success and failure alike. The plane pointers in picture are dead from here on.
    mapped.unmap();
    return done;
}

} // namespace zorva
