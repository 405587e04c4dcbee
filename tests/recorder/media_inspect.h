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

// The presentation time of a decoded video frame and the colour of one of its pixels.
struct FrameProbe
{
    double time = 0; // seconds
    int r = 0, g = 0, b = 0;
};

// Every video frame of path, in order, with the colour of its pixel (x, y) from the top-left.
std::vector<FrameProbe> ProbeVideoFrames(const std::string &path, int x, int y);

struct DecodedAudio
{
    int sampleRate = 0;
    int channels = 0;
    double start = 0;         // the first decoded sample's time, seconds
    std::vector<float> left;  // the first channel
    std::vector<float> right; // the second channel; the first again for mono
};

// Decodes the first audio stream of path. False when it has none or it cannot be read.
bool DecodeAudio(const std::string &path, DecodedAudio *audio);

// The amplitude of a sine of frequency in samples[from, from + count) (Goertzel): about 1 for a
// full-scale sine, 0 for none.
double ToneLevel(const std::vector<float> &samples, size_t from, size_t count, double frequency,
                 int sampleRate);

// Where sound and picture stand against each other in a recording whose picture turns red at one
// moment and whose sound gets a tone of toneFrequency toneDelaySeconds after it.
struct StepReport
{
    bool measured = false;
    std::string error;               // when not measured: why
    double earliest = 0, latest = 0; // where the tone should start: between the last grab without red
                                     // and the first red one, plus the delay
    double toneAt = 0;               // where it starts in the sound
    double videoStart = 0, videoEnd = 0, audioStart = 0, audioEnd = 0;

    // How far the tone is from where it should be, in seconds (0 inside the window).
    double offset() const
    {
        return toneAt < earliest ? toneAt - earliest : toneAt > latest ? toneAt - latest : 0;
    }
};

// The red is looked for at pixel (x, y) from the top-left; the tone's level at its onset must reach
// half its level 2 s later.
StepReport MeasureStep(const std::string &path, int x, int y, double toneFrequency, double toneDelaySeconds);

} // namespace zorva::recorder::test
