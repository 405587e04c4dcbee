// The player's picture: frames of each pixel layout the player hands over are converted from their
// own planes and scaled to the painted size, with the right colours (red stays red, blue blue: a
// swapped chroma plane or a wrong matrix shows), converted again when the size changes.
#include "app/viewer/video_surface.h"

#include <QColor>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

using namespace zorva;

namespace {

struct Yuv
{
    int y, u, v;
};
// BT.601, video range.
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kBlue{41, 240, 110};

// A frame of w x h, red on its left half and blue on its right, in the given layout.
QVideoFrame halves(QVideoFrameFormat::PixelFormat pixelFormat, int w, int h)
{
    QVideoFrameFormat format(QSize(w, h), pixelFormat);
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
    format.setColorRange(QVideoFrameFormat::ColorRange_Video);
    QVideoFrame frame(format);
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const auto left = [w](int x) { return x < w / 2; };
    switch (pixelFormat) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12: {
        const bool yv12 = pixelFormat == QVideoFrameFormat::Format_YV12;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame.bits(0)[y * frame.bytesPerLine(0) + x] = uchar(left(x) ? kRed.y : kBlue.y);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                const Yuv &c = left(x * 2) ? kRed : kBlue;
                frame.bits(yv12 ? 2 : 1)[y * frame.bytesPerLine(1) + x] = uchar(c.u);
                frame.bits(yv12 ? 1 : 2)[y * frame.bytesPerLine(2) + x] = uchar(c.v);
            }
        break;
    }
    case QVideoFrameFormat::Format_NV12:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame.bits(0)[y * frame.bytesPerLine(0) + x] = uchar(left(x) ? kRed.y : kBlue.y);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                const Yuv &c = left(x * 2) ? kRed : kBlue;
                frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x] = uchar(c.u);
                frame.bits(1)[y * frame.bytesPerLine(1) + 2 * x + 1] = uchar(c.v);
            }
        break;
    case QVideoFrameFormat::Format_BGRA8888:
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uchar *p = frame.bits(0) + y * frame.bytesPerLine(0) + 4 * x;
                p[0] = left(x) ? 0 : 255; // B
                p[1] = 0;
                p[2] = left(x) ? 255 : 0; // R
                p[3] = 255;
            }
        break;
    default:
        break;
    }
    frame.unmap();
    return frame;
}

bool near(QColor c, QColor want)
{
    return std::abs(c.red() - want.red()) < 24 && std::abs(c.green() - want.green()) < 24 &&
           std::abs(c.blue() - want.blue()) < 24;
}

} // namespace

class TestVideoSurface : public QObject
{
    Q_OBJECT
private slots:
    void framesOfEachLayoutShowTheirColours_data()
    {
        QTest::addColumn<QVideoFrameFormat::PixelFormat>("format");
        QTest::newRow("YUV420P") << QVideoFrameFormat::Format_YUV420P;
        QTest::newRow("YV12") << QVideoFrameFormat::Format_YV12;
        QTest::newRow("NV12") << QVideoFrameFormat::Format_NV12;
        QTest::newRow("BGRA") << QVideoFrameFormat::Format_BGRA8888;
    }
    void framesOfEachLayoutShowTheirColours()
    {
        QFETCH(QVideoFrameFormat::PixelFormat, format);
        VideoSurface surface;
        surface.resize(320, 180);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        const QVideoFrame frame = halves(format, 640, 360);
        QVERIFY(frame.isValid());
        surface.videoSink()->setVideoFrame(frame);
        QTRY_VERIFY(!surface.frame().isNull());
        // Scaled once, to the painted size: half the frame's.
        QCOMPARE(surface.frame().deviceIndependentSize().toSize(), QSize(320, 180));
        const QImage shown = surface.grab().toImage();
        QVERIFY2(near(shown.pixelColor(60, 90), Qt::red), qPrintable(shown.pixelColor(60, 90).name()));
        QVERIFY2(near(shown.pixelColor(260, 90), Qt::blue), qPrintable(shown.pixelColor(260, 90).name()));

        // A new size converts the shown frame again, kept to its aspect ratio on black.
        surface.resize(200, 200);
        QTRY_COMPARE(surface.frame().deviceIndependentSize().toSize(), QSize(200, 112));
        const QImage again = surface.grab().toImage();
        QVERIFY(near(again.pixelColor(100, 10), Qt::black));
        QVERIFY(near(again.pixelColor(40, 100), Qt::red));
        QVERIFY(near(again.pixelColor(160, 100), Qt::blue));
    }

    // The counts the playback benchmark reads: a frame replaced before a paint took it is dropped,
    // each frame a paint takes is painted once, and a repaint without a new frame counts nothing.
    void countsPaintedAndDroppedFrames()
    {
        VideoSurface surface;
        surface.resize(160, 90);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        const QVideoFrame a = halves(QVideoFrameFormat::Format_YUV420P, 64, 36);
        const QVideoFrame b = halves(QVideoFrameFormat::Format_NV12, 64, 36);
        QVERIFY(a.isValid() && b.isValid());

        // Two frames before the event loop runs: the first is never painted.
        surface.videoSink()->setVideoFrame(a);
        surface.videoSink()->setVideoFrame(b);
        QTRY_COMPARE(surface.framesPainted(), quint64(1));
        QCOMPARE(surface.framesDropped(), quint64(1));

        surface.repaint();
        QCOMPARE(surface.framesPainted(), quint64(1));
        surface.videoSink()->setVideoFrame(a);
        QTRY_COMPARE(surface.framesPainted(), quint64(2));
        QCOMPARE(surface.framesDropped(), quint64(1));
        // An invalid frame (the player stopped) keeps the picture and counts as neither.
        surface.videoSink()->setVideoFrame(QVideoFrame());
        surface.repaint();
        QCOMPARE(surface.framesPainted(), quint64(2));
        QCOMPARE(surface.framesDropped(), quint64(1));
    }
};

QTEST_MAIN(TestVideoSurface)
#include "test_video_surface.moc"
