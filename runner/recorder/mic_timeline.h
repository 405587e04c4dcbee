// Where the microphone's packets go on the recording's time line (the microphone-only path).
//
// The first packet ends when it arrived; later packets keep the device's own spacing from it. Two
// things break that spacing on real machines, and the time line corrects for both:
// - a pause the device does not report (a suspended or stalled source): its packets fall behind the
//   clock for good. Once every packet for kMicReanchorWindowHns has ended more than
//   kMicLateToleranceHns before it was read, the time line moves on by the smallest such lag, and
//   the writer fills the gap with silence (a burst of late packets read at once is no such pause: its
//   lag shrinks as it is read, and the window is cancelled);
// - a stall with no packets at all: silence is written to keep the track within kMicStallLagHns of
//   the clock, so the file goes on being written (and a crash keeps its sound); a packet that then
//   comes for time already covered by that silence is dropped or cut.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva::recorder {

inline constexpr int64_t kMicLateToleranceHns = 400'000;    // 40 ms
inline constexpr int64_t kMicReanchorWindowHns = 1'000'000; // 100 ms
inline constexpr int64_t kMicStallLagHns = 5'000'000;       // 500 ms without sound starts the silence
inline constexpr int64_t kMicStallKeepHns = 2'500'000;      // ... which ends this far behind the clock

class MicTimeline
{
public:
    MicTimeline(uint32_t rate, uint32_t channels);

    struct Placement
    {
        int64_t timeHns = 0;  // where the kept part starts
        size_t skipBytes = 0; // leading bytes not kept (time already written)
        size_t keepBytes = 0; // 0: nothing of the packet is kept
        int64_t durationHns = 0;
    };

    // A packet of bytes (whole frames of 16-bit PCM) with the device's timestamp, read when the
    // recording's clock stood at now (100-ns units since the start).
    Placement place(int64_t deviceTimeHns, size_t bytes, int64_t now);

    // After a read without a packet: the silence to write now, [from, from + bytes), when the track
    // has fallen more than kMicStallLagHns behind now. False when none is due.
    bool silenceDue(int64_t now, int64_t *fromHns, size_t *bytes);
    // The silence of silenceDue was handed to the writer.
    void silenceWritten(int64_t fromHns, size_t bytes);

    // The end of what was placed so far, on the recording's time line.
    int64_t writtenEndHns() const { return m_writtenEnd; }

private:
    int64_t hnsOf(int64_t frames) const;
    int64_t framesOf(int64_t hns) const; // rounded up

    uint32_t m_rate;
    size_t m_blockAlign;
    bool m_anchored = false;
    int64_t m_firstDevice = 0;
    int64_t m_offset = 0;
    int64_t m_writtenEnd = 0;
    int64_t m_lateSince = -1; // clock time the current late window began; -1: none
    int64_t m_minLate = 0;
};

} // namespace zorva::recorder
