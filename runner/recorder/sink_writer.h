// The writer of the recording file: streams, their input formats, samples, and the finished file.
// The shape follows what the session needs: add a stream, set its input type, begin, write samples,
// finalize.
#pragma once

#include "clock.h"
#include "hresult.h"
#include "pixel_format.h"
#include "setup_step.h"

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

// What the video samples hold: frames of width x height pixels in pixelFormat, rows bottom-up.
struct VideoInputFormat
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRateNum = kFramesPerSecond;
    int32_t frameRateDen = 1;
    PixelFormat pixelFormat = PixelFormat::Bgrx32;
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
// stride the step in bytes from a row to the one above (0 means a packed bottom-up bitmap, width x
// bytes per pixel); size is width x height x bytes per pixel whatever the stride.
struct MediaSample
{
    const uint8_t *data = nullptr;
    size_t size = 0;
    int64_t timeHns = 0;
    int64_t durationHns = 0;
    ptrdiff_t stride = 0;
    // When set, the writer may read data after writeSample returned, for as long as it keeps a copy of
    // hold (a grabbed frame whose buffer the grabber lends: converted later, with no copy). When null,
    // the writer takes what it needs before returning.
    std::shared_ptr<const void> hold = nullptr;
};

// What the recording relies on from a writer, beyond encoding what it is given:
// - audio: a block stamped later than its stream has come (more than 10 ms: time a source skipped, or
//   a block the writer refused) gets silence before it, so what follows keeps its place on the time
//   line; blocks are otherwise taken back to back;
// - an audio stream whose input is refused is left out of the file, and the recording goes on with the
//   rest (begin still works);
// - writeSample never waits for the encoder: it takes the sample into a bounded queue, or refuses it
//   with kNotAccepting when the queue is full (a video frame refused is a dropped frame).
// A backend that cannot do one of these by itself says so in SinkWriterFactory::abilities; the session
// then wraps its writers in a GuardedSinkWriter (sink_writer_guard.h), which does it on top.
//
// Threading: configuration (add*, set*Input, beginWriting) and finalize run on the control thread
// while no capture thread runs. writeSample runs on the capture threads, always under the session's
// writer lock. Encoding never happens inside writeSample.
class SinkWriter
{
public:
    virtual ~SinkWriter() = default;

    virtual Hresult addVideoStream(const VideoStreamFormat &format, uint32_t *streamIndex) = 0;
    virtual Hresult setVideoInput(uint32_t streamIndex, const VideoInputFormat &format) = 0;
    // Prepare: the output type could not be made; Main: the stream was refused.
    virtual Hresult addAudioStream(const AudioStreamFormat &format, uint32_t *streamIndex) = 0;
    // Prepare: the input type could not be made; Main: the input was refused.
    virtual Hresult setAudioInput(uint32_t streamIndex, const AudioInputFormat &format) = 0;
    virtual Hresult beginWriting() = 0;
    virtual Hresult writeSample(uint32_t streamIndex, const MediaSample &sample) = 0;
    // Encodes what is queued, completes the file and closes it; the file is complete only after it.
    // Reports the first failure of the whole writing, also one met on the encoding thread.
    virtual Hresult finalize() = 0;

    // The step of the last failed addAudioStream or setAudioInput (Main for a one-step backend).
    virtual SetupStep failedStep() const { return SetupStep::Main; }
    // Samples of streamIndex taken by writeSample and not yet encoded, or -1 when the writer cannot
    // tell. Any thread, under the writer lock.
    virtual int64_t queuedSamples(uint32_t /*streamIndex*/) const { return -1; }
};

// See the list above SinkWriter.
struct SinkWriterAbilities
{
    bool fillsAudioGaps = false;
    bool dropsRefusedAudioStreams = false;
    bool boundsItsQueue = false;
};

class SinkWriterFactory
{
public:
    virtual ~SinkWriterFactory() = default;

    // Creates the file at path (its folder must exist); the extension selects the container.
    virtual Hresult create(const std::string &path, std::unique_ptr<SinkWriter> *writer) = 0;

    // What the writers made here do by themselves (see above SinkWriter).
    virtual SinkWriterAbilities abilities() const { return {}; }
};

} // namespace zorva::recorder
