/*
 * Hands out a PulseAudio source's audio as timestamped packets, one fragment of the record stream
 * at a time. The calls must come in the order open, setPcm16, readSample: open learns the source's
 * format, setPcm16 derives the stream's format from it, and the reads divide by the frame size the
 * server settled on. Each fragment is copied into the reader's own buffer and given back to the
 * stream before the packet is returned.
 */
#include "microphone_reader_pulse.h"

#include "pulse_log.h"
#include "pulse_record_stream.h"

#include "runner/recorder/clock.h"

#include <pulse/timeval.h>

#include <cstring>
#include <vector>

namespace zorva::recorder::linux_backend {

namespace {

// What the server may hold for a reader that falls behind before it drops audio.
constexpr pa_usec_t kBufferUsec = 2 * PA_USEC_PER_SEC;

class PulseMicrophoneReader final : public MicrophoneReader
{
public:
    PulseMicrophoneReader(int timeoutMs, int readWaitMs) : m_stream(timeoutMs), m_readWaitMs(readWaitMs) {}

    Hresult open(const std::string &id) { return m_stream.open(id, false); }

    Hresult setPcm16() override
    {
        pa_sample_spec spec = m_stream.sourceSpec();
        spec.format = PA_SAMPLE_S16NE;
        // Sizes are computed after the format is switched, so they count 16-bit samples: for
        // 48,000 Hz stereo, 384,000 bytes of buffer and 1,920 per fragment.
        Hresult hr = m_stream.connect(spec, pa_usec_to_bytes(kBufferUsec, &spec),
                                      pa_usec_to_bytes(kPulseFragmentUsec, &spec), true);
        if (Succeeded(hr))
            hr = m_stream.waitReady();
        return hr;
    }
    Hresult currentFormat(uint32_t *rate, uint32_t *channels) override
    {
        const pa_sample_spec &spec = m_stream.streamSpec();
        // Also refuses a call made before setPcm16 has succeeded, since the zeroed spec does not
        // read as s16.
        if (spec.format != PA_SAMPLE_S16NE)
            return kInvalidRequest;
        *rate = spec.rate;
        *channels = spec.channels;
        return kOk;
    }

    Hresult readSample(MicPacket *packet) override
    {
        *packet = {};
        const pa_sample_spec &spec = m_stream.streamSpec();
        const size_t frameBytes = pa_frame_size(&spec);
        if (!m_started) {
            // The device starts with the first read, so the first packet is fresh audio.
            const Hresult hr = m_stream.setCorked(false);
            if (Failed(hr))
                return hr;
            m_started = true;
        }
        Hresult hr = m_stream.waitReadable(m_readWaitMs);
        const uint8_t *data = nullptr;
        size_t bytes = 0;
        if (Succeeded(hr))
            hr = m_stream.peek(&data, &bytes);
        if (Failed(hr))
            return hr;
        const size_t frames = bytes / frameBytes;
        // drop does nothing when no fragment is held, and gives back one too short for a whole
        // frame.
        if (frames == 0) {
            m_stream.drop();
            return kOk; // nothing within the wait: a turn without a packet
        }
        m_buffer.resize(frames * frameBytes);
        if (data)
            std::memcpy(m_buffer.data(), data, m_buffer.size());
        else
            std::memset(m_buffer.data(), 0, m_buffer.size()); // a hole: silence of its length
        m_stream.drop();
        // The packet borrows m_buffer: its bytes last only until the next readSample or the
        // reader's end.
        packet->data = m_buffer.data();
        packet->bytes = m_buffer.size();
        // Stamped before m_frames grows, so the time is that of the packet's first frame: 0 for
        // the first packet, then 480 / 48,000 of a second after 480 frames.
        packet->timestampHns = m_frames * kHnsPerSecond / spec.rate;
        m_frames += int64_t(frames);
        return kOk;
    }

private:
    PulseRecordStream m_stream;
    int m_readWaitMs;
    bool m_started = false;
    int64_t m_frames = 0;
    std::vector<uint8_t> m_buffer;
};

} // namespace

Hresult PulseMicrophoneSource::open(const std::string &endpointId, std::unique_ptr<MicrophoneReader> *reader)
{
    auto made = std::make_unique<PulseMicrophoneReader>(m_timeoutMs, m_readWaitMs);
    const Hresult hr = made->open(endpointId);
    // On failure *reader stays untouched and made's destructor closes the partly opened
    // connection.
    if (Failed(hr)) {
        qCWarning(lcPulse, "cannot open microphone %s (%s)", endpointId.c_str(), HresultText(hr).c_str());
        return hr;
    }
    *reader = std::move(made);
    return kOk;
}

} // namespace zorva::recorder::linux_backend
