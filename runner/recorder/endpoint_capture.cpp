/*
 * Brings one endpoint's audio from packets in its own format to stereo frames at the mix rate. A
 * drain converts packets to floats at the back of the ring, and the interpolating read walks them
 * from the front through readPos, a fractional frame position. Reads and late-audio skips just
 * advance readPos and leave the removal to ConsumeReadFrames. The missed-frame notes build up
 * lateFrames, which bounds what a later drain may skip. Setup must succeed first, because it fills
 * the format fields that the conversion and the ring limits rely on.
 */
#include "endpoint_capture.h"

#include "clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zorva::recorder {

Hresult ClassifySampleFormat(const EndpointFormat &format, SampleLayout *layout)
{
    // A format without frames would make every packet empty or endless; it is no format to read.
    if (format.rate == 0 || format.channels == 0)
        return kInvalidArg;
    if (format.encoding == SampleEncoding::Float && format.bitsPerSample == 32) {
        *layout = {4, true};
        return kOk;
    }
    if (format.encoding == SampleEncoding::Integer &&
        (format.bitsPerSample == 16 || format.bitsPerSample == 32)) {
        *layout = {format.bitsPerSample / 8, false};
        return kOk;
    }
    return kInvalidArg;
}

float SampleToFloat(const uint8_t *p, const SampleLayout &layout)
{
    if (layout.isFloat) {
        float value;
        // A copy instead of a pointer cast, since packet bytes need not be aligned for the sample
        // type.
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    if (layout.bytesPerSample == 2) {
        int16_t value;
        std::memcpy(&value, p, sizeof value);
        // -32768 becomes -1.0 and 32767 just under 1.0.
        return float(value) / 32768.0f;
    }
    int32_t value;
    std::memcpy(&value, p, sizeof value);
    return float(double(value) / 2147483648.0);
}

Hresult InitEndpointCapture(EndpointCaptureFactory &factory, const AudioEndpoint &endpoint, CaptureMode mode,
                            EndpointCapture *capture, std::string *error)
{
    std::unique_ptr<EndpointCaptureClient> client;
    Hresult hr = factory.activate(endpoint, mode, &client);
    // Success without a client counts as a failure, because the steps below dereference it.
    if (Succeeded(hr) && !client)
        hr = kUnexpected;
    if (Failed(hr)) {
        *error = "activate " + HresultText(hr);
        return hr;
    }
    EndpointFormat format;
    hr = client->mixFormat(&format);
    if (Failed(hr)) {
        *error = "mix format " + HresultText(hr);
        return hr;
    }
    SampleLayout layout;
    hr = ClassifySampleFormat(format, &layout);
    if (Failed(hr)) {
        *error = kUnsupportedFormatText;
        return hr;
    }
    hr = client->initialize(format, kEndpointBufferHns);
    if (Failed(hr)) {
        *error = "initialize " + HresultText(hr);
        return hr;
    }
    hr = client->openCaptureService();
    if (Failed(hr)) {
        *error = "capture service " + HresultText(hr);
        return hr;
    }
    // Until here a failure leaves capture untouched and the local client is destroyed on return.
    // From here capture owns the client; a failed start does not set started, so a reset releases
    // the client without calling stop.
    capture->client = std::move(client);
    capture->rate = format.rate;
    capture->channels = format.channels;
    capture->bytesPerSample = layout.bytesPerSample;
    capture->isFloat = layout.isFloat;
    // 44100 Hz gives 0.91875 and 96000 Hz gives 2.
    capture->step = double(format.rate) / double(kMixRate);
    hr = capture->client->start();
    if (Failed(hr)) {
        *error = "start " + HresultText(hr);
        return hr;
    }
    capture->started = true;
    capture->active = true;
    return kOk;
}

bool IsEndpointLost(Hresult status)
{
    return status == kDeviceInvalidated || status == kAudioServiceNotRunning;
}

void DrainEndpointCapture(EndpointCapture &c)
{
    if (!c.active)
        return;
    const SampleLayout layout{c.bytesPerSample, c.isFloat};
    const size_t frameBytes = size_t(c.channels) * c.bytesPerSample;
    const size_t before = c.ring.size();
    uint32_t frames = 0;
    Hresult hr = c.client->nextPacketSize(&frames);
    while (Succeeded(hr) && frames != 0) {
        CapturePacket packet;
        hr = c.client->getBuffer(&packet);
        if (Failed(hr))
            break;
        const bool silent = packet.silent || !packet.data;
        // A silent packet still adds its frames, as zeros, so the audio after it keeps its place
        // in time.
        for (uint32_t i = 0; i < packet.frames; ++i) {
            float left = 0, right = 0;
            if (!silent) {
                const uint8_t *frame = packet.data + size_t(i) * frameBytes;
                left = SampleToFloat(frame, layout);
                // Channels beyond the second are not recorded; a mono endpoint is heard on both sides.
                right = c.channels >= 2 ? SampleToFloat(frame + c.bytesPerSample, layout) : left;
            }
            c.ring.push_back(left);
            c.ring.push_back(right);
        }
        c.client->releaseBuffer(packet.frames);
        hr = c.client->nextPacketSize(&frames);
    }
    // hr comes from the packet call that ended the loop. Other failures leave the capture active,
    // so the next drain tries again.
    if (IsEndpointLost(hr)) {
        // The device went away or the audio service ended: what is in the ring is still read.
        c.lostStatus = hr;
        c.active = false;
    }
    if (c.ring.size() > before) {
        c.delivered = true;
        CapLateBacklog(c);
    }

    // Two seconds at most: a reader that falls behind loses the oldest audio instead of growing memory.
    const size_t limit = size_t(4) * c.rate;
    if (c.ring.size() > limit) {
        // The mask keeps the count even, so left and right stay paired. At 48000 Hz the limit is
        // 192000 floats: with 192960 in the ring, 960 go and readPos moves back 480 frames.
        const size_t drop = (c.ring.size() - limit) & ~size_t(1);
        c.ring.erase(c.ring.begin(), c.ring.begin() + ptrdiff_t(drop));
        c.readPos -= double(drop / 2);
        // Below zero, frames not yet read were dropped too, and reading goes on at the new front.
        if (c.readPos < 0)
            c.readPos = 0;
    }
}

// Output frames are scaled by step to endpoint frames: 480 missed at 44100 Hz add 441.
void NoteMissedFrames(EndpointCapture &c, int64_t frames)
{
    if (!c.delivered || frames <= 0)
        return;
    // Never more than the ring keeps: older audio is gone anyway.
    c.lateFrames = std::min(c.lateFrames + c.step * double(frames), 2.0 * c.rate);
    c.turnsSinceMiss = 0;
}

void NoteMixTurn(EndpointCapture &c)
{
    if (c.turnsSinceMiss++ >= kLateAudioTurns)
        c.lateFrames = 0;
}

void CapLateBacklog(EndpointCapture &c)
{
    const double backlog = double(c.ring.size() / 2) - c.readPos;
    const double keep = double(kLateBacklogKeepHns) * c.rate / double(kHnsPerSecond);
    // The smaller of the excess and the debt is skipped, in whole frames so readPos keeps its
    // fraction. At 48000 Hz keep is 1920: a backlog of 3000 with 2400 late skips 1080 and leaves
    // 1320 late for later drains.
    const double stale = std::floor(std::min(backlog - keep, c.lateFrames));
    if (stale < 1)
        return;
    c.readPos += stale; // ConsumeReadFrames removes them with the frames read
    c.lateFrames -= stale;
}

bool ReadInterpolatedFrame(EndpointCapture &c, float *left, float *right)
{
    // At readPos 1.25, frames 1 and 2 are blended 75 to 25, which needs at least 6 floats in the
    // ring.
    const size_t i = size_t(c.readPos);
    if (2 * i + 3 >= c.ring.size())
        return false; // frame i + 1 is not complete yet
    const float f = float(c.readPos - double(i));
    const float l0 = c.ring[2 * i], r0 = c.ring[2 * i + 1];
    const float l1 = c.ring[2 * i + 2], r1 = c.ring[2 * i + 3];
    *left = l0 + (l1 - l0) * f;
    *right = r0 + (r1 - r0) * f;
    c.readPos += c.step;
    return true;
}

void ConsumeReadFrames(EndpointCapture &c)
{
    const size_t n = size_t(c.readPos);
    // With a step above 1, the last read can carry readPos past the end of the ring; nothing is
    // erased then until enough frames have arrived.
    if (n == 0 || c.ring.size() < 2 * n)
        return;
    c.ring.erase(c.ring.begin(), c.ring.begin() + ptrdiff_t(2 * n));
    c.readPos -= double(n);
}

void ResetEndpointCapture(EndpointCapture &c)
{
    if (c.started && c.client)
        c.client->stop();
    c.started = false;
    c.active = false;
    c.client.reset();
    c.ring.clear();
    c.readPos = 0;
    c.delivered = false;
    c.lateFrames = 0;
    c.turnsSinceMiss = 0;
    c.lostStatus = kOk;
}

} // namespace zorva::recorder
