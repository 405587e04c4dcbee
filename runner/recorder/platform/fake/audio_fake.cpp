/*
 * Answers device lookups and audio set-up from values stored beforehand, then feeds the writer
 * silence. The setters and the calls that read those values share a mutex per object. run works on
 * its caller's thread until the context's stop flag is set, and takes the context's writer lock
 * around each write but not while it sleeps.
 */
#include "audio_fake.h"

#include <vector>

namespace zorva::recorder::fake {

void FakeAudioDeviceDirectory::set(AudioFlow flow, Hresult status, AudioEndpoint endpoint)
{
    std::lock_guard lock(m_mutex);
    m_status[int(flow)] = status;
    m_endpoint[int(flow)] = std::move(endpoint);
}

Hresult FakeAudioDeviceDirectory::findDefault(AudioFlow flow, AudioEndpoint *endpoint)
{
    m_lookups.fetch_add(1);
    std::lock_guard lock(m_mutex);
    if (Succeeded(m_status[int(flow)]))
        *endpoint = m_endpoint[int(flow)];
    return m_status[int(flow)];
}

void FakeAudioPath::setResult(AudioSetup result)
{
    std::lock_guard lock(m_mutex);
    m_result = std::move(result);
}

AudioSetup FakeAudioPath::setup(SinkWriter &writer, bool systemAudio)
{
    m_setups.fetch_add(1);
    m_lastSystemAudio = systemAudio;
    AudioSetup result;
    {
        std::lock_guard lock(m_mutex);
        result = m_result;
    }
    if (result.active) {
        // The stream must be added first, because setting its input needs the index. If the writer
        // refuses either step, the result goes back as inactive.
        if (Failed(writer.addAudioStream({}, &result.streamIndex)) ||
            Failed(writer.setAudioInput(result.streamIndex, {})))
            result.active = false;
    }
    return result;
}

void FakeAudioPath::run(const AudioThreadContext &c)
{
    m_runs.fetch_add(1);
    const std::vector<uint8_t> block(480 * 4, 0); // 10 ms of 48 kHz stereo silence
    int64_t written = 0;
    while (!c.stopRequested->load()) {
        // Time is counted in frames written, not read from the clock, so blocks join without gaps:
        // after 1440 frames the next one starts at 300,000, which is 30 ms.
        const MediaSample sample{block.data(), block.size(), written * kHnsPerSecond / 48'000,
                                 480 * kHnsPerSecond / 48'000};
        {
            std::lock_guard lock(*c.writerLock);
            c.writer->writeSample(c.streamIndex, sample);
        }
        written += 480;
        m_blocks.fetch_add(1);
        c.clock->sleepMs(10, *c.stopRequested);
    }
}

} // namespace zorva::recorder::fake
