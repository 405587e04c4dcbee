// A sine played into a sink (the default one unless named) of the current PulseAudio server from its own
// thread, with a short buffer, silent until switched on; it says when the first tone sample will be heard.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct pa_simple;

namespace zorva::recorder::test {

class TonePlayer
{
public:
    ~TonePlayer();
    // Connects and starts playing (silence unless on) into sink, or into the default sink when sink
    // is empty. amplitude is of full scale.
    bool start(double frequency, double amplitude, bool on, QString *error, const QByteArray &sink = {});
    // Switches the tone on and returns when its first block has been handed to the server: the
    // steady-clock time (in ns) at which that block will be played, that is the hand-over time plus
    // the latency of what was queued before it.
    int64_t switchOn();

private:
    void play();

    pa_simple *m_stream = nullptr;
    double m_frequency = 0, m_amplitude = 0;
    std::atomic<bool> m_on{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_onset;
    int64_t m_onsetNs = -1; // under m_mutex
    std::thread m_thread;
};

} // namespace zorva::recorder::test
