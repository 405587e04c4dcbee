// Setting up the audio of a recording, on the main thread during the start.
#include "audio_capture.h"

#include "probe.h"
#include "recorder_log.h"

namespace zorva::recorder {

namespace {

constexpr AudioStreamFormat kMixedStream{int32_t(kMixRate), 2, kAacBitrate};
// MixThread relies on this layout: two 16-bit samples a frame, so a block of 480 frames is 1920
// bytes.
constexpr AudioInputFormat kMixedInput{int32_t(kMixRate), 2, 16};

// The prefix of a failed step of the microphone-only set-up: the backend says which of the call's
// steps failed (a Media Foundation device source, for one, is made in three).
const char *StepText(SetupStep step, const char *prepare, const char *main, const char *finish = nullptr)
{
    // Without a finish text, a failure in the last step is reported under the main prefix.
    switch (step) {
    case SetupStep::Prepare:
        return prepare;
    case SetupStep::Finish:
        return finish ? finish : main;
    case SetupStep::Main:
        break;
    }
    return main;
}

} // namespace

// Success is not returned: SetupMixedAudio goes by state.loopback.active, and a failure leaves its
// reason in systemAudioError.
void OpenComputerAudio(const AudioDevices &devices, AudioCaptureState &state)
{
    state.systemAudioError.clear();
    state.audioActive = false;
    AudioEndpoint render;
    const Hresult hr = devices.directory->findDefault(AudioFlow::Render, &render);
    // Tested ahead of the general failure check, so that a machine without a playback device gets
    // the full sentence instead of a status number.
    if (hr == kNotFound) {
        state.systemAudioError = kNoPlaybackDeviceText;
        return;
    }
    if (Failed(hr)) {
        const bool enumerator = devices.directory->failedStep() == SetupStep::Prepare;
        state.systemAudioError = (enumerator ? "audio enumerator " : "render lookup ") + HresultText(hr);
        return;
    }
    std::string error;
    if (Failed(InitEndpointCapture(*devices.endpoints, render, CaptureMode::Loopback, &state.loopback,
                                   &error))) {
        state.systemAudioError = "computer audio: " + error;
        ResetEndpointCapture(state.loopback);
        return;
    }
    qCInfo(lcRecorder, "computer audio: loopback of %s, %u Hz, %u channel(s), %u-byte %s samples",
           render.id.c_str(), state.loopback.rate, state.loopback.channels, state.loopback.bytesPerSample,
           state.loopback.isFloat ? "float" : "integer");
}

// Only the loopback and the AAC stream are essential. A microphone that fails to open leaves its
// text in micError while the mix goes on, so micError can be set together with audioActive.
void SetupMixedAudio(const AudioDevices &devices, AudioCaptureState &state, SinkWriter &writer)
{
    OpenComputerAudio(devices, state);
    if (!state.loopback.active)
        return; // without computer audio the microphone is not tried either

    // Without a default microphone the mix runs on computer audio alone, and nothing is said about it.
    AudioEndpoint capture;
    if (Succeeded(devices.directory->findDefault(AudioFlow::Capture, &capture))) {
        std::string error;
        if (Failed(InitEndpointCapture(*devices.endpoints, capture, CaptureMode::Direct, &state.micCapture,
                                       &error))) {
            // MixThread decides from micCapture.active, once at its start, whether the microphone
            // takes part.
            ResetEndpointCapture(state.micCapture);
            state.micError = "mic mix unavailable: " + error;
        } else {
            qCInfo(lcRecorder, "microphone in the mix: %s, %u Hz, %u channel(s)", capture.id.c_str(),
                   state.micCapture.rate, state.micCapture.channels);
        }
    }

    // The writer is first touched here, after the loopback has opened, so a missing or refused
    // playback device adds no audio stream to the file.
    Hresult hr = writer.addAudioStream(kMixedStream, &state.audioStreamIndex);
    if (Failed(hr)) {
        state.systemAudioError = "aac stream " + HresultText(hr);
        ResetEndpointCapture(state.loopback);
        ResetEndpointCapture(state.micCapture);
        return;
    }
    hr = writer.setAudioInput(state.audioStreamIndex, kMixedInput);
    if (Failed(hr)) {
        state.systemAudioError = "aac input " + HresultText(hr);
        ResetEndpointCapture(state.loopback);
        ResetEndpointCapture(state.micCapture);
        return;
    }
    // Set last, because the session launches the audio thread only when the set-up reports itself
    // active.
    state.audioActive = true;
}

// With the prefix "mic fmt" and status 0x88890010 the text reads "mic fmt hr=0x88890010". It
// returns void so that SetupMicReader can report and leave in one statement.
void MicError(AudioCaptureState &state, const char *prefix, Hresult status)
{
    state.micError = std::string(prefix) + " " + HresultText(status);
    if (status == kAccessDenied)
        state.micError += kMicAccessDeniedText;
    state.micReader.reset();
    state.audioActive = false;
}

// The reader stays in a local until the writer has accepted both stream and input, so each early
// return frees it. Each failed step is asked of the object whose call has just failed: source,
// reader, then writer.
void SetupMicReader(MicrophoneSource &microphones, AudioCaptureState &state, SinkWriter &writer,
                    const std::string &endpointId)
{
    std::unique_ptr<MicrophoneReader> reader;
    Hresult hr = microphones.open(endpointId, &reader);
    // A success without a reader counts as a failure, since the reader is dereferenced below.
    if (Succeeded(hr) && !reader)
        hr = kUnexpected;
    if (Failed(hr))
        return MicError(state, StepText(microphones.failedStep(), "mic attrs", "mic open", "mic reader"), hr);
    // Comes before currentFormat, so that the rate and channels read are those in force after the
    // switch to 16-bit PCM.
    hr = reader->setPcm16();
    if (Failed(hr))
        return MicError(state, StepText(reader->failedStep(), "mic type", "mic pcm"), hr);
    uint32_t rate = 0, channels = 0;
    hr = reader->currentFormat(&rate, &channels);
    if (Failed(hr))
        return MicError(state, "mic fmt", hr);
    // What the AAC encoder takes as it is: no resampling on this path.
    if ((rate != 44'100 && rate != 48'000) || (channels != 1 && channels != 2)) {
        qCInfo(lcRecorder, "microphone %s delivers %u Hz, %u channel(s): not recorded", endpointId.c_str(),
               rate, channels);
        return MicError(state, "mic format unsupported for AAC", kInvalidArg);
    }
    // MicReaderThread sizes its silence and builds its timeline from these two values, so they
    // must match what the writer is told below: 48,000 Hz stereo makes 192,000 bytes a second.
    state.micRate = rate;
    state.micChannels = channels;

    hr = writer.addAudioStream({int32_t(rate), int32_t(channels), kAacBitrate}, &state.audioStreamIndex);
    if (Failed(hr))
        return MicError(state, StepText(writer.failedStep(), "aac type", "aac stream"), hr);
    hr = writer.setAudioInput(state.audioStreamIndex, {int32_t(rate), int32_t(channels), 16});
    if (Failed(hr))
        return MicError(state, StepText(writer.failedStep(), "pcm type", "aac input"), hr);
    // Must be in place whenever audioActive is set on this path: MicReaderThread dereferences it
    // unchecked.
    state.micReader = std::move(reader);
    state.audioActive = true;
    qCInfo(lcRecorder, "microphone %s: %u Hz, %u channel(s), 16-bit PCM to AAC", endpointId.c_str(), rate,
           channels);
}

AudioSetup CaptureAudioPath::setup(SinkWriter &writer, bool systemAudio)
{
    // Drops the devices of an earlier recording; release() keeps the error texts, which is why
    // they are cleared separately.
    release();
    m_state.micError.clear();
    m_state.systemAudioError.clear();
    m_mixed = systemAudio;
    if (systemAudio) {
        SetupMixedAudio(m_devices, m_state, writer);
    } else {
        const EndpointLookup mic = FindDefaultEndpoint(*m_devices.directory, AudioFlow::Capture);
        if (Succeeded(mic.status))
            SetupMicReader(*m_devices.microphones, m_state, writer, mic.endpoint.id);
        else if (!mic.notFound)
            m_state.micError = "mic lookup " + HresultText(mic.status);
        // No microphone at all: nothing is recorded and nothing is said.
    }
    return {m_state.audioActive, m_state.audioStreamIndex, m_state.micError, m_state.systemAudioError};
}

// m_mixed needs no lock: setup() writes it before the audio thread is launched.
void CaptureAudioPath::run(const AudioThreadContext &context)
{
    if (m_mixed)
        MixThread(m_state, context);
    else
        MicReaderThread(m_state, context);
}

// The audio thread must have been joined, because MixThread and MicReaderThread hold references
// into m_state for as long as they run.
void CaptureAudioPath::release()
{
    m_state.micReader.reset();
    ResetEndpointCapture(m_state.loopback);
    ResetEndpointCapture(m_state.micCapture);
    m_state.audioActive = false;
}

} // namespace zorva::recorder
