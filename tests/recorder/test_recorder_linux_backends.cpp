// The X11 screen source under a private Xvfb, the cursor overlay, and the PulseAudio device directory
// against a private PulseAudio.
#include "runner/recorder/clock.h"
#include "runner/recorder/endpoint_capture.h"
#include "runner/recorder/platform/linux/audio_device_directory_pulse.h"
#include "runner/recorder/platform/linux/cursor_overlay.h"
#include "runner/recorder/platform/linux/endpoint_capture_pulse.h"
#include "runner/recorder/platform/linux/microphone_reader_pulse.h"
#include "runner/recorder/platform/linux/pulse_record_stream.h"
#include "runner/recorder/platform/linux/screen_source_x11.h"
#include "runner/recorder/platform/linux/status_linux.h"
#include "runner/recorder/probe.h"
#include "server_fixtures.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

extern "C" {
#include <libavutil/error.h>
}

using namespace zorva::recorder;
using namespace zorva::recorder::linux_backend;
using namespace zorva::recorder::test;
using zorva::engine::EncodableMap;
using zorva::engine::EncodableValue;

namespace {

// Blue, green, red of pixel (x, y) from the top-left of a bottom-up frame.
const uint8_t *PixelAt(const std::vector<uint8_t> &frame, int width, int height, int x, int y)
{
    // Row 0 in memory is the bottom of the picture, so y is flipped first. In a 4 x 3 frame, (1,
    // 1) is memory row 1 and byte (1 x 4 + 1) x 4 = 20. Nothing is range-checked: x and y must lie
    // inside the frame.
    return frame.data() + (size_t(height - 1 - y) * size_t(width) + size_t(x)) * 4;
}

// The arguments come as red, green, blue while the bytes lie as blue, green, red. The fourth byte
// of the pixel is not compared.
bool IsColour(const uint8_t *bgr, int r, int g, int b)
{
    return bgr[0] == b && bgr[1] == g && bgr[2] == r;
}

} // namespace

// Qt Test runs each private slot as a test of its own. The tests that need an X or PulseAudio
// server start a private one as a local object, so no server is carried over from one test to the
// next.
class TestRecorderLinuxBackends : public QObject
{
    Q_OBJECT
private slots:
    void statusTable()
    {
        using namespace linux_status;
        // The first of each pair is what the mapping returns, the second what it must be. EXDEV
        // and AVERROR_BUG stand for codes without a status of their own, which must end up as the
        // general kFail.
        const std::pair<Hresult, Hresult> cases[] = {
            {FromErrno(ENOENT), kPathNotFound},
            {FromErrno(EACCES), kAccessDenied},
            {FromErrno(ENOMEM), kOutOfMemory},
            {FromErrno(EINVAL), kInvalidArg},
            {FromErrno(ENOSPC), kDiskFull},
            {FromErrno(0), kOk},
            {FromErrno(EXDEV), kFail},
            {FromAverror(AVERROR(ENOENT)), kPathNotFound},
            {FromAverror(AVERROR(EACCES)), kAccessDenied},
            {FromAverror(AVERROR_ENCODER_NOT_FOUND), kCodecNotFound},
            {FromAverror(AVERROR_MUXER_NOT_FOUND), kUnsupportedContainer},
            {FromAverror(AVERROR_BUG), kFail},
            {FromXError(11 /* BadAlloc */), kOutOfMemory},
            {FromXError(10 /* BadAccess */), kAccessDenied},
            {FromXError(8 /* BadMatch */), kInvalidArg},
            {FromPulseError(6 /* refused */), kAudioServiceNotRunning},
            {FromPulseError(5 /* no entity */), kNotFound},
            {FromPulseError(1 /* access */), kAccessDenied},
            {FromPulseError(8 /* timeout */), kTimeout},
        };
        // The message starts with the index of the row, counted from 0, because the pair alone
        // does not show which source code it came from: "7: ..." is the AVERROR(ENOENT) row.
        for (size_t i = 0; i < std::size(cases); ++i)
            QVERIFY2(cases[i].first == cases[i].second,
                     (std::to_string(i) + ": " + HresultText(cases[i].first)).c_str());
    }

    void cursorIsBlendedAndClipped()
    {
        // A 4 x 3 frame of grey (bottom-up), a 2 x 2 cursor: opaque red, transparent, half-white, opaque
        // blue.
        std::vector<uint8_t> frame(4 * 3 * 4, 100);
        // The pixels are alpha, red, green, blue from the top byte down, with the colours already
        // multiplied by alpha: half-white is 0x80 in all four, not 0x80FFFFFF.
        const uint32_t cursor[] = {0xFFFF0000, 0x00000000, 0x80808080, 0xFF0000FF};
        // The pointer is to the top row of the picture, which is stored last (row 2 x 16 bytes),
        // and the stride of -16 walks down the picture towards the start of the buffer. The cursor
        // is given as x, y, width, height and pixels.
        DrawCursor(PixelFormat::Bgrx32, frame.data() + 2 * 16, -16, 4, 3, {1, 1, 2, 2, cursor});
        QVERIFY(IsColour(PixelAt(frame, 4, 3, 1, 1), 255, 0, 0));
        // Alpha 0 with colour 0 must leave the grey exactly as it was.
        QVERIFY(IsColour(PixelAt(frame, 4, 3, 2, 1), 100, 100, 100));
        // The exact value is 177.8, so this also requires rounding to the nearest; cutting off the
        // fraction would give 177.
        QVERIFY(IsColour(PixelAt(frame, 4, 3, 1, 2), 178, 178, 178)); // 128 + 100 x 127 / 255
        QVERIFY(IsColour(PixelAt(frame, 4, 3, 2, 2), 0, 0, 255));
        QVERIFY(IsColour(PixelAt(frame, 4, 3, 0, 0), 100, 100, 100));

        // Hanging over the top-left and bottom-right corners: only the part inside is drawn.
        std::vector<uint8_t> edge(4 * 3 * 4, 0);
        // At (-1, -1) only the cursor's last pixel, the blue one, falls on the frame, at (0, 0).
        // Clipping must therefore skip cursor pixels too, not just frame pixels.
        DrawCursor(PixelFormat::Bgrx32, edge.data() + 2 * 16, -16, 4, 3, {-1, -1, 2, 2, cursor});
        QVERIFY(IsColour(PixelAt(edge, 4, 3, 0, 0), 0, 0, 255));
        // The opposite case: only the cursor's first pixel, the red one, still fits, in the last
        // column and the last row.
        DrawCursor(PixelFormat::Bgrx32, edge.data() + 2 * 16, -16, 4, 3, {3, 2, 2, 2, cursor});
        QVERIFY(IsColour(PixelAt(edge, 4, 3, 3, 2), 255, 0, 0));
        DrawCursor(PixelFormat::Bgrx32, edge.data() + 2 * 16, -16, 4, 3,
                   {9, 9, 2, 2, cursor}); // entirely outside: nothing
    }

    void cursorIsBlendedInEachScreenFormat()
    {
        // One pixel of each format under an opaque red and a half-white cursor pixel.
        struct Case
        {
            PixelFormat format;
            // Values are written as the pixel reads in a little-endian integer. In Rgb565, 0x8410
            // is red 16, green 32, blue 16; in X2Rgb10, 0xE0080200 is 512 in each colour with the
            // top two bits set.
            uint32_t grey;                   // the pixel before, mid grey in the format
            // Half-white over grey is 128 + 128 x 127 / 255 = 191.75, so 0xC0 in 8 bits. The same
            // blend gives 24, 48, 24 in Rgb565 and 771 of 1023 in each colour of X2Rgb10.
            uint32_t red, halfWhiteOverGrey; // after
        };
        const Case cases[] = {
            {PixelFormat::Bgrx32, 0x00808080, 0x00FF0000, 0x00C0C0C0},
            {PixelFormat::Rgb565, 0x8410, 0xF800, 0xC618},
            {PixelFormat::X2Rgb10, 0xE0080200, 0xFFF00000, 0xF03C0F03}, // the top two bits kept
        };
        for (const Case &c : cases) {
            const int bytes = BytesPerPixel(c.format);
            for (const uint32_t cursorPixel : {0xFFFF0000u, 0x80808080u}) {
                uint8_t pixel[4] = {};
                // Only the bytes the format uses are copied, which are the low ones on a
                // little-endian machine: two for Rgb565.
                std::memcpy(pixel, &c.grey, size_t(bytes));
                DrawCursor(c.format, pixel, bytes, 1, 1, {0, 0, 1, 1, &cursorPixel});
                // Starts at zero because a two-byte format fills only the lower half, and the
                // whole integer is compared below.
                uint32_t after = 0;
                std::memcpy(&after, pixel, size_t(bytes));
                const uint32_t expected = cursorPixel == 0xFFFF0000u ? c.red : c.halfWhiteOverGrey;
                // The comparison is exact and covers the unused bits as well, so a blend that
                // cleared the top two bits of X2Rgb10 would fail here.
                QVERIFY2(after == expected,
                         (std::string(PixelFormatName(c.format)) + ": " + std::to_string(after)).c_str());
            }
        }
    }

    void oneMonitorIsChosen()
    {
        // Only left contains the origin. The rectangle above ends at y = -1, one row short of it,
        // and right begins at x = 1920.
        const ScreenRect left{0, 0, 1920, 1080}, right{1920, 0, 1280, 1024}, above{0, -900, 1440, 900};
        struct Case
        {
            const char *name;
            std::vector<MonitorInfo> monitors;
            ScreenRect chosen;
        };
        // The rows go down the order of preference: the primary flag beats the origin, the origin
        // beats the list order. In the third row the chosen monitor has its corner at (-100,
        // -100), so a test for x = 0 and y = 0 would miss it. An empty list gives an all-zero
        // rectangle.
        const Case cases[] = {
            {"the primary one", {{left, false}, {right, true}}, right},
            {"else the one at the origin", {{right, false}, {left, false}}, left},
            {"the origin inside a monitor",
             {{above, false}, {{-100, -100, 800, 600}, false}},
             {-100, -100, 800, 600}},
            {"else the first", {{right, false}, {above, false}}, right},
            {"none", {}, {}},
        };
        for (const Case &c : cases) {
            const ScreenRect r = ChooseMonitor(c.monitors);
            QVERIFY2(r.x == c.chosen.x && r.y == c.chosen.y && r.width == c.chosen.width &&
                         r.height == c.chosen.height,
                     c.name);
        }
    }

    void primaryScreenIsTheDisplaySize()
    {
        // The odd size makes sure that the display size is reported as it is, not rounded to even
        // numbers.
        const std::pair<int, int> sizes[] = {{1366, 768}, {1365, 767}};
        for (const auto &[width, height] : sizes) {
            PrivateXvfb xvfb;
            QString error;
            QVERIFY2(xvfb.start(width, height, &error), qPrintable(error));
            X11ScreenSource source;
            const ScreenRect rect = source.primaryScreen().rect;
            QCOMPARE(rect.x, 0);
            QCOMPARE(rect.y, 0);
            QCOMPARE(rect.width, width);
            QCOMPARE(rect.height, height);
        }
        const QByteArray old = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":4093"); // nobody there
        X11ScreenSource source;
        const ScreenRect none = source.primaryScreen().rect;
        // Starts as success, so that the kNoDisplay checked below can only have been written by
        // openGrabber.
        Hresult status = kOk;
        const bool opened = source.openGrabber({0, 0, 64, 64}, &status, nullptr) != nullptr;
        // The variable is put back before the checks, because a failing QCOMPARE or QVERIFY
        // returns from the function at once and would leave the dead display name to the tests
        // that follow.
        qputenv("DISPLAY", old);
        QCOMPARE(none.width, 0);
        QCOMPARE(none.height, 0);
        QVERIFY(!opened);
        QCOMPARE(status, linux_status::kNoDisplay);
    }

    void grabHasTheScreenAndTheCursorAtItsHotSpot()
    {
        PrivateXvfb xvfb;
        QString error;
        QVERIFY2(xvfb.start(640, 480, &error), qPrintable(error));
        // A 16 x 16 red cursor with its hot spot at (4, 6), over a backdrop of one colour. With
        // the pointer at (300, 200) the square covers x 296 to 311 and y 194 to 209.
        QVERIFY(xvfb.showBackdrop(0x336699, 16, 4, 6));
        xvfb.movePointer(300, 200);
        // Both settings go through the same checks and must give the same picture.
        for (const bool shm : {true, false}) {
            X11ScreenSource source({shm});
            // The second rectangle covers x 100 to 419 and y 50 to 289, so every point probed
            // below lies inside both. Keep it so when changing either: the lookup has no bounds
            // check.
            const struct
            {
                ScreenRect rect;
            } rects[] = {{{0, 0, 640, 480}}, {{100, 50, 320, 240}}};
            for (const auto &[rect] : rects) {
                // Starts as a failure, so that kOk has to come from openGrabber.
                Hresult status = kFail;
                auto grabber = source.openGrabber(rect, &status, nullptr);
                QCOMPARE(status, kOk);
                QVERIFY(grabber);
                // The lookup below captures this view by reference, so after the second grab it
                // reads the new frame without being made again.
                FrameView frame;
                QCOMPARE(grabber->grab(&frame), kOk);
                QVERIFY(frame.bottomRow);
                // Rows may run either way in memory and may be padded, but may not overlap: for
                // the 320 wide rectangle the stride is at least 1280 or at most -1280.
                QVERIFY(frame.stride <= -rect.width * 4 || frame.stride >= rect.width * 4);
                // Row y from the top is height - 1 - y rows above the bottom one.
                const auto at = [&](int x, int y) {
                    // Takes screen coordinates and subtracts the rectangle's origin. For (300,
                    // 200) in the second rectangle that is 240 - 1 - 150 = 89 rows from the bottom
                    // and 200 x 4 = 800 bytes in. The signed type keeps a negative stride working.
                    return frame.bottomRow + ptrdiff_t(rect.height - 1 - (y - rect.y)) * frame.stride +
                           ptrdiff_t(x - rect.x) * 4;
                };
                // The square's top-left corner is the pointer less the hot spot: (296, 194) to (311, 209).
                QVERIFY(IsColour(at(150, 100), 0x33, 0x66, 0x99));
                QVERIFY(IsColour(at(296, 194), 255, 0, 0));
                QVERIFY(IsColour(at(300, 200), 255, 0, 0));
                QVERIFY(IsColour(at(311, 209), 255, 0, 0));
                // The four points just outside the square, one on each side, pin down its size and
                // position to the pixel.
                QVERIFY(IsColour(at(295, 200), 0x33, 0x66, 0x99));
                QVERIFY(IsColour(at(312, 200), 0x33, 0x66, 0x99));
                QVERIFY(IsColour(at(300, 193), 0x33, 0x66, 0x99));
                QVERIFY(IsColour(at(300, 210), 0x33, 0x66, 0x99));
                // The pointer moves: the next grab follows it.
                xvfb.movePointer(340, 230);
                QCOMPARE(grabber->grab(&frame), kOk);
                // The square now covers x 336 to 351 and y 224 to 239, so its old place must show
                // the backdrop again; a cursor blended into a kept picture would leave a trail.
                QVERIFY(IsColour(at(300, 200), 0x33, 0x66, 0x99));
                QVERIFY(IsColour(at(340, 230), 255, 0, 0));
                // The next rectangle and the next setting expect the pointer at its first place.
                xvfb.movePointer(300, 200);
            }
        }
    }

    void pulseDefaultsAndProbe()
    {
        PrivatePulse pulse;
        QString error;
        QVERIFY2(pulse.start(true, true, &error), qPrintable(error));
        PulseAudioDeviceDirectory directory;
        AudioEndpoint mic, speakers;
        QCOMPARE(directory.findDefault(AudioFlow::Capture, &mic), kOk);
        QCOMPARE(mic.id, std::string("test_mic"));
        QVERIFY(!mic.name.empty());
        QCOMPARE(directory.findDefault(AudioFlow::Render, &speakers), kOk);
        QCOMPARE(speakers.id, std::string("test_sink"));
        // The name is the device's description and differs from its id only in its capitals, so
        // mixing up the two would show here.
        QCOMPARE(speakers.name, std::string("Test_Sink"));
    }

    void missingDevicesAreNotFound()
    {
        struct Case
        {
            const char *name;
            bool sink, mic;
            Hresult capture, render;
        };
        // Without a microphone the default source is the sink's monitor, which is no microphone.
        const Case cases[] = {
            {"no microphone", true, false, kNotFound, kOk},
            {"no playback device", false, true, kOk, kNotFound},
        };
        for (const Case &c : cases) {
            // Each case needs a fresh server, as the devices are chosen when it starts.
            PrivatePulse pulse;
            QString error;
            QVERIFY2(pulse.start(c.sink, c.mic, &error), qPrintable(error));
            PulseAudioDeviceDirectory directory;
            AudioEndpoint endpoint;
            QVERIFY2(directory.findDefault(AudioFlow::Capture, &endpoint) == c.capture, c.name);
            QVERIFY2(directory.findDefault(AudioFlow::Render, &endpoint) == c.render, c.name);
        }
    }

    void pulseSampleFormats()
    {
        struct Case
        {
            pa_sample_format_t format;
            SampleEncoding encoding;
            uint32_t bits;
            bool readable; // by the endpoint capture
        };
        // NE is the machine's own byte order and RE the reverse. A reversed format keeps its bit
        // count but becomes Other, since its samples can't be read directly. S24_32NE reports the
        // 24 bits that count, not the 32 it occupies.
        const Case cases[] = {
            {PA_SAMPLE_FLOAT32NE, SampleEncoding::Float, 32, true},
            {PA_SAMPLE_S16NE, SampleEncoding::Integer, 16, true},
            {PA_SAMPLE_S32NE, SampleEncoding::Integer, 32, true},
            {PA_SAMPLE_S24NE, SampleEncoding::Integer, 24, false},
            {PA_SAMPLE_S24_32NE, SampleEncoding::Integer, 24, false},
            {PA_SAMPLE_U8, SampleEncoding::Integer, 8, false},
            {PA_SAMPLE_ALAW, SampleEncoding::Other, 8, false},
            {PA_SAMPLE_S16RE, SampleEncoding::Other, 16, false},
            {PA_SAMPLE_FLOAT32RE, SampleEncoding::Other, 32, false},
        };
        for (const Case &c : cases) {
            // A rate and a channel count unlike those of the other tests show that both are passed
            // through rather than filled in.
            const EndpointFormat format = EndpointFormatFromPulse({c.format, 44'100, 6});
            QVERIFY2(format.encoding == c.encoding && format.bitsPerSample == c.bits,
                     pa_sample_format_to_string(c.format));
            QCOMPARE(format.rate, 44'100u);
            QCOMPARE(format.channels, 6u);
            SampleLayout layout;
            // Integer alone is not enough to be readable: 8 and 24 bits are reported correctly but
            // must be refused here.
            QVERIFY2(Succeeded(ClassifySampleFormat(format, &layout)) == c.readable,
                     pa_sample_format_to_string(c.format));
        }
    }

    void pulseEndpointsDeliverInTheirOwnFormat()
    {
        PrivatePulse pulse;
        QString error;
        QVERIFY2(pulse.start(true, true, &error), qPrintable(error));
        PulseEndpointCaptureFactory factory;
        // The playback device's monitor in the sink's s16 stereo, the sine source in its float mono.
        EndpointCapture loopback, mic;
        std::string text;
        QCOMPARE(InitEndpointCapture(factory, {"test_sink", ""}, CaptureMode::Loopback, &loopback, &text),
                 kOk);
        QCOMPARE(InitEndpointCapture(factory, {"test_mic", ""}, CaptureMode::Direct, &mic, &text), kOk);
        QVERIFY(!loopback.isFloat && loopback.bytesPerSample == 2 && loopback.channels == 2 &&
                loopback.rate == 48'000);
        QVERIFY(mic.isFloat && mic.bytesPerSample == 4 && mic.channels == 1 && mic.rate == 48'000);
        // The monitor runs in real time once the sink has taken up the short latency asked for (a new
        // null sink first finishes a block of its 2 s default): then a second gives about a second.
        const auto drainFor = [&](int ms, const std::function<bool()> &enough) {
            QElapsedTimer timer;
            timer.start();
            // Both captures are drained on each pass, so the microphone keeps collecting samples
            // while the loopback is being waited for. The condition is asked before each pass and
            // may end the wait early.
            while (timer.elapsed() < ms && !enough()) {
                DrainEndpointCapture(loopback);
                DrainEndpointCapture(mic);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        drainFor(5000, [&] { return !loopback.ring.empty(); });
        QVERIFY(!loopback.ring.empty());
        // Drops what arrived while the sink was settling, so that the count below covers only the
        // timed second.
        loopback.ring.clear();
        drainFor(1000, [] { return false; });
        // The ring holds single samples, two for each stereo frame: 96,000 of them make 48,000
        // frames, or 1.0 s.
        const double seconds = double(loopback.ring.size() / 2) / 48'000;
        QVERIFY2(seconds > 0.8 && seconds < 1.2, std::to_string(seconds).c_str());
        // Stays 0 if the microphone delivered nothing, which then fails the check below.
        float peak = 0;
        for (float sample : mic.ring)
            peak = std::max(peak, std::abs(sample));
        QVERIFY2(peak > 0.3 && peak <= 1.0f, std::to_string(peak).c_str()); // the tone, converted from float
        ResetEndpointCapture(loopback);
        ResetEndpointCapture(mic);

        EndpointCapture missing;
        QCOMPARE(InitEndpointCapture(factory, {"no_such_sink", ""}, CaptureMode::Loopback, &missing, &text),
                 kNotFound);
        // The text names the step that failed and the status in hex.
        QCOMPARE(text, std::string("activate hr=0x80070490"));
    }

    void pulseMicrophoneReadsPcm16()
    {
        for (const int rate : {48'000, 16'000}) {
            PrivatePulse pulse;
            QString error;
            QVERIFY2(pulse.start(false, true, &error, rate), qPrintable(error));
            PulseMicrophoneSource source;
            std::unique_ptr<MicrophoneReader> reader;
            QCOMPARE(source.open("test_mic", &reader), kOk);
            QCOMPARE(reader->setPcm16(), kOk);
            uint32_t got = 0, channels = 0;
            QCOMPARE(reader->currentFormat(&got, &channels), kOk);
            QCOMPARE(got, uint32_t(rate)); // the device's own rate and channels, as 16-bit PCM
            QCOMPARE(channels, 1u);
            // The rest counts bytes and time at 48,000 samples a second, so the 16,000 run ends
            // with the format check.
            if (rate != 48'000)
                continue;
            // Packets follow each other on the device's time line, and carry the tone.
            int64_t expected = 0, bytes = 0;
            int peak = 0;
            QElapsedTimer timer;
            timer.start();
            // One second of mono 16-bit sound is 96,000 bytes. The five-second limit is looked at
            // only between reads.
            while (bytes < 48'000 * 2 && timer.elapsed() < 5000) {
                MicPacket packet;
                QCOMPARE(reader->readSample(&packet), kOk);
                QVERIFY(!packet.endOfStream);
                // A packet without data is neither an error nor the end: it is skipped and does
                // not move the time line.
                if (!packet.data)
                    continue;
                // The first packet must start at 0 and each later one exactly where the one before
                // ended.
                QCOMPARE(packet.timestampHns, expected);
                // Two bytes make one mono sample, so 960 bytes are 480 samples or 10 ms. The
                // division rounds down for each packet, and the reader's timestamps have to match
                // that exactly.
                expected += int64_t(packet.bytes / 2) * kHnsPerSecond / 48'000;
                bytes += int64_t(packet.bytes);
                // The bound leaves out a single odd byte at the end, and memcpy avoids assuming
                // that the data is aligned for int16_t.
                for (size_t i = 0; i + 1 < packet.bytes; i += 2) {
                    int16_t s;
                    std::memcpy(&s, packet.data + i, 2);
                    // Widened to int first, so that -32768 has a positive counterpart.
                    peak = std::max(peak, std::abs(int(s)));
                }
            }
            // Tells a reader that was too slow from one that delivered silence, which the peak
            // check catches.
            QVERIFY2(bytes >= 48'000 * 2, std::to_string(bytes).c_str());
            QVERIFY2(peak > 10'000, std::to_string(peak).c_str());
        }

        PulseMicrophoneSource source;
        std::unique_ptr<MicrophoneReader> reader;
        // The servers of the loop are gone by now. With none to reach, open must report that and
        // leave the reader empty.
        NoPulseServer none;
        QCOMPARE(source.open("test_mic", &reader), kAudioServiceNotRunning);
        QVERIFY(!reader);
    }

    void noAudioServerIsAnErrorInTheProbe()
    {
        NoPulseServer none;
        PulseAudioDeviceDirectory directory;
        AudioEndpoint endpoint;
        QCOMPARE(directory.findDefault(AudioFlow::Capture, &endpoint), kAudioServiceNotRunning);

        class NoScreen final : public ScreenSource
        {
        public:
            // A zero size is what the probe reports as no screen, so this test needs no X server.
            PrimaryScreen primaryScreen() override { return {}; }
            std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &, Hresult *status,
                                                      std::string *) override
            {
                *status = kFail;
                return nullptr;
            }
        } screen;
        const EncodableMap expected{{"screenAvailable", false},
                                    {"screenWidth", 0},
                                    {"screenHeight", 0},
                                    {"micError", "mic lookup hr=0x88890010"},
                                    {"systemAudioAvailable", false},
                                    {"systemAudioError", "render lookup hr=0x88890010"}};
        // The whole map is compared, so an extra or a missing key fails as well as a wrong value.
        // Both lookups must report their error separately, with the same status.
        QVERIFY(BuildProbeReply(screen, directory) == expected);
    }
};

// Runs the tests without a GUI application, so the program itself needs no display. The moc file
// has to be included after the class, because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestRecorderLinuxBackends)
#include "test_recorder_linux_backends.moc"
