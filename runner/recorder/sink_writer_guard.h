// A writer on top of a backend's writer that does what the recording relies on and the backend does
// not do by itself (the list above SinkWriter), as its factory's abilities say:
// - fills a gap in an audio stream's sample times with silence before the block that comes late;
// - leaves out an audio stream whose input was refused: the writer is made again, without it, with
//   the configuration so far (a backend may not be able to remove a stream once added);
// - refuses a sample with kNotAccepting while the backend's own count of queued samples of its stream
//   is at the bound (a backend that can count them, but would queue without end).
#pragma once

#include "sink_writer.h"

#include <memory>
#include <string>
#include <vector>

namespace zorva::recorder {

// Samples a guarded writer lets wait per stream: as many video frames as the writers of this recorder
// queue, and four seconds of 10 ms audio blocks.
inline constexpr int64_t kGuardedVideoQueue = 8;
inline constexpr int64_t kGuardedAudioQueue = 400;
// A later audio block than this after the end of the one before is a gap.
inline constexpr int64_t kAudioGapToleranceHns = 100'000; // 10 ms

class GuardedSinkWriter final : public SinkWriter
{
public:
    // inner was made by factory for path; factory must outlive the guard.
    GuardedSinkWriter(SinkWriterFactory &factory, std::string path, std::unique_ptr<SinkWriter> inner,
                      SinkWriterAbilities abilities);

    Hresult addVideoStream(const VideoStreamFormat &format, uint32_t *streamIndex) override;
    Hresult setVideoInput(uint32_t streamIndex, const VideoInputFormat &format) override;
    Hresult addAudioStream(const AudioStreamFormat &format, uint32_t *streamIndex) override;
    Hresult setAudioInput(uint32_t streamIndex, const AudioInputFormat &format) override;
    Hresult beginWriting() override;
    Hresult writeSample(uint32_t streamIndex, const MediaSample &sample) override;
    Hresult finalize() override;
    SetupStep failedStep() const override;
    int64_t queuedSamples(uint32_t streamIndex) const override;

private:
    struct Stream
    {
        bool video = true;
        VideoStreamFormat videoFormat;
        AudioStreamFormat audioFormat;
        bool inputSet = false;
        VideoInputFormat videoInput;
        AudioInputFormat audioInput;
        bool dropped = false; // an audio stream whose input was refused: not in the file
        uint32_t inner = 0;   // the backend writer's index
        int64_t nextHns = -1; // audio: where the next block is due; -1 before the first
    };

    Hresult rebuildWithout(size_t dropped);
    Hresult fillAudioGap(Stream &stream, int64_t untilHns);

    SinkWriterFactory &m_factory;
    const std::string m_path;
    std::unique_ptr<SinkWriter> m_inner;
    const SinkWriterAbilities m_abilities;
    std::vector<Stream> m_streams;
    std::vector<uint8_t> m_silence;
    SetupStep m_failedStep = SetupStep::Main; // of the last failed audio configuration call
    Hresult m_broken = kOk;                   // a rebuild that failed: the writer cannot begin
};

// writer as it is when its factory's writers do all of the list themselves, else wrapped in a guard.
std::unique_ptr<SinkWriter> GuardWriter(SinkWriterFactory &factory, const std::string &path,
                                        std::unique_ptr<SinkWriter> writer);

} // namespace zorva::recorder
