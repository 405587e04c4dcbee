// The audio threads: the mixer of the computer-audio path and the reader of the microphone-only path.
#include "audio_capture.h"

#include "mic_timeline.h"
#include "recorder_log.h"

#include <algorithm>
#include <vector>

namespace zorva::recorder {

namespace {

// Writes one block under the writer lock; the first refusal is logged, none is retried.
void WriteBlock(const AudioThreadContext &c, const MediaSample &sample, bool *failureLogged)
{
    Hresult hr;
    {
        std::lock_guard lock(*c.writerLock);
        hr = c.writer->writeSample(c.streamIndex, sample);
    }
    if (Failed(hr) && !*failureLogged) {
        qCWarning(lcRecorder, "audio write failed (%s); the audio goes on", HresultText(hr).c_str());
        *failureLogged = true;
    }
}

} // namespace

int16_t MixSample(float a, float b)
{
    const float sum = std::clamp(a + b, -1.0f, 1.0f);
    return int16_t(sum * 32767.0f); // the conversion truncates towards zero
}

namespace {

void NoteEnd(const AudioThreadContext &c, int64_t endedAtHns)
{
    if (c.outcome)
        c.outcome->endedAtHns = endedAtHns;
}

void NoteError(const AudioThreadContext &c, const std::string &error)
{
    qCWarning(lcRecorder, "%s", error.c_str());
    if (c.outcome && c.outcome->error.empty())
        c.outcome->error = error;
}

// Whether no whole frame is left to read in the ring.
bool Exhausted(const EndpointCapture &capture)
{
    return 2 * size_t(capture.readPos) + 3 >= capture.ring.size();
}

} // namespace

void MixThread(AudioCaptureState &state, const AudioThreadContext &c)
{
    EndpointCapture &loopback = state.loopback;
    EndpointCapture &mic = state.micCapture;
    const bool micInMix = mic.active;
    bool loopbackLost = false, micLost = false;
    int64_t written = 0; // frames at 48 kHz handed to the encoder
    std::vector<int16_t> block;
    bool failureLogged = false;
    while (!c.stopRequested->load()) {
        DrainEndpointCapture(loopback);
        if (micInMix)
            DrainEndpointCapture(mic);
        if (!loopbackLost && Failed(loopback.lostStatus)) {
            loopbackLost = true;
            NoteError(c, "computer audio lost " + HresultText(loopback.lostStatus));
        }
        if (micInMix && !micLost && Failed(mic.lostStatus)) {
            micLost = true;
            NoteError(c, "mic lost " + HresultText(mic.lostStatus));
        }
        // Every source gone and read to its end: the sound of the recording ends here.
        if (loopbackLost && Exhausted(loopback) && (!micInMix || (micLost && Exhausted(mic)))) {
            NoteEnd(c, written * kHnsPerSecond / kMixRate);
            break;
        }

        // Paced by the recording's clock, not by the devices: exactly the frames due by now.
        const int64_t due = (c.clock->nowHns() - c.startTime) * kMixRate / kHnsPerSecond - written;
        if (due <= 0) {
            c.clock->sleepMs(5, *c.stopRequested);
            continue;
        }
        const int64_t count = std::min<int64_t>(due, kMixRate); // one second at most
        block.resize(size_t(count) * 2);
        int64_t loopbackMissed = 0, micMissed = 0;
        for (int64_t i = 0; i < count; ++i) {
            float aL = 0, aR = 0, mL = 0, mR = 0;
            // A source with no data at this frame is silent here and keeps its read position; if its
            // audio comes later, CapLateBacklog drops what was missed.
            if (!ReadInterpolatedFrame(loopback, &aL, &aR)) {
                aL = aR = 0;
                ++loopbackMissed;
            }
            if (micInMix && !ReadInterpolatedFrame(mic, &mL, &mR)) {
                mL = mR = 0;
                ++micMissed;
            }
            block[size_t(2 * i)] = MixSample(aL, mL);
            block[size_t(2 * i + 1)] = MixSample(aR, mR);
        }
        ConsumeReadFrames(loopback);
        NoteMissedFrames(loopback, loopbackMissed);
        NoteMixTurn(loopback);
        if (micInMix) {
            ConsumeReadFrames(mic);
            NoteMissedFrames(mic, micMissed);
            NoteMixTurn(mic);
        }

        const MediaSample sample{reinterpret_cast<const uint8_t *>(block.data()), size_t(count) * 4,
                                 written * kHnsPerSecond / kMixRate, count * kHnsPerSecond / kMixRate};
        WriteBlock(c, sample, &failureLogged);
        written += count; // also after a refused write: the time line follows the clock
        c.clock->sleepMs(10, *c.stopRequested);
    }
}

void MicReaderThread(AudioCaptureState &state, const AudioThreadContext &c)
{
    MicrophoneReader &reader = *state.micReader;
    MicTimeline timeline(state.micRate, state.micChannels);
    std::vector<uint8_t> silence;
    bool failureLogged = false;
    while (!c.stopRequested->load()) {
        MicPacket packet;
        const Hresult hr = reader.readSample(&packet);
        const int64_t now = c.clock->nowHns() - c.startTime;
        if (Failed(hr) || packet.endOfStream) {
            NoteError(c, Failed(hr) ? "mic read " + HresultText(hr) : std::string("mic stream ended"));
            NoteEnd(c, timeline.writtenEndHns());
            break;
        }
        if (!packet.data || packet.bytes == 0) {
            // No packet: while the device is stalled the track keeps up with the clock in silence.
            int64_t from = 0;
            size_t bytes = 0;
            while (timeline.silenceDue(now, &from, &bytes)) {
                bytes = std::min(bytes, size_t(state.micRate) * state.micChannels * 2); // a second a block
                silence.assign(bytes, 0);
                const int64_t duration =
                    int64_t(bytes / (size_t(state.micChannels) * 2)) * kHnsPerSecond / int64_t(state.micRate);
                WriteBlock(c, {silence.data(), bytes, from, duration}, &failureLogged);
                timeline.silenceWritten(from, bytes);
            }
            continue;
        }
        const MicTimeline::Placement placed = timeline.place(packet.timestampHns, packet.bytes, now);
        if (placed.keepBytes == 0)
            continue; // time already covered by silence written during a stall
        WriteBlock(c, {packet.data + placed.skipBytes, placed.keepBytes, placed.timeHns, placed.durationHns},
                   &failureLogged);
    }
}

} // namespace zorva::recorder
