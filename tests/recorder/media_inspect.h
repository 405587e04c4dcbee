// Reads back a recording with the FFmpeg libraries: its streams, and decoded video frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorva::recorder::test {

struct StreamInfo
{
    std::string codec; // "h264", "aac"
    bool video = false;
    int width = 0, height = 0;
    double rFrameRate = 0, avgFrameRate = 0;
    int sampleRate = 0, channels = 0;
    int64_t packets = 0;
    double start = 0;   // the first packet's time
    double seconds = 0; // from the first packet's start to the last packet's end
};

struct MediaInfo
{
    bool opened = false;
    std::string error;
    std::vector<StreamInfo> streams;
};

MediaInfo InspectMedia(const std::string &path);

struct RgbFrame
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // top-down rows of width x 3 bytes

    // Red, green, blue at (x, y) from the top-left corner.
    const uint8_t *at(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

// Decodes the video frames of path; keeps the frame with index keep (0-based; -1 keeps the last).
// Returns the number of frames decoded, or -1 when the file cannot be read.
int DecodeVideo(const std::string &path, int keep, RgbFrame *frame);

} // namespace zorva::recorder::test
