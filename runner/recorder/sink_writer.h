// The writer of the recording file: streams, their input formats, samples, and the finished file.
// The shape follows what the session needs: add a stream, set its input type, begin, write samples,
// finalize.
#pragma once

#include "clock.h"
#include "hresult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorva::recorder {

inline constexpr int32_t kFramesPerSecond = 15;
// One frame interval in 100-ns units: a fifteenth of a second, truncated.
inline constexpr int64_t kFrameIntervalHns = 666'666;

// The H.264 bitrate for a frame size: width x height x 15 / 8 bits per second, kept between 1.5 and
// 10 Mbit/s.
constexpr int64_t H264Bitrate(int32_t width, int32_t height)
{
    const int64_t raw = int64_t(width) * int64_t(height) * 15 / 8;
    return raw < 1'500'000 ? 1'500'000 : raw > 10'000'000 ? 10'000'000 : raw;
}

// An H.264 output stream.
struct VideoStreamFormat
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRateNum = kFramesPerSecond;
    int32_t frameRateDen = 1;
    int64_t bitrate = 0; // bits per second
};

// What the video samples hold: 32-bit pixels blue, green, red, unused; rows bottom-up, width x 4
// bytes each.
struct VideoInputFormat
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRateNum = kFramesPerSecond;
    int32_t frameRateDen = 1;
};

// An AAC output stream.
struct AudioStreamFormat
{
    int32_t sampleRate = 48'000;
    int32_t channels = 2;
    int64_t bitrate = 128'000; // bits per second
};

// What the audio samples hold: interleaved signed 16-bit PCM.
struct AudioInputFormat
{
    int32_t sampleRate = 48'000;
    int32_t channels = 2;
    int32_t bitsPerSample = 16;
};

// One sample: the bytes of one video frame or of a block of audio frames, stamped in 100-ns units
// from the start of the recording. A video frame's rows are bottom-up: data is its bottom row and
// stride the step in bytes from a row to the one above (0 means width x 4, a packed bottom-up
// bitmap); size is width x height x 4 whatever the stride.
struct MediaSample
{
    const uint8_t *data = nullptr;
    size_t size = 0;
    int64_t timeHns = 0;
    int64_t durationHns = 0;
    ptrdiff_t stride = 0;
};

// Threading: configuration (add*, set*Input, beginWriting) and finalize run on the main thread while
// no capture thread runs. writeSample runs on the capture threads, always under the session's writer
// lock. Encoding never happens inside writeSample: it copies (or converts) the sample into a bounded
// queue and returns; a full queue fails the write with kNotAccepting.
class SinkWriter
{
public:
    virtual ~SinkWriter() = default;

    virtual Hresult addVideoStream(const VideoStreamFormat &format, uint32_t *streamIndex) = 0;
    virtual Hresult setVideoInput(uint32_t streamIndex, const VideoInputFormat &format) = 0;
    virtual Hresult addAudioStream(const AudioStreamFormat &format, uint32_t *streamIndex) = 0;
    virtual Hresult setAudioInput(uint32_t streamIndex, const AudioInputFormat &format) = 0;
    virtual Hresult beginWriting() = 0;
    virtual Hresult writeSample(uint32_t streamIndex, const MediaSample &sample) = 0;
    // Encodes what is queued, completes the file and closes it; the file is complete only after it.
    // Reports the first failure of the whole writing, also one met on the encoding thread.
    virtual Hresult finalize() = 0;
};

class SinkWriterFactory
{
public:
    virtual ~SinkWriterFactory() = default;

    // Creates the file at path (its folder must exist); the extension selects the container.
    virtual Hresult create(const std::string &path, std::unique_ptr<SinkWriter> *writer) = 0;
};

} // namespace zorva::recorder
