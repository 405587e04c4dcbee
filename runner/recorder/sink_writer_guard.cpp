/*
 * Puts a list of streams between the caller and a backend's writer: callers use positions in
 * m_streams, and the entry there holds the backend's own index. A configuration call goes to the
 * backend first and is recorded once accepted, so that a refused audio input can be answered by
 * creating the file again and replaying the record. While writing, a sample meets the queue bound,
 * then the silence filling, then the backend, with the steps the backend does itself skipped. Once
 * the backend's writer is gone, configuring, writing and finalizing answer with m_broken.
 */
#include "sink_writer_guard.h"

#include "recorder_log.h"

#include <algorithm>

namespace zorva::recorder {

GuardedSinkWriter::GuardedSinkWriter(SinkWriterFactory &factory, std::string path,
                                     std::unique_ptr<SinkWriter> inner, SinkWriterAbilities abilities)
    : m_factory(factory), m_path(std::move(path)), m_inner(std::move(inner)), m_abilities(abilities)
{
    if (!m_inner)
        m_broken = kUnexpected;
}

Hresult GuardedSinkWriter::addVideoStream(const VideoStreamFormat &format, uint32_t *streamIndex)
{
    if (!m_inner)
        return m_broken;
    Stream stream;
    stream.video = true;
    stream.videoFormat = format;
    const Hresult hr = m_inner->addVideoStream(format, &stream.inner);
    if (Failed(hr))
        return hr;
    *streamIndex = uint32_t(m_streams.size());
    // The index just handed out stays valid through a rebuild, because entries are marked dropped
    // and not erased.
    m_streams.push_back(stream);
    return kOk;
}

Hresult GuardedSinkWriter::setVideoInput(uint32_t index, const VideoInputFormat &format)
{
    if (!m_inner)
        return m_broken;
    if (index >= m_streams.size() || !m_streams[index].video)
        return kInvalidStream;
    Stream &stream = m_streams[index];
    const Hresult hr = m_inner->setVideoInput(stream.inner, format);
    if (Succeeded(hr)) {
        stream.inputSet = true;
        stream.videoInput = format;
    }
    return hr;
}

Hresult GuardedSinkWriter::addAudioStream(const AudioStreamFormat &format, uint32_t *streamIndex)
{
    if (!m_inner)
        return m_broken;
    Stream stream;
    stream.video = false;
    stream.audioFormat = format;
    const Hresult hr = m_inner->addAudioStream(format, &stream.inner);
    if (Failed(hr)) {
        m_failedStep = m_inner->failedStep();
        return hr;
    }
    *streamIndex = uint32_t(m_streams.size());
    m_streams.push_back(stream);
    return kOk;
}

Hresult GuardedSinkWriter::setAudioInput(uint32_t index, const AudioInputFormat &format)
{
    if (!m_inner)
        return m_broken;
    if (index >= m_streams.size() || m_streams[index].video || m_streams[index].dropped)
        return kInvalidStream;
    Stream &stream = m_streams[index];
    const Hresult hr = m_inner->setAudioInput(stream.inner, format);
    if (Succeeded(hr)) {
        stream.inputSet = true;
        stream.audioInput = format;
        return hr;
    }
    // Copied before the rebuild destroys the writer that knows which step failed.
    m_failedStep = m_inner->failedStep();
    if (!m_abilities.dropsRefusedAudioStreams) {
        // The backend keeps the stream it cannot feed, and would refuse to begin: the file is made
        // again without it. The refusal is still this call's answer.
        const Hresult rebuilt = rebuildWithout(index);
        if (Failed(rebuilt)) {
            // A half-configured writer must not be used; with m_inner null, later calls return
            // m_broken.
            m_inner.reset();
            qCWarning(lcRecorder, "the writer could not be made again without the refused audio stream (%s)",
                      HresultText(rebuilt).c_str());
            m_broken = rebuilt;
        }
    }
    return hr;
}

// Replays the surviving streams in their first order and stores the backend's new indices. If
// streams 0, 1 and 2 exist and 1 is dropped, callers go on using 2, while its inner becomes
// whatever the new writer assigns. The first failure ends the replay and is returned.
Hresult GuardedSinkWriter::rebuildWithout(size_t dropped)
{
    m_streams[dropped].dropped = true;
    m_inner.reset(); // closes the file before it is made again
    Hresult hr = m_factory.create(m_path, &m_inner);
    if (Succeeded(hr) && !m_inner)
        hr = kUnexpected;
    for (Stream &s : m_streams) {
        if (Failed(hr))
            break;
        if (s.dropped)
            continue;
        if (s.video) {
            hr = m_inner->addVideoStream(s.videoFormat, &s.inner);
            if (Succeeded(hr) && s.inputSet)
                hr = m_inner->setVideoInput(s.inner, s.videoInput);
        } else {
            hr = m_inner->addAudioStream(s.audioFormat, &s.inner);
            if (Succeeded(hr) && s.inputSet)
                hr = m_inner->setAudioInput(s.inner, s.audioInput);
        }
    }
    return hr;
}

Hresult GuardedSinkWriter::beginWriting()
{
    // m_inner is null exactly when m_broken holds a failure, so this test also protects the call
    // below.
    if (Failed(m_broken))
        return m_broken;
    return m_inner->beginWriting();
}

// Writes silence from nextHns towards untilHns and moves nextHns along. At 48,000 Hz a gap of 250
// ms becomes blocks of 4800, 4800 and 2400 frames; a rest of 10 ms or less is left.
Hresult GuardedSinkWriter::fillAudioGap(Stream &stream, int64_t untilHns)
{
    const int64_t rate = stream.audioInput.sampleRate;
    const size_t blockAlign =
        size_t(stream.audioInput.channels) * size_t(stream.audioInput.bitsPerSample / 8);
    if (rate <= 0 || blockAlign == 0)
        return kOk;
    // In blocks of at most 100 ms, so the backend's queue sees blocks of the usual size.
    while (untilHns - stream.nextHns > kAudioGapToleranceHns) {
        const int64_t frames =
            std::min<int64_t>((untilHns - stream.nextHns) * rate / kHnsPerSecond, rate / 10);
        // A rate below 10 makes the upper limit zero; without this exit nextHns would stand still
        // and the loop would not end.
        if (frames <= 0)
            break;
        m_silence.assign(size_t(frames) * blockAlign, 0);
        const int64_t duration = frames * kHnsPerSecond / rate;
        // The sample carries no hold, so the backend must take the bytes before returning, which
        // lets m_silence be refilled for the next block.
        const Hresult hr = m_inner->writeSample(
            stream.inner, {m_silence.data(), m_silence.size(), stream.nextHns, duration});
        if (Failed(hr))
            return hr; // the block that follows still goes in; the gap stays as it is
        stream.nextHns += duration;
    }
    return kOk;
}

Hresult GuardedSinkWriter::writeSample(uint32_t index, const MediaSample &sample)
{
    if (!m_inner)
        return m_broken;
    if (index >= m_streams.size() || m_streams[index].dropped)
        return kInvalidStream;
    Stream &stream = m_streams[index];
    if (!m_abilities.boundsItsQueue) {
        // A backend that cannot count answers -1, which is below both bounds and lets the sample
        // through.
        const int64_t queued = m_inner->queuedSamples(stream.inner);
        if (queued >= (stream.video ? kGuardedVideoQueue : kGuardedAudioQueue))
            return kNotAccepting;
    }
    // nextHns is -1 until a block has been accepted, so a stream that starts late gets no silence
    // at its beginning.
    if (!stream.video && !m_abilities.fillsAudioGaps && stream.nextHns >= 0)
        fillAudioGap(stream, sample.timeHns);
    const Hresult hr = m_inner->writeSample(stream.inner, sample);
    // A refused block does not move nextHns, so its time counts as a gap for the next one: two
    // lost blocks of 10 ms are filled, a single one is just within the tolerance. The maximum
    // keeps an overlapping block from moving the mark back.
    if (Succeeded(hr) && !stream.video)
        stream.nextHns = std::max(stream.nextHns, sample.timeHns + sample.durationHns);
    return hr;
}

Hresult GuardedSinkWriter::finalize()
{
    if (!m_inner)
        return m_broken;
    return m_inner->finalize();
}

SetupStep GuardedSinkWriter::failedStep() const
{
    return m_failedStep;
}

int64_t GuardedSinkWriter::queuedSamples(uint32_t index) const
{
    if (!m_inner || index >= m_streams.size() || m_streams[index].dropped)
        return -1;
    return m_inner->queuedSamples(m_streams[index].inner);
}

// A null writer comes back as null when no guard is needed, otherwise as a guard that answers with
// kUnexpected.
std::unique_ptr<SinkWriter> GuardWriter(SinkWriterFactory &factory, const std::string &path,
                                        std::unique_ptr<SinkWriter> writer)
{
    const SinkWriterAbilities abilities = factory.abilities();
    if (abilities.fillsAudioGaps && abilities.dropsRefusedAudioStreams && abilities.boundsItsQueue)
        return writer;
    return std::make_unique<GuardedSinkWriter>(factory, path, std::move(writer), abilities);
}

} // namespace zorva::recorder
