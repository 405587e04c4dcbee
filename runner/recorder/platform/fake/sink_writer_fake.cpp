/*
 * Stands in for a real sink writer: setup, write and finalize calls are logged in a record and
 * answered from a script, both held by the factory and shared by its writers under one mutex. A
 * test sets the script, lets the recorder drive a writer from create to finalize, then reads a
 * copy of the record. Writers keep a plain pointer to the factory and update it even in their
 * destructor, so the factory must outlive them. The script's functions run with the mutex held and
 * must not call back into the factory.
 */
#include "sink_writer_fake.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace zorva::recorder::fake {

class FakeSinkWriter final : public SinkWriter
{
public:
    FakeSinkWriter(FakeSinkWriterFactory *factory, std::string path) : m_f(factory), m_path(std::move(path))
    {}
    ~FakeSinkWriter() override
    {
        std::lock_guard lock(m_f->m_mutex);
        m_f->m_record.destroyed++;
        m_f->m_alive--;
        m_f->m_record.calls.push_back("destroy");
    }

    // The format is recorded and an index handed out even when the script fails the step.
    Hresult addVideoStream(const VideoStreamFormat &format, uint32_t *index) override
    {
        std::lock_guard lock(m_f->m_mutex);
        m_f->m_record.calls.push_back("addVideoStream");
        m_f->m_record.videoStreams.push_back(format);
        *index = m_streams++;
        return m_f->m_script.addVideoStream;
    }
    Hresult setVideoInput(uint32_t, const VideoInputFormat &format) override
    {
        std::lock_guard lock(m_f->m_mutex);
        m_f->m_record.calls.push_back("setVideoInput");
        m_f->m_record.videoInputs.push_back(format);
        return m_f->m_script.setVideoInput;
    }
    Hresult addAudioStream(const AudioStreamFormat &format, uint32_t *index) override
    {
        std::lock_guard lock(m_f->m_mutex);
        m_f->m_record.calls.push_back("addAudioStream");
        m_f->m_record.audioStreams.push_back(format);
        *index = m_streams++;
        // Remembered even when the scripted status is a failure, so beginWriting then sees an
        // audio stream without an input. Video and audio share one index counter: video added
        // first gets 0, the audio after it 1.
        m_audioStreams.push_back(*index);
        return m_f->m_script.addAudioStream;
    }
    Hresult setAudioInput(uint32_t index, const AudioInputFormat &format) override
    {
        std::lock_guard lock(m_f->m_mutex);
        m_f->m_record.calls.push_back("setAudioInput");
        m_f->m_record.audioInputs.push_back(format);
        if (Succeeded(m_f->m_script.setAudioInput))
            m_audioInputs.push_back(index);
        return m_f->m_script.setAudioInput;
    }
    Hresult beginWriting() override
    {
        std::lock_guard lock(m_f->m_mutex);
        m_f->m_record.calls.push_back("beginWriting");
        m_f->m_record.begun++;
        // Compares counts, not indexes: two audio streams with one accepted input give 1 < 2 and a
        // refusal. This comes before the scripted begin status, and the attempt is already counted
        // in begun.
        if (!m_f->m_script.abilities.dropsRefusedAudioStreams && m_audioInputs.size() < m_audioStreams.size())
            return kInvalidMediaType;
        return m_f->m_script.begin;
    }
    SetupStep failedStep() const override
    {
        std::lock_guard lock(m_f->m_mutex);
        return m_f->m_script.failedStep;
    }
    int64_t queuedSamples(uint32_t stream) const override
    {
        std::lock_guard lock(m_f->m_mutex);
        return m_f->m_script.queued ? m_f->m_script.queued(stream) : -1;
    }
    Hresult writeSample(uint32_t stream, const MediaSample &sample) override
    {
        std::lock_guard lock(m_f->m_mutex);
        // Returns before writeCalls is raised, so late writes do not shift the index the script's
        // write function gets. Unlike normal writes, each one adds its own entry to calls.
        if (m_finalized) {
            m_f->m_record.writesAfterFinalize++;
            m_f->m_record.calls.push_back("write after finalize");
            return kNotAccepting;
        }
        if (m_f->m_record.calls.empty() || m_f->m_record.calls.back() != "write")
            m_f->m_record.calls.push_back("write");
        // Counts failed writes as well, over all writers of the factory; the first write has index
        // 0.
        const int index = m_f->m_record.writeCalls++;
        const Hresult hr = m_f->m_script.write ? m_f->m_script.write(index, stream) : kOk;
        if (Succeeded(hr)) {
            // Copying the shared pointer keeps what it holds taken after the caller drops its own
            // copy.
            if (m_f->m_script.keepHolds && sample.hold)
                m_f->m_holds.push_back(sample.hold);
            m_f->m_record.acceptedCount++;
            // Caps the memory a long recording needs: after 10,005 accepted writes the list has
            // 10,000 entries and acceptedCount says 10,005.
            if (m_f->m_record.accepted.size() < 10'000) {
                WrittenSample w{stream, sample.timeHns, sample.durationHns, sample.size, 0, {}};
                // A sample shorter than four bytes keeps firstWord at 0.
                if (sample.size >= 4)
                    std::memcpy(&w.firstWord, sample.data, 4);
                if (std::find(m_audioStreams.begin(), m_audioStreams.end(), stream) != m_audioStreams.end())
                    w.audio.assign(sample.data, sample.data + sample.size);
                m_f->m_record.accepted.push_back(w);
            }
        }
        return hr;
    }
    Hresult finalize() override
    {
        std::lock_guard lock(m_f->m_mutex);
        m_f->m_record.calls.push_back("finalize");
        m_f->m_record.finalized++;
        // Set whatever status the script returns below, so a writer whose finalize failed also
        // refuses further samples. The file is written in that case too.
        m_finalized = true;
        if (m_f->m_script.fileBytes >= 0) {
            std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
            const std::string bytes(size_t(m_f->m_script.fileBytes), 'x');
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        return m_f->m_script.finalize;
    }

private:
    FakeSinkWriterFactory *m_f;
    std::string m_path;
    bool m_finalized = false;
    uint32_t m_streams = 0;
    std::vector<uint32_t> m_audioStreams;
    std::vector<uint32_t> m_audioInputs;
};

// Writers consult the script at each call, so a new one also applies to writers already open.
void FakeSinkWriterFactory::setScript(SinkScript script)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
}

SinkRecord FakeSinkWriterFactory::record() const
{
    std::lock_guard lock(m_mutex);
    return m_record;
}

int FakeSinkWriterFactory::alive() const
{
    std::lock_guard lock(m_mutex);
    return m_alive;
}

void FakeSinkWriterFactory::releaseHolds()
{
    // Declared outside the locked block so that the holds are destroyed after the mutex is
    // released; dropping a last reference may run a deleter, which should not run under this lock.
    std::vector<std::shared_ptr<const void>> holds;
    {
        std::lock_guard lock(m_mutex);
        holds.swap(m_holds);
    }
}

SinkWriterAbilities FakeSinkWriterFactory::abilities() const
{
    std::lock_guard lock(m_mutex);
    return m_script.abilities;
}

Hresult FakeSinkWriterFactory::create(const std::string &path, std::unique_ptr<SinkWriter> *writer)
{
    {
        std::lock_guard lock(m_mutex);
        m_record.calls.push_back("create");
        m_record.createdPaths.push_back(path);
        // A refused create is still logged with its path, but leaves *writer and the count of live
        // writers alone.
        if (Failed(m_script.create))
            return m_script.create;
        m_alive++;
    }
    *writer = std::make_unique<FakeSinkWriter>(this, path);
    return kOk;
}

} // namespace zorva::recorder::fake
