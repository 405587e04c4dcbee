/*
 * Serves microphone reads from a queue, and the other reader calls from a script. The source owns
 * the script, queue and counters under one mutex; a reader it opens keeps a pointer to it, so the
 * source must outlive its readers. Each read takes one entry off the queue, runs the entry's hook,
 * then hands over its bytes and status.
 */
#include "microphone_reader_fake.h"

namespace zorva::recorder::fake {

class FakeMicrophoneReader final : public MicrophoneReader
{
public:
    explicit FakeMicrophoneReader(FakeMicrophoneSource *source) : m_s(source) {}
    ~FakeMicrophoneReader() override
    {
        std::lock_guard lock(m_s->m_mutex);
        m_s->m_alive--;
    }

    Hresult setPcm16() override
    {
        std::lock_guard lock(m_s->m_mutex);
        return m_s->m_script.setPcm16;
    }
    SetupStep failedStep() const override
    {
        std::lock_guard lock(m_s->m_mutex);
        return m_s->m_script.pcmStep;
    }
    Hresult currentFormat(uint32_t *rate, uint32_t *channels) override
    {
        std::lock_guard lock(m_s->m_mutex);
        *rate = m_s->m_script.rate;
        *channels = m_s->m_script.channels;
        return m_s->m_script.currentFormat;
    }
    Hresult readSample(MicPacket *packet) override
    {
        FakeMicRead read;
        {
            std::lock_guard lock(m_s->m_mutex);
            m_s->m_readCount++;
            // Checked on each read, so an end of stream reported here is not final: a read queued
            // later is still delivered.
            if (m_s->m_reads.empty()) {
                *packet = {};
                packet->endOfStream = true;
                return kOk;
            }
            read = std::move(m_s->m_reads.front());
            m_s->m_reads.pop_front();
        }
        // Runs with the mutex released, so the hook may queue more reads or ask the source for its
        // counts without a deadlock.
        if (read.before)
            read.before();
        // The reader keeps the bytes because the packet only points at them; the next queued read
        // replaces them.
        m_current = std::move(read.bytes);
        *packet = {m_current.empty() ? nullptr : m_current.data(), m_current.size(), read.timestampHns,
                   read.endOfStream};
        // The packet is filled in even when the scripted status is a failure.
        return read.status;
    }

private:
    FakeMicrophoneSource *m_s;
    std::vector<uint8_t> m_current;
};

void FakeMicrophoneSource::setScript(FakeMicScript script)
{
    std::lock_guard lock(m_mutex);
    m_script = script;
}

void FakeMicrophoneSource::queue(FakeMicRead read)
{
    std::lock_guard lock(m_mutex);
    m_reads.push_back(std::move(read));
}

Hresult FakeMicrophoneSource::open(const std::string &endpointId, std::unique_ptr<MicrophoneReader> *reader)
{
    {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(endpointId);
        if (Failed(m_script.open))
            return m_script.open;
        // Matched by the reader's destructor. A failed open is listed in m_opened but makes no
        // reader, so it is not counted.
        m_alive++;
    }
    *reader = std::make_unique<FakeMicrophoneReader>(this);
    return kOk;
}

SetupStep FakeMicrophoneSource::failedStep() const
{
    std::lock_guard lock(m_mutex);
    return m_script.openStep;
}

std::vector<std::string> FakeMicrophoneSource::opened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

int FakeMicrophoneSource::alive() const
{
    std::lock_guard lock(m_mutex);
    return m_alive;
}

int FakeMicrophoneSource::reads() const
{
    std::lock_guard lock(m_mutex);
    return m_readCount;
}

} // namespace zorva::recorder::fake
