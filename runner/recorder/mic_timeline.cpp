#include "mic_timeline.h"

#include "clock.h"

#include <algorithm>

namespace zorva::recorder {

namespace {

// Overlaps below this are the device's timestamps wobbling around back-to-back packets: the packet is
// kept whole and the writer takes it right after the one before.
constexpr int64_t kOverlapToleranceHns = 100'000; // 10 ms

} // namespace

MicTimeline::MicTimeline(uint32_t rate, uint32_t channels)
    : m_rate(rate ? rate : 1), m_blockAlign(size_t(channels ? channels : 1) * 2)
{}

int64_t MicTimeline::hnsOf(int64_t frames) const
{
    return frames * kHnsPerSecond / m_rate;
}

int64_t MicTimeline::framesOf(int64_t hns) const
{
    return (hns * m_rate + kHnsPerSecond - 1) / kHnsPerSecond;
}

MicTimeline::Placement MicTimeline::place(int64_t deviceTimeHns, size_t bytes, int64_t now)
{
    const int64_t frames = int64_t(bytes / m_blockAlign);
    const int64_t duration = hnsOf(frames);
    if (!m_anchored) {
        // The first packet ends when it arrived (never before the start, nor inside silence written
        // while waiting for it).
        m_firstDevice = deviceTimeHns;
        m_offset = std::max<int64_t>(now - duration, 0);
        m_offset = std::max(m_offset, m_writtenEnd);
        m_anchored = true;
    }
    int64_t time = deviceTimeHns - m_firstDevice + m_offset;

    const int64_t late = now - (time + duration);
    if (late > kMicLateToleranceHns) {
        if (m_lateSince < 0) {
            m_lateSince = now;
            m_minLate = late;
        } else {
            m_minLate = std::min(m_minLate, late);
        }
        if (now - m_lateSince >= kMicReanchorWindowHns) {
            // Behind for the whole window: the device paused without saying so. The freshest packet of
            // the window ends when it was read; the writer fills the gap before it with silence.
            m_offset += m_minLate;
            time += m_minLate;
            m_lateSince = -1;
        }
    } else {
        m_lateSince = -1;
    }

    Placement placement;
    int64_t skip = 0;
    if (m_writtenEnd - time >= kOverlapToleranceHns)
        skip = std::min(frames, framesOf(m_writtenEnd - time)); // already covered: not written twice
    if (skip >= frames)
        return placement;
    placement.skipBytes = size_t(skip) * m_blockAlign;
    placement.keepBytes = size_t(frames - skip) * m_blockAlign;
    placement.timeHns = time + hnsOf(skip);
    placement.durationHns = hnsOf(frames - skip);
    m_writtenEnd = std::max(m_writtenEnd, placement.timeHns + placement.durationHns);
    return placement;
}

bool MicTimeline::silenceDue(int64_t now, int64_t *fromHns, size_t *bytes)
{
    if (now - m_writtenEnd <= kMicStallLagHns)
        return false;
    const int64_t frames = (now - kMicStallKeepHns - m_writtenEnd) * m_rate / kHnsPerSecond;
    if (frames <= 0)
        return false;
    *fromHns = m_writtenEnd;
    *bytes = size_t(frames) * m_blockAlign;
    return true;
}

void MicTimeline::silenceWritten(int64_t fromHns, size_t bytes)
{
    m_writtenEnd = std::max(m_writtenEnd, fromHns + hnsOf(int64_t(bytes / m_blockAlign)));
}

} // namespace zorva::recorder
