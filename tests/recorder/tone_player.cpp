/*
 * Plays a mono 16-bit sine from a thread of its own and works out when its first tone block will
 * be heard. start() opens the stream and launches play(), which writes blocks until it is told to
 * stop or a write fails. switchOn() sets an atomic flag that play() reads once per block, then
 * waits for the onset time that play() stores under the mutex.
 */
#include "tone_player.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace zorva::recorder::test {

namespace {

constexpr int kRate = 48'000;
constexpr int kBlock = 240; // 5 ms

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TonePlayer::~TonePlayer()
{
    // The order matters: play() uses m_stream, so the thread has to be joined before the stream is
    // freed.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_stream)
        pa_simple_free(m_stream);
}

bool TonePlayer::start(double frequency, double amplitude, bool on, QString *error, const QByteArray &sink)
{
    m_frequency = frequency;
    m_amplitude = amplitude;
    m_on = on;
    const pa_sample_spec spec{PA_SAMPLE_S16NE, kRate, 1};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // 100 ms queued ahead: a player that runs dry on a busy machine would start its tone later than
    // it says (the onset is told from the latency of what is queued, so a longer queue costs nothing).
    attr.tlength = uint32_t(pa_usec_to_bytes(100'000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int code = 0;
    m_stream =
        pa_simple_new(nullptr, "ZORVA test", PA_STREAM_PLAYBACK, sink.isEmpty() ? nullptr : sink.constData(),
                      "tone", &spec, nullptr, &attr, &code);
    if (!m_stream) {
        *error = QString("cannot play into the sink: ") + pa_strerror(code);
        return false;
    }
    m_thread = std::thread([this] { play(); });
    return true;
}

int64_t TonePlayer::switchOn()
{
    std::unique_lock lock(m_mutex);
    m_on = true;
    // The wait gives up after 2 s; the result is then -1 if no onset has been stored.
    m_onset.wait_for(lock, std::chrono::seconds(2), [this] { return m_onsetNs >= 0; });
    return m_onsetNs;
}

void TonePlayer::play()
{
    std::vector<int16_t> block(kBlock);
    int64_t n = 0; // tone samples so far
    bool wasOn = false;
    while (!m_stop) {
        const bool on = m_on;
        // The latency is read before the block is written, so it covers just what is queued ahead
        // of the tone: 95 ms comes as 95000 us and adds 95000000 ns.
        if (on && !wasOn) {
            int code = 0;
            const pa_usec_t latency = pa_simple_get_latency(m_stream, &code);
            std::lock_guard lock(m_mutex);
            m_onsetNs = SteadyNs() + int64_t(latency) * 1000;
        }
        for (int i = 0; i < kBlock; ++i, ++n)
            block[size_t(i)] =
                on ? int16_t(m_amplitude * 32767 * std::sin(2 * M_PI * m_frequency * double(n) / kRate)) : 0;
        if (pa_simple_write(m_stream, block.data(), block.size() * 2, nullptr) < 0)
            break;
        if (on && !wasOn)
            m_onset.notify_all();
        wasOn = on;
    }
}

} // namespace zorva::recorder::test
