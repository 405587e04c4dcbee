// A writer for tests: records every call, fails the steps it is told to, and writes a file of a set
// size when finalised.
#pragma once

#include "runner/recorder/sink_writer.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorva::recorder::fake {

struct WrittenSample
{
    uint32_t stream = 0;
    int64_t timeHns = 0;
    int64_t durationHns = 0;
    size_t size = 0;
    uint32_t firstWord = 0;     // the first four bytes: the fake screen's frame number
    std::vector<uint8_t> audio; // the whole block, for samples of an audio stream
};

// What the writers of one factory did, and what they are told to fail. Every field is read and
// written under the factory's mutex through FakeSinkWriterFactory.
struct SinkScript
{
    Hresult create = kOk;
    Hresult addVideoStream = kOk;
    Hresult setVideoInput = kOk;
    Hresult addAudioStream = kOk;
    Hresult setAudioInput = kOk;
    Hresult begin = kOk;
    Hresult finalize = kOk;
    // The status of the write with this 0-based index (all writes counted); kOk when empty.
    std::function<Hresult(int writeIndex, uint32_t stream)> write;
    // Bytes written to the path at finalize (an empty file by default); nothing is written when
    // negative.
    int64_t fileBytes = 0;
    // What the writers say they do by themselves. One that does not drop refused audio streams
    // refuses to begin while an audio stream has no input, as a writer that cannot remove one would.
    SinkWriterAbilities abilities{true, true, true};
    // The step a failed addAudioStream or setAudioInput reports.
    SetupStep failedStep = SetupStep::Main;
    // What queuedSamples answers for a stream; -1 when empty.
    std::function<int64_t(uint32_t stream)> queued;
    // Accepted video samples keep their holds (as a writer that converts later would) until
    // releaseHolds.
    bool keepHolds = false;
};

struct SinkRecord
{
    std::vector<std::string> createdPaths;
    std::vector<VideoStreamFormat> videoStreams;
    std::vector<VideoInputFormat> videoInputs;
    std::vector<AudioStreamFormat> audioStreams;
    std::vector<AudioInputFormat> audioInputs;
    int begun = 0;
    int finalized = 0;
    int destroyed = 0;
    int writeCalls = 0;
    int writesAfterFinalize = 0;         // refused: a writer takes no sample once it is finalised
    std::vector<WrittenSample> accepted; // the first 10,000 accepted samples
    int64_t acceptedCount = 0;
    // "create", "addVideoStream", ... in order; a run of writes is one "write"
    std::vector<std::string> calls;
};

class FakeSinkWriterFactory final : public SinkWriterFactory
{
public:
    void setScript(SinkScript script);
    SinkRecord record() const;
    // Writers made and not yet destroyed.
    int alive() const;
    // Lets go of the holds kept (SinkScript::keepHolds).
    void releaseHolds();

    Hresult create(const std::string &path, std::unique_ptr<SinkWriter> *writer) override;
    SinkWriterAbilities abilities() const override;

private:
    friend class FakeSinkWriter;
    mutable std::mutex m_mutex;
    SinkScript m_script;
    SinkRecord m_record;
    std::vector<std::shared_ptr<const void>> m_holds;
    int m_alive = 0;
};

} // namespace zorva::recorder::fake
