// recorder_bench_frames: the same screen-like frames (text lines, flat areas, a gradient, panels that
// move, a strip that scrolls), generated from a fixed seed, either as raw BGR0 pictures on the standard
// output (for ffmpeg, and as the reference of a quality measurement) or through the recorder's own
// writer into an MP4 at 15 frames a second, with the recorder's codec settings. quality.sh uses both.
//   recorder_bench_frames --raw FRAMES WIDTH HEIGHT
//   recorder_bench_frames --encode FRAMES WIDTH HEIGHT OUT.mp4
#include "runner/recorder/platform/linux/sink_writer_ffmpeg.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace zorva::recorder;

namespace {

uint32_t Mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// Frame number of a width x height BGR0 picture, rows top-down.
void Paint(std::vector<uint8_t> &frame, int width, int height, int number)
{
    for (int y = 0; y < height; ++y) {
        uint8_t *p = frame.data() + size_t(y) * size_t(width) * 4;
        const int scrolled = y + number * 3; // the page scrolls 3 lines a frame
        const bool line = (scrolled / 18) % 3 != 2 && y > height / 8;
        for (int x = 0; x < width; ++x, p += 4) {
            uint32_t r = 236, g = 238, b = 242; // a light page
            if (y < height / 8) {               // a title bar with a gradient
                r = 40 + x * 60 / width;
                g = 60 + x * 90 / width;
                b = 120 + x * 100 / width;
            } else if (line && x > width / 10 && x < width * 7 / 10) {
                // Text: glyph-sized cells, some inked.
                const uint32_t cell = Mix(uint32_t((scrolled / 18) * 977 + x / 9));
                const int gx = x % 9, gy = scrolled % 18;
                if ((cell & 3) != 0 && gx < 7 && gy > 3 && gy < 15 &&
                    (Mix(cell + uint32_t(gx * 31 + gy)) & 1))
                    r = g = b = 30;
            }
            // Panels that move.
            for (int i = 0; i < 3; ++i) {
                const int px = (i * width / 3 + number * (4 + 3 * i)) % width;
                const int py = height / 4 + i * height / 5;
                if (x >= px && x < px + width / 6 && y >= py && y < py + height / 8) {
                    r = 60 + 60 * i;
                    g = 140 - 30 * i;
                    b = 200 - 50 * i;
                }
            }
            p[0] = uint8_t(b);
            p[1] = uint8_t(g);
            p[2] = uint8_t(r);
            p[3] = 0;
        }
    }
}

int Usage()
{
    std::fputs("usage: recorder_bench_frames --raw FRAMES WIDTH HEIGHT\n"
               "       recorder_bench_frames --encode FRAMES WIDTH HEIGHT OUT.mp4\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5)
        return Usage();
    const std::string mode = argv[1];
    const int frames = std::atoi(argv[2]), width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    if (frames <= 0 || width <= 0 || height <= 0 || (width | height) & 1)
        return Usage();
    std::vector<uint8_t> frame(size_t(width) * size_t(height) * 4);
    if (mode == "--raw") {
        for (int i = 0; i < frames; ++i) {
            Paint(frame, width, height, i);
            if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size())
                return 1;
        }
        return 0;
    }
    if (mode != "--encode" || argc < 6)
        return Usage();
    linux_backend::QuietFfmpegLogs();
    linux_backend::FfmpegSinkWriterFactory factory;
    std::unique_ptr<SinkWriter> writer;
    uint32_t index = 0;
    Hresult hr = factory.create(argv[5], &writer);
    if (Succeeded(hr))
        hr = writer->addVideoStream({width, height, 15, 1, H264Bitrate(width, height)}, &index);
    if (Succeeded(hr))
        hr = writer->setVideoInput(index, {width, height, 15, 1});
    if (Succeeded(hr))
        hr = writer->beginWriting();
    for (int i = 0; i < frames && Succeeded(hr); ++i) {
        Paint(frame, width, height, i);
        // As the grabber hands it over: the bottom row first, the rows above a line back each.
        const MediaSample sample{frame.data() + ptrdiff_t(height - 1) * width * 4, frame.size(),
                                 i * kFrameIntervalHns, kFrameIntervalHns, -ptrdiff_t(width) * 4};
        while ((hr = writer->writeSample(index, sample)) == kNotAccepting)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (Succeeded(hr))
        hr = writer->finalize();
    if (Failed(hr)) {
        std::fprintf(stderr, "recorder_bench_frames: %s\n", HresultText(hr).c_str());
        return 1;
    }
    return 0;
}
