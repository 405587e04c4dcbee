// One audio endpoint captured into a ring of interleaved stereo floats, and read back at 48 kHz by
// linear interpolation. Computer audio (loopback of the playback device) and the microphone of the
// mixed path are each one of these.
#pragma once

#include "endpoint_capture_client.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace zorva::recorder {

inline constexpr uint32_t kMixRate = 48'000;
// The endpoint buffer asked for: 200 ms, enough for what arrives between two drains of the mixer.
inline constexpr int64_t kEndpointBufferHns = 2'000'000;

// How the samples of an endpoint are laid out; the result of classifying its format.
struct SampleLayout
{
    uint32_t bytesPerSample = 0; // 2 or 4
    bool isFloat = false;
};

// The text of a format the capture does not read.
inline constexpr const char *kUnsupportedFormatText = "unsupported device sample format";

// 32-bit float, 16-bit and 32-bit integer samples are read; anything else (other encodings, float of
// another width, 8- or 24-bit integers, and a format without a rate or channels) is kInvalidArg.
Hresult ClassifySampleFormat(const EndpointFormat &format, SampleLayout *layout);

// One sample at p (any alignment) as a float: floats as they are, 16-bit s as s / 32768, 32-bit s as
// s / 2^31 (computed in double precision).
float SampleToFloat(const uint8_t *p, const SampleLayout &layout);

// Threading: InitEndpointCapture and ResetEndpointCapture run on the control thread while no audio
// thread runs; DrainEndpointCapture, ReadInterpolatedFrame and ConsumeReadFrames run on the mixing
// thread only, so the ring needs no lock.
struct EndpointCapture
{
    std::unique_ptr<EndpointCaptureClient> client;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bytesPerSample = 0;
    bool isFloat = false;
    bool started = false;   // start succeeded; stop is owed
    bool active = false;    // delivers data and may be drained and read
    std::deque<float> ring; // left, right, left, right, ... at the endpoint's rate
    double readPos = 0;     // in frames from the ring's front; the fraction is between two frames
    double step = 1;        // rate / 48000: how far readPos moves per output frame

    // Stall bookkeeping of the mixing thread (see CapLateBacklog).
    bool delivered = false; // a packet has come since the start
    double lateFrames = 0;  // endpoint frames the mixer played as silence for want of data, lately
    int turnsSinceMiss = 0; // mixer turns since it last played silence for want of data
    // A packet call said the device or the audio service is gone: nothing more will come.
    Hresult lostStatus = kOk;
};

// What a capture may hold unread after a drain once it has been late: about four packets. More than
// this, when the mixer played silence for want of it before, is audio that came late, and is dropped.
inline constexpr int64_t kLateBacklogKeepHns = 400'000;
// Audio that comes this many mixer turns (about a second) after the last miss is not late: a source
// that paused without a burst after it delivers fresh audio from then on.
inline constexpr int kLateAudioTurns = 100;

// Opens endpoint in mode into capture and starts it. On failure error is the failing step's prefix
// and the status text ("activate hr=0x..."), or the unsupported-format text; the caller resets the
// capture.
Hresult InitEndpointCapture(EndpointCaptureFactory &factory, const AudioEndpoint &endpoint, CaptureMode mode,
                            EndpointCapture *capture, std::string *error);

// Moves every pending packet into the ring, caps what came late (CapLateBacklog), then keeps the ring
// to two seconds (dropping the oldest and moving readPos back with them). A failing packet call ends
// the drain quietly; one that says the device or the audio service is gone also sets lostStatus and
// ends the capture's activity.
void DrainEndpointCapture(EndpointCapture &capture);

// Notes that the mixer played frames output frames of silence for want of data from capture. Before
// its first packet a capture cannot be late, and nothing is noted.
void NoteMissedFrames(EndpointCapture &capture, int64_t frames);
// Notes the end of a mixer turn: kLateAudioTurns turns without a miss forget what was missed.
void NoteMixTurn(EndpointCapture &capture);

// After a drain that brought audio: the frames the mixer played as silence and that have come since
// are stale; they are skipped, down to kLateBacklogKeepHns of unread audio, so a delivery stall (the
// audio arrives in a burst after it, at once or over several drains) does not leave the source late
// for the rest of the recording. A source that posts audio ahead of time, without having been missed
// lately, keeps all of it.
void CapLateBacklog(EndpointCapture &capture);

// A packet status that means the endpoint will deliver nothing more.
bool IsEndpointLost(Hresult status);

// The frame at readPos, interpolated between its two neighbours, and advances readPos by step.
// False, with nothing changed, while the frame after readPos is not yet in the ring.
bool ReadInterpolatedFrame(EndpointCapture &capture, float *left, float *right);

// Drops the whole frames behind readPos from the ring; readPos keeps its fraction.
void ConsumeReadFrames(EndpointCapture &capture);

// Stops the capture, releases its client and empties the ring; the format fields stay.
void ResetEndpointCapture(EndpointCapture &capture);

} // namespace zorva::recorder
