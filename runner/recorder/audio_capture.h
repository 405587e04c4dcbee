// The audio of a recording: the microphone alone (16-bit PCM at the device's own rate and channels,
// straight to AAC), or the computer's sound with the microphone mixed in (both resampled to 48 kHz,
// summed and clipped, AAC at 48 kHz stereo). Every failure becomes a text; the video goes on.
#pragma once

#include "audio_device_directory.h"
#include "audio_path.h"
#include "endpoint_capture.h"
#include "microphone_reader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zorva::recorder {

inline constexpr int64_t kAacBitrate = 128'000; // bits per second

// The sentence "no playback device" gives when computer audio is asked for.
inline constexpr const char *kNoPlaybackDeviceText =
    "no audio output device on this machine -- computer audio cannot be captured. Connect or enable a "
    "playback device and try again.";
// Appended to a microphone-only failure whose status is access denied.
inline constexpr const char *kMicAccessDeniedText =
    " -- microphone access denied; check Windows Settings > Privacy & security > Microphone";

// The platform pieces the audio path works with; none is owned.
struct AudioDevices
{
    AudioDeviceDirectory *directory = nullptr;
    EndpointCaptureFactory *endpoints = nullptr;
    MicrophoneSource *microphones = nullptr;
};

// The audio fields of a recording. Set on the control thread during the start, read by the one audio
// thread, released on the control thread after the join; only the mixing thread touches the rings while
// a recording runs.
struct AudioCaptureState
{
    std::unique_ptr<MicrophoneReader> micReader; // microphone-only path
    uint32_t micRate = 0;
    uint32_t micChannels = 0;
    bool audioActive = false; // a stream was added, its input accepted, and a thread will feed it
    uint32_t audioStreamIndex = 0;
    std::string micError;
    std::string systemAudioError;
    EndpointCapture loopback;   // computer audio: loopback of the default playback device
    EndpointCapture micCapture; // microphone of the mixed path
};

// Opens state.loopback on the default playback device, or sets systemAudioError.
void OpenComputerAudio(const AudioDevices &devices, AudioCaptureState &state);
// The mixed path: computer audio, then the default microphone if it opens, then the 48 kHz stereo
// AAC stream. Outcome in audioActive, micError and systemAudioError.
void SetupMixedAudio(const AudioDevices &devices, AudioCaptureState &state, SinkWriter &writer);
// The microphone-only path for the capture endpoint endpointId.
void SetupMicReader(MicrophoneSource &microphones, AudioCaptureState &state, SinkWriter &writer,
                    const std::string &endpointId);
// A failed step of SetupMicReader: the text, the access-denied sentence for a refused microphone,
// and no reader.
void MicError(AudioCaptureState &state, const char *prefix, Hresult status);

// One mixed output sample: the sum clipped to -1..1, times 32767, truncated towards zero.
int16_t MixSample(float a, float b);

// Audio thread of the mixed path: paced by the clock, it writes the frames due since the start at
// 48 kHz, about every 10 ms. A source without data at a frame is silent there.
void MixThread(AudioCaptureState &state, const AudioThreadContext &context);
// Audio thread of the microphone-only path: hands each packet to the encoder, the first one placed
// so that it ends when it arrived, the rest at the device's own spacing.
void MicReaderThread(AudioCaptureState &state, const AudioThreadContext &context);

// The audio path of the recorder on real devices (or stand-ins).
class CaptureAudioPath final : public AudioPath
{
public:
    explicit CaptureAudioPath(const AudioDevices &devices) : m_devices(devices) {}

    AudioSetup setup(SinkWriter &writer, bool systemAudio) override;
    void run(const AudioThreadContext &context) override;
    void release() override;

private:
    AudioDevices m_devices;
    AudioCaptureState m_state;
    bool m_mixed = false;
};

} // namespace zorva::recorder
