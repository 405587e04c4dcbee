// The FFmpeg writer on its own: a real H.264 (+ AAC) fragmented MP4, read back with the FFmpeg
// libraries; its bounded queue, its configuration checks, and a file cut short by a crash.
#include "media_inspect.h"
#include "runner/recorder/platform/linux/picture_convert.h"
#include "runner/recorder/platform/linux/sink_writer_ffmpeg.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

using namespace zorva::recorder;
using namespace zorva::recorder::linux_backend;
using namespace zorva::recorder::test;

namespace {

// A bottom-up BGRA picture: the top half red, the bottom half blue, and a white 16 x 16 square whose
// left edge moves 8 pixels a frame along the top row band.
void Paint(std::vector<uint8_t> &frame, int width, int height, int number)
{
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row; // memory row -> picture row
        uint8_t *p = frame.data() + size_t(row) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, p += 4) {
            const bool square = y >= 8 && y < 24 && x >= 8 * number && x < 8 * number + 16;
            const bool top = y < height / 2;
            p[0] = square ? 255 : top ? 0 : 255;
            p[1] = square ? 255 : 0;
            p[2] = square ? 255 : top ? 255 : 0;
            p[3] = 0x7f; // must be ignored
        }
    }
}

std::unique_ptr<SinkWriter> OpenVideo(FfmpegSinkWriterFactory &factory, const std::string &path, int width,
                                      int height, Hresult *status, uint32_t *index)
{
    std::unique_ptr<SinkWriter> writer;
    *status = factory.create(path, &writer);
    if (Failed(*status))
        return nullptr;
    *status = writer->addVideoStream({width, height, 15, 1, H264Bitrate(width, height)}, index);
    if (Succeeded(*status))
        *status = writer->setVideoInput(*index, {width, height, 15, 1});
    return writer;
}

bool Near(const uint8_t *rgb, int r, int g, int b, int tolerance = 40)
{
    return std::abs(rgb[0] - r) <= tolerance && std::abs(rgb[1] - g) <= tolerance &&
           std::abs(rgb[2] - b) <= tolerance;
}

// An 8-bit colour as a screen of the given layout stores it, and the colour that then really is on
// the screen (fewer bits round it).
struct Rgb
{
    double r, g, b;
};

Rgb Stored(PixelFormat format, int r, int g, int b, uint8_t *pixel)
{
    switch (format) {
    case PixelFormat::Bgrx32:
        pixel[0] = uint8_t(b), pixel[1] = uint8_t(g), pixel[2] = uint8_t(r), pixel[3] = 0x7f; // unused
        return {double(r), double(g), double(b)};
    case PixelFormat::Rgb565: {
        const int r5 = r >> 3, g6 = g >> 2, b5 = b >> 3;
        const uint16_t v = uint16_t(r5 << 11 | g6 << 5 | b5);
        pixel[0] = uint8_t(v & 0xff), pixel[1] = uint8_t(v >> 8);
        return {(r5 << 3 | r5 >> 2) * 1.0, (g6 << 2 | g6 >> 4) * 1.0, (b5 << 3 | b5 >> 2) * 1.0};
    }
    case PixelFormat::X2Rgb10: {
        const uint32_t r10 = uint32_t(r << 2 | r >> 6), g10 = uint32_t(g << 2 | g >> 6),
                       b10 = uint32_t(b << 2 | b >> 6);
        const uint32_t v = 3u << 30 | r10 << 20 | g10 << 10 | b10; // the top bits are unused
        std::memcpy(pixel, &v, 4);
        return {r10 * 255.0 / 1023, g10 * 255.0 / 1023, b10 * 255.0 / 1023};
    }
    }
    return {};
}

// BT.601 at limited range: luma 16-235, chroma 16-240 around 128.
double Luma(Rgb c)
{
    return 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255;
}
double ChromaB(Rgb c)
{
    return 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255;
}
double ChromaR(Rgb c)
{
    return 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255;
}
} // namespace

class TestRecorderFfmpegWriter : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::string path(const char *name) const { return (m_dir.path() + "/" + name).toStdString(); }

private slots:
    void writesAPlayableH264Recording()
    {
        const int width = 320, height = 240, frames = 30;
        FfmpegSinkWriterFactory factory;
        Hresult hr;
        uint32_t index = 99;
        auto writer = OpenVideo(factory, path("video.mp4"), width, height, &hr, &index);
        QCOMPARE(hr, kOk);
        QCOMPARE(index, uint32_t(0));
        QCOMPARE(writer->beginWriting(), kOk);
        std::vector<uint8_t> frame(size_t(width) * height * 4), flipped(frame.size());
        for (int i = 0; i < frames; ++i) {
            Paint(frame, width, height, i);
            // Measured grab times wobble around the 66.7 ms schedule.
            const int64_t t = i * kFrameIntervalHns + (i % 2 ? 20'000 : -10'000) + 30'000;
            // Odd frames come as a grabber that keeps its rows top-down hands them over: the bottom row
            // last in memory and a negative step; both must come out the same way up.
            if (i % 2)
                for (int row = 0; row < height; ++row)
                    std::memcpy(flipped.data() + size_t(height - 1 - row) * width * 4,
                                frame.data() + size_t(row) * width * 4, size_t(width) * 4);
            const uint8_t *bottom = i % 2 ? flipped.data() + size_t(height - 1) * width * 4 : frame.data();
            const ptrdiff_t up = i % 2 ? -width * 4 : 0;
            Hresult written;
            while ((written = writer->writeSample(index, {bottom, frame.size(), t, kFrameIntervalHns, up})) ==
                   kNotAccepting)
                QTest::qWait(5); // the test writes faster than real time; the recorder would drop the frame
            QCOMPARE(written, kOk);
        }
        QCOMPARE(writer->finalize(), kOk);
        QCOMPARE(writer->finalize(), kOk); // a second finalize reports the first one's outcome

        const MediaInfo info = InspectMedia(path("video.mp4"));
        QVERIFY2(info.opened, info.error.c_str());
        QCOMPARE(info.streams.size(), size_t(1));
        const StreamInfo &v = info.streams[0];
        QCOMPARE(v.codec, std::string("h264"));
        QCOMPARE(v.width, width);
        QCOMPARE(v.height, height);
        QCOMPARE(v.packets, int64_t(frames));
        QVERIFY2(std::abs(v.seconds - 2.0) < 0.05, std::to_string(v.seconds).c_str());
        QVERIFY2(std::abs(v.rFrameRate - 15) < 0.5, std::to_string(v.rFrameRate).c_str());

        // Rows come out top-down: red above, blue below, and frame 10's square at x = 80.
        RgbFrame picture;
        QCOMPARE(DecodeVideo(path("video.mp4"), 10, &picture), frames);
        QCOMPARE(picture.width, width);
        QVERIFY(Near(picture.at(200, 60), 255, 0, 0));
        QVERIFY(Near(picture.at(200, 200), 0, 0, 255));
        QVERIFY(Near(picture.at(88, 16), 255, 255, 255));
        QVERIFY(Near(picture.at(60, 16), 255, 0, 0));
        QCOMPARE(DecodeVideo(path("video.mp4"), 11, &picture), frames);
        QVERIFY(Near(picture.at(200, 60), 255, 0, 0));
        QVERIFY(Near(picture.at(200, 200), 0, 0, 255));
        QVERIFY(Near(picture.at(96, 16), 255, 255, 255));
        QVERIFY(Near(picture.at(60, 16), 255, 0, 0));
    }

    void writesAnAacStreamBesideTheVideo()
    {
        const int width = 160, height = 120;
        FfmpegSinkWriterFactory factory;
        Hresult hr;
        uint32_t video = 0, audio = 0;
        auto writer = OpenVideo(factory, path("av.mp4"), width, height, &hr, &video);
        QCOMPARE(hr, kOk);
        QCOMPARE(writer->addAudioStream({48'000, 2, 128'000}, &audio), kOk);
        QCOMPARE(audio, uint32_t(1));
        QCOMPARE(writer->setAudioInput(audio, {48'000, 2, 16}), kOk);
        QCOMPARE(writer->beginWriting(), kOk);

        std::vector<uint8_t> frame(size_t(width) * height * 4);
        std::vector<int16_t> block(480 * 2);
        int64_t samples = 0;
        for (int ms = 0; ms < 2000; ms += 10) {
            for (int i = 0; i < 480; ++i) {
                const auto v = int16_t(8000 * std::sin(2 * M_PI * 440 * double(samples + i) / 48'000));
                block[size_t(2 * i)] = block[size_t(2 * i + 1)] = v;
            }
            QCOMPARE(
                writer->writeSample(audio, {reinterpret_cast<const uint8_t *>(block.data()), block.size() * 2,
                                            3'000'000 + samples * kHnsPerSecond / 48'000, 100'000}),
                kOk);
            samples += 480;
            if (ms % 60 == 0) {
                Paint(frame, width, height, ms / 60);
                while (writer->writeSample(video, {frame.data(), frame.size(), ms * kHnsPerMs,
                                                   kFrameIntervalHns}) == kNotAccepting)
                    QTest::qWait(5);
            }
        }
        QCOMPARE(writer->finalize(), kOk);
        const MediaInfo info = InspectMedia(path("av.mp4"));
        QVERIFY(info.opened);
        QCOMPARE(info.streams.size(), size_t(2));
        QCOMPARE(info.streams[1].codec, std::string("aac"));
        QCOMPARE(info.streams[1].sampleRate, 48'000);
        QCOMPARE(info.streams[1].channels, 2);
        QVERIFY2(std::abs(info.streams[1].seconds - 2.0) < 0.05,
                 std::to_string(info.streams[1].seconds).c_str());
        // Each stream keeps its place on the recording's time line: the audio began 0.3 s in.
        QVERIFY2(std::abs(info.streams[0].start) < 0.01, std::to_string(info.streams[0].start).c_str());
        QVERIFY2(std::abs(info.streams[1].start - 0.3) < 0.03, std::to_string(info.streams[1].start).c_str());
    }

    void audioKeepsItsTimeLineAcrossAGap()
    {
        // 10 ms blocks of a 440 Hz tone stamped from 0 to 2 s, without those of 0.5 to 1 s (blocks the
        // writer refused, or time the source skipped): the later blocks keep their place.
        const int width = 160, height = 120;
        FfmpegSinkWriterFactory factory;
        Hresult hr;
        uint32_t video = 0, audio = 0;
        auto writer = OpenVideo(factory, path("gap.mp4"), width, height, &hr, &video);
        QCOMPARE(hr, kOk);
        QCOMPARE(writer->addAudioStream({48'000, 1, 128'000}, &audio), kOk);
        QCOMPARE(writer->setAudioInput(audio, {48'000, 1, 16}), kOk);
        QCOMPARE(writer->beginWriting(), kOk);
        std::vector<uint8_t> frame(size_t(width) * height * 4, 0x30);
        std::vector<int16_t> block(480);
        for (int ms = 0; ms < 2000; ms += 10) {
            const int64_t first = int64_t(ms) * 48;
            for (int i = 0; i < 480; ++i)
                block[size_t(i)] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(first + i) / 48'000));
            if (ms < 500 || ms >= 1000)
                QCOMPARE(writer->writeSample(audio, {reinterpret_cast<const uint8_t *>(block.data()), 960,
                                                     ms * kHnsPerMs, 100'000}),
                         kOk);
            if (ms % 60 == 0)
                while (writer->writeSample(video, {frame.data(), frame.size(), ms * kHnsPerMs,
                                                   kFrameIntervalHns}) == kNotAccepting)
                    QTest::qWait(5);
        }
        QCOMPARE(writer->finalize(), kOk);

        DecodedAudio decoded;
        QVERIFY(DecodeAudio(path("gap.mp4"), &decoded));
        QCOMPARE(decoded.sampleRate, 48'000);
        const double seconds = double(decoded.left.size()) / 48'000;
        QVERIFY2(std::abs(seconds - 2.0) < 0.05, std::to_string(seconds).c_str());
        const double before = ToneLevel(decoded.left, 12'000, 9'600, 440, 48'000); // 0.25 to 0.45 s
        const double gap = ToneLevel(decoded.left, 31'200, 9'600, 440, 48'000);    // 0.65 to 0.85 s
        const double after = ToneLevel(decoded.left, 72'000, 9'600, 440, 48'000);  // 1.5 to 1.7 s
        QVERIFY2(before > 0.2 && after > 0.2 && gap < 0.01,
                 (std::to_string(before) + " " + std::to_string(gap) + " " + std::to_string(after)).c_str());
    }

    void anAudioStreamWhoseInputIsRefusedIsLeftOut()
    {
        FfmpegSinkWriterFactory factory;
        Hresult hr;
        uint32_t video = 0, audio = 0;
        auto writer = OpenVideo(factory, path("refused.mp4"), 64, 64, &hr, &video);
        QCOMPARE(hr, kOk);
        QCOMPARE(writer->addAudioStream({48'000, 2, 128'000}, &audio), kOk);
        QCOMPARE(writer->setAudioInput(audio, {44'100, 2, 16}), kInvalidMediaType);
        QCOMPARE(writer->beginWriting(), kOk); // the recording goes on with its video
        std::vector<uint8_t> frame(64 * 64 * 4, 0x40);
        std::vector<uint8_t> pcm(1920, 0);
        QCOMPARE(writer->writeSample(audio, {pcm.data(), pcm.size(), 0, 100'000}), kInvalidStream);
        for (int i = 0; i < 5; ++i)
            while (writer->writeSample(video, {frame.data(), frame.size(), i * kFrameIntervalHns,
                                               kFrameIntervalHns}) == kNotAccepting)
                QTest::qWait(5);
        QCOMPARE(writer->finalize(), kOk);
        const MediaInfo info = InspectMedia(path("refused.mp4"));
        QVERIFY(info.opened);
        QCOMPARE(info.streams.size(), size_t(1));
        QCOMPARE(info.streams[0].codec, std::string("h264"));
        QCOMPARE(info.streams[0].packets, int64_t(5));
    }

    void fullQueueRefusesTheWrite()
    {
        // The encoding thread is held up on the first frame. The second is converted meanwhile, and
        // its picture let go (the grabber may grab into that buffer again while the encoder is
        // busy). Two converted frames may exist (one of them that first one), and four pictures may
        // wait to be converted; the write after those is refused (a dropped frame), and everything
        // accepted is in the file.
        std::mutex mutex;
        std::condition_variable released;
        bool hold = true;
        int entered = 0;
        FfmpegWriterOptions options;
        options.videoQueueFrames = 2;
        options.beforeEncode = [&] {
            std::unique_lock lock(mutex);
            entered++;
            released.notify_all();
            released.wait(lock, [&] { return !hold; });
        };
        const auto letGo = [&] {
            {
                std::lock_guard lock(mutex);
                hold = false;
            }
            released.notify_all();
        };
        const std::shared_ptr<void> letGoAtTheEnd(nullptr, [&](void *) { letGo(); }); // also on a failure
        FfmpegSinkWriterFactory factory(options);
        Hresult hr;
        uint32_t index = 0;
        auto writer = OpenVideo(factory, path("queue.mp4"), 64, 64, &hr, &index);
        QCOMPARE(hr, kOk);
        QCOMPARE(writer->beginWriting(), kOk);
        std::vector<uint8_t> frame(64 * 64 * 4, 0x40);
        const auto write = [&](int i) {
            return writer->writeSample(
                index, {frame.data(), frame.size(), i * kFrameIntervalHns, kFrameIntervalHns});
        };
        QCOMPARE(write(0), kOk);
        {
            std::unique_lock lock(mutex); // the encoding thread now holds the first frame
            released.wait(lock, [&] { return entered == 1; });
        }
        auto lent = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = lent;
        QCOMPARE(writer->writeSample(index, {frame.data(), frame.size(), kFrameIntervalHns, kFrameIntervalHns,
                                             0, std::move(lent)}),
                 kOk);
        QTRY_VERIFY(watch.expired()); // converted, while the encoder still holds the first frame
        QCOMPARE(writer->queuedSamples(index), int64_t(2)); // both converted frames in use
        for (int i = 2; i < 6; ++i)
            QCOMPARE(write(i), kOk); // four pictures waiting
        QCOMPARE(writer->queuedSamples(index), int64_t(6));
        QCOMPARE(write(6), kNotAccepting);
        letGo();
        QCOMPARE(writer->finalize(), kOk);
        RgbFrame last;
        QCOMPARE(DecodeVideo(path("queue.mp4"), -1, &last), 6);
    }

    void aPictureIsReadLaterOnlyWithAHold()
    {
        // The converting thread is held up. A red picture given with a hold stays held until it is
        // converted (the grabber's buffer is not grabbed into meanwhile); a blue one given without a
        // hold is copied before writeSample returns, so scribbling over it afterwards changes nothing
        // in the file.
        std::mutex mutex;
        std::condition_variable released;
        bool hold = true;
        FfmpegWriterOptions options;
        options.beforeConvert = [&] {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return !hold; });
        };
        FfmpegSinkWriterFactory factory(options);
        Hresult hr;
        uint32_t index = 0;
        auto writer = OpenVideo(factory, path("held.mp4"), 64, 64, &hr, &index);
        QCOMPARE(hr, kOk);
        QCOMPARE(writer->beginWriting(), kOk);
        std::vector<uint8_t> red(64 * 64 * 4), blue(64 * 64 * 4);
        for (size_t i = 0; i < red.size(); i += 4) {
            red[i + 2] = 255;
            blue[i] = 255;
        }
        auto lent = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = lent;
        QCOMPARE(
            writer->writeSample(index, {red.data(), red.size(), 0, kFrameIntervalHns, 0, std::move(lent)}),
            kOk);
        QCOMPARE(writer->writeSample(index, {blue.data(), blue.size(), kFrameIntervalHns, kFrameIntervalHns}),
                 kOk);
        std::fill(blue.begin(), blue.end(), uint8_t(0x80));
        QVERIFY(!watch.expired()); // the writer still needs the red picture
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        released.notify_all();
        QCOMPARE(writer->finalize(), kOk);
        QVERIFY(watch.expired()); // let go once converted
        RgbFrame picture;
        QCOMPARE(DecodeVideo(path("held.mp4"), 0, &picture), 2);
        QVERIFY(Near(picture.at(32, 32), 255, 0, 0));
        QCOMPARE(DecodeVideo(path("held.mp4"), 1, &picture), 2);
        QVERIFY(Near(picture.at(32, 32), 0, 0, 255));
    }

    // Every screen layout comes out as the same BT.601 limited-range YUV, the right way up; a 2 x 2
    // block's chroma is that of its four pixels together, not of one of them.
    void picturesBecomeBt601LimitedRangeYuv()
    {
        const int width = 16, height = 8;
        const struct
        {
            int r, g, b;
        } colours[] = {{0, 0, 0},   {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
                       {0, 255, 0}, {0, 0, 255},     {64, 160, 224}};
        for (const PixelFormat format : {PixelFormat::Bgrx32, PixelFormat::Rgb565, PixelFormat::X2Rgb10}) {
            const int bpp = BytesPerPixel(format);
            // BGRx within a step of the exact value: rounding down instead of to nearest costs 1 dB.
            // swscale, which converts the 16- and 30-bit layouts, is a few steps off: it widens 5- and
            // 6-bit values with zeros (full white comes out 4 steps of luma dark), and pure red from 10
            // bits has 243 for its red chroma.
            const double tolerance = format == PixelFormat::Bgrx32 ? 1 : 5;
            PictureConverter converter;
            QCOMPARE(converter.open(format, width, height), kOk);
            std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(),
                                                                [](AVFrame *f) { av_frame_free(&f); });
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = width;
            frame->height = height;
            QCOMPARE(av_frame_get_buffer(frame.get(), 0), 0);
            for (const auto &c : colours) {
                for (const bool bottomUp : {false, true}) {
                    // The top half the colour, the bottom half its opposite; the left 8 columns of the
                    // bottom half alternate red and blue instead.
                    std::vector<uint8_t> memory(size_t(width) * height * bpp);
                    Rgb top{}, bottom{}, red{}, blue{};
                    for (int y = 0; y < height; ++y) {
                        const int row = bottomUp ? height - 1 - y : y;
                        for (int x = 0; x < width; ++x) {
                            uint8_t *p = memory.data() + (size_t(row) * width + x) * bpp;
                            if (y < height / 2)
                                top = Stored(format, c.r, c.g, c.b, p);
                            else if (x >= 8)
                                bottom = Stored(format, 255 - c.r, 255 - c.g, 255 - c.b, p);
                            else if (x % 2)
                                blue = Stored(format, 0, 0, 255, p);
                            else
                                red = Stored(format, 255, 0, 0, p);
                        }
                    }
                    const ptrdiff_t rowBytes = ptrdiff_t(width) * bpp;
                    const uint8_t *first = bottomUp ? memory.data() + (height - 1) * rowBytes : memory.data();
                    QVERIFY(converter.convert(first, bottomUp ? -rowBytes : rowBytes, frame.get()));

                    const Rgb purple{(red.r + blue.r) / 2, (red.g + blue.g) / 2, (red.b + blue.b) / 2};
                    const struct
                    {
                        int plane, x, y;
                        double want;
                    } samples[] = {
                        {0, 12, 1, Luma(top)},      {1, 6, 0, ChromaB(top)},    {2, 6, 0, ChromaR(top)},
                        {0, 12, 6, Luma(bottom)},   {1, 6, 3, ChromaB(bottom)}, {2, 6, 3, ChromaR(bottom)},
                        {0, 2, 6, Luma(red)},       {0, 3, 6, Luma(blue)},      {1, 1, 3, ChromaB(purple)},
                        {2, 1, 3, ChromaR(purple)},
                    };
                    for (const auto &sample : samples) {
                        const int got =
                            frame->data[sample.plane][sample.y * frame->linesize[sample.plane] + sample.x];
                        QVERIFY2(std::abs(got - sample.want) <= tolerance,
                                 qPrintable(
                                     QStringLiteral("%1, colour %2,%3,%4%5: plane %6 at %7,%8 is %9, not %10")
                                         .arg(PixelFormatName(format))
                                         .arg(c.r)
                                         .arg(c.g)
                                         .arg(c.b)
                                         .arg(bottomUp ? " (bottom-up)" : "")
                                         .arg(sample.plane)
                                         .arg(sample.x)
                                         .arg(sample.y)
                                         .arg(got)
                                         .arg(sample.want, 0, 'f', 1)));
                    }
                }
            }
        }
        PictureConverter odd;
        QCOMPARE(odd.open(PixelFormat::Bgrx32, 15, 8), kInvalidMediaType);
        QCOMPARE(odd.open(PixelFormat::Rgb565, 16, 7), kInvalidMediaType);
        PictureConverter unopened;
        std::vector<uint8_t> picture(size_t(width) * height * 4);
        std::unique_ptr<AVFrame, void (*)(AVFrame *)> other(av_frame_alloc(),
                                                            [](AVFrame *f) { av_frame_free(&f); });
        QVERIFY(!unopened.convert(picture.data(), width * 4, other.get())); // not opened: no size
    }

    void refusesWhatItCannotTake()
    {
        FfmpegSinkWriterFactory factory;
        std::unique_ptr<SinkWriter> writer;
        QCOMPARE(factory.create(path("checks.mp4"), &writer), kOk);
        uint32_t index = 0;
        QCOMPARE(writer->addVideoStream({321, 240, 15, 1, 1'500'000}, &index), kInvalidArg); // odd width
        QCOMPARE(writer->beginWriting(), kInvalidRequest);                                   // no stream
        QCOMPARE(writer->addVideoStream({320, 240, 15, 1, 1'500'000}, &index), kOk);
        QCOMPARE(writer->setVideoInput(index, {640, 480, 15, 1}), kInvalidMediaType);
        QCOMPARE(writer->setVideoInput(7, {320, 240, 15, 1}), kInvalidStream);
        QCOMPARE(writer->beginWriting(), kInvalidMediaType); // input not set
        std::vector<uint8_t> frame(320 * 240 * 4);
        QCOMPARE(writer->writeSample(index, {frame.data(), frame.size(), 0, kFrameIntervalHns}),
                 kInvalidRequest);
        QCOMPARE(writer->setVideoInput(index, {320, 240, 15, 1}), kOk);
        uint32_t audio = 0;
        QCOMPARE(writer->addAudioStream({44'100, 1, 128'000}, &audio), kOk);
        QCOMPARE(writer->setAudioInput(audio, {48'000, 1, 16}), kInvalidMediaType); // other rate
        QCOMPARE(writer->setAudioInput(audio, {44'100, 1, 16}), kOk);
        QCOMPARE(writer->beginWriting(), kOk);
        QCOMPARE(writer->addVideoStream({320, 240, 15, 1, 1'500'000}, &index), kInvalidRequest);
        QCOMPARE(writer->writeSample(index, {frame.data(), frame.size() - 4, 0, kFrameIntervalHns}),
                 kInvalidArg);
        QCOMPARE(writer->writeSample(audio, {frame.data(), 3, 0, 0}), kInvalidArg); // half a sample
        QCOMPARE(writer->writeSample(index, {frame.data(), frame.size(), 0, kFrameIntervalHns, 320 * 4 - 4}),
                 kInvalidArg); // rows that overlap
        QCOMPARE(writer->writeSample(5, {frame.data(), frame.size(), 0, 0}), kInvalidStream);
        QCOMPARE(writer->finalize(), kOk);
        QCOMPARE(writer->writeSample(index, {frame.data(), frame.size(), 0, kFrameIntervalHns}),
                 kInvalidRequest);
    }

    void createFailsWithThePathStatus()
    {
        const std::pair<std::string, Hresult> cases[] = {
            {path("missing/folder/rec.mp4"), kPathNotFound},
            {"/proc/zorva-cannot-write-here.mp4", kPathNotFound},
            {path("no-such-container.zorva-unknown"), MakeHresult(0xC00D36C4u)},
        };
        FfmpegSinkWriterFactory factory;
        for (const auto &[file, expected] : cases) {
            std::unique_ptr<SinkWriter> writer;
            const Hresult hr = factory.create(file, &writer);
            QVERIFY2(hr == expected, (file + " " + HresultText(hr)).c_str());
            QVERIFY(!writer);
        }
    }

    void aRecordingCutShortKeepsItsCompleteFragments()
    {
        // A child process writes 5 s of video (a key frame and a new fragment every 2 s) and dies
        // without finalising, as a crash would.
        const std::string file = path("crash.mp4");
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            FfmpegSinkWriterFactory factory;
            Hresult hr;
            uint32_t index = 0;
            auto writer = OpenVideo(factory, file, 160, 120, &hr, &index);
            if (Failed(hr) || Failed(writer->beginWriting()))
                _exit(2);
            std::vector<uint8_t> frame(160 * 120 * 4);
            for (int i = 0; i < 75; ++i) {
                Paint(frame, 160, 120, i % 20);
                while (writer->writeSample(index, {frame.data(), frame.size(), i * kFrameIntervalHns,
                                                   kFrameIntervalHns}) == kNotAccepting)
                    usleep(2000);
            }
            usleep(500'000); // the encoder has taken everything: the crash comes after the writes
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        RgbFrame last;
        const int decoded = DecodeVideo(file, -1, &last);
        // Fragments start at the key frames 0, 30 and 60: the first two are complete on disk.
        QVERIFY2(decoded >= 60 && decoded < 75, std::to_string(decoded).c_str());
        QCOMPARE(last.width, 160);
    }

    void aStalledStreamDoesNotHoldTheOthersBack()
    {
        // A child writes 100 ms of sound and then 8 s of video only (a microphone that stalled), and dies
        // without finalising. The muxer holds packets back for at most a second to interleave them, so
        // the video's fragments up to the last second are on disk (the default would hold 10 s).
        const std::string file = path("stalled.mp4");
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            FfmpegSinkWriterFactory factory;
            Hresult hr;
            uint32_t video = 0, audio = 0;
            auto writer = OpenVideo(factory, file, 160, 120, &hr, &video);
            if (Failed(hr) || Failed(writer->addAudioStream({48'000, 1, 128'000}, &audio)) ||
                Failed(writer->setAudioInput(audio, {48'000, 1, 16})) || Failed(writer->beginWriting()))
                _exit(2);
            const std::vector<uint8_t> pcm(9600, 0);
            if (Failed(writer->writeSample(audio, {pcm.data(), pcm.size(), 0, 1'000'000})))
                _exit(3);
            std::vector<uint8_t> frame(160 * 120 * 4);
            for (int i = 0; i < 120; ++i) {
                Paint(frame, 160, 120, i % 20);
                while (writer->writeSample(video, {frame.data(), frame.size(), i * kFrameIntervalHns,
                                                   kFrameIntervalHns}) == kNotAccepting)
                    usleep(2000);
            }
            usleep(500'000);
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        RgbFrame last;
        const int decoded = DecodeVideo(file, -1, &last);
        // Fragments begin at the key frames 0, 30, 60 and 90; those up to 90 reached the muxer.
        QVERIFY2(decoded >= 75, std::to_string(decoded).c_str());
    }
};

QTEST_GUILESS_MAIN(TestRecorderFfmpegWriter)
#include "test_recorder_ffmpeg_writer.moc"
