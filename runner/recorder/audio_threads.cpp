// The audio threads: the mixer of the computer-audio path and the reader of the microphone-only path.
#include "audio_capture.h"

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

void MixThread(AudioCaptureState &state, const AudioThreadContext &c)
{
    EndpointCapture &loopback = state.loopback;
    EndpointCapture &mic = state.micCapture;
    int64_t written = 0; // frames at 48 kHz handed to the encoder
    std::vector<int16_t> block;
    bool failureLogged = false;
    while (!c.stopRequested->load()) {
        DrainEndpointCapture(loopback);
        if (mic.active)
            DrainEndpointCapture(mic);

        // Paced by the recording's clock, not by the devices: exactly the frames due by now.
        const int64_t due = (c.clock->nowHns() - c.startTime) * kMixRate / kHnsPerSecond - written;
        if (due <= 0) {
            c.clock->sleepMs(5, *c.stopRequested);
            continue;
        }
        const int64_t count = std::min<int64_t>(due, kMixRate); // one second at most
        block.resize(size_t(count) * 2);
        for (int64_t i = 0; i < count; ++i) {
            float aL = 0, aR = 0, mL = 0, mR = 0;
            // A source with no data at this frame is silent here and keeps its read position.
            if (!ReadInterpolatedFrame(loopback, &aL, &aR))
                aL = aR = 0;
            if (mic.active && !ReadInterpolatedFrame(mic, &mL, &mR))
                mL = mR = 0;
            block[size_t(2 * i)] = MixSample(aL, mL);
            block[size_t(2 * i + 1)] = MixSample(aR, mR);
        }
        ConsumeReadFrames(loopback);
        if (mic.active)
            ConsumeReadFrames(mic);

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
    const int64_t bytesPerSecond = int64_t(state.micChannels) * state.micRate * 2;
    bool first = true;
    int64_t offset = 0, firstTime = 0;
    bool failureLogged = false;
    while (!c.stopRequested->load()) {
        MicPacket packet;
        const Hresult hr = reader.readSample(&packet);
        if (Failed(hr) || packet.endOfStream) {
            if (Failed(hr))
                qCWarning(lcRecorder, "microphone read failed (%s); no more audio", HresultText(hr).c_str());
            else
                qCInfo(lcRecorder, "microphone stream ended; no more audio");
            break;
        }
        if (!packet.data || packet.bytes == 0)
            continue; // a gap or an event without data
        const int64_t duration = int64_t(packet.bytes) * kHnsPerSecond / bytesPerSecond;
        if (first) {
            // The first packet ends when it arrived on the recording's clock; the rest keep the
            // device's own spacing from it.
            firstTime = packet.timestampHns;
            offset = c.clock->nowHns() - c.startTime - duration;
            if (offset < 1)
                offset = 0;
            first = false;
        }
        const MediaSample sample{packet.data, packet.bytes, packet.timestampHns - firstTime + offset,
                                 duration};
        WriteBlock(c, sample, &failureLogged);
    }
}

} // namespace zorva::recorder
