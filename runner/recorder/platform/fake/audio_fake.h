// Audio stand-ins for tests: a device directory with set answers, and an audio path that adds a
// stream and writes a block of silence on every turn of its thread.
#pragma once

#include "runner/recorder/audio_device_directory.h"
#include "runner/recorder/audio_path.h"

#include <atomic>
#include <mutex>

namespace zorva::recorder::fake {

class FakeAudioDeviceDirectory final : public AudioDeviceDirectory
{
public:
    // What findDefault answers for flow: a status, and on success this endpoint.
    void set(AudioFlow flow, Hresult status, AudioEndpoint endpoint = {});
    // The step a failed findDefault reports.
    void setFailedStep(SetupStep step) { m_step = step; }
    Hresult findDefault(AudioFlow flow, AudioEndpoint *endpoint) override;
    SetupStep failedStep() const override { return m_step.load(); }
    int lookups() const { return m_lookups.load(); }

private:
    std::mutex m_mutex;
    Hresult m_status[2] = {kOk, kOk};
    AudioEndpoint m_endpoint[2] = {{"mic-0", "Desk Microphone"}, {"out-0", "Desk Speakers"}};
    std::atomic<int> m_lookups{0};
    std::atomic<SetupStep> m_step{SetupStep::Main};
};

class FakeAudioPath final : public AudioPath
{
public:
    // What setup reports; an active setup also adds a 48 kHz stereo stream to the writer.
    void setResult(AudioSetup result);

    AudioSetup setup(SinkWriter &writer, bool systemAudio) override;
    void run(const AudioThreadContext &context) override;
    void release() override { m_releases.fetch_add(1); }

    int setups() const { return m_setups.load(); }
    int runs() const { return m_runs.load(); }
    int releases() const { return m_releases.load(); }
    bool lastSystemAudio() const { return m_lastSystemAudio.load(); }
    int64_t blocksWritten() const { return m_blocks.load(); }

private:
    std::mutex m_mutex;
    AudioSetup m_result;
    std::atomic<int> m_setups{0}, m_runs{0}, m_releases{0};
    std::atomic<bool> m_lastSystemAudio{false};
    std::atomic<int64_t> m_blocks{0};
};

} // namespace zorva::recorder::fake
