// A PulseAudio record stream on its own threaded main loop: the connection, the source and its own
// sample format, and the fragments it delivers (holes included). Shared by the endpoint capture and
// the microphone reader.
#pragma once

#include "runner/recorder/endpoint_capture_client.h"

#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

namespace zorva::recorder::linux_backend {

// Fragments of about 10 ms: the mixer drains, and a microphone packet comes, about every 10 ms.
inline constexpr uint64_t kPulseFragmentUsec = 10'000;

// A PulseAudio sample format as the endpoint capture classifies it: native-endian float32, s16 and
// s32 are read; s24 and s24-32 are 24-bit integers, u8 an 8-bit one; anything else (a-law, mu-law,
// the other byte order) is no encoding the capture knows.
EndpointFormat EndpointFormatFromPulse(const pa_sample_spec &spec);

// Threading: open, connect, waitReady, setCorked and the destructor run on one thread at a time; peek,
// drop and waitReadable may then run on another (the audio thread), never at the same time as those.
// Every call blocks for at most the time limit given at construction.
class PulseRecordStream
{
public:
    explicit PulseRecordStream(int timeoutMs) : m_timeoutMs(timeoutMs) {}
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    // Connects to the server (PULSE_SERVER, else the user's; never starting one) and looks up the
    // source called name, or with monitorOfSink the monitor source of the sink called name.
    Hresult open(const std::string &name, bool monitorOfSink);
    const pa_sample_spec &sourceSpec() const { return m_sourceSpec; }
    const std::string &sourceName() const { return m_sourceName; }

    // Asks for a record stream in the sample format given (with the source's channel map when the
    // channel counts match) holding at most maxBytes, in fragments of about fragmentBytes; corked until
    // setCorked(false) when corked is set.
    Hresult connect(const pa_sample_spec &spec, size_t maxBytes, size_t fragmentBytes, bool corked);
    // Waits until the stream is ready; the sample format the server gave it is then streamSpec().
    Hresult waitReady();
    const pa_sample_spec &streamSpec() const { return m_streamSpec; }
    Hresult setCorked(bool corked);

    // The pending fragment, held until drop(): bytes 0 when nothing is pending; data null for a hole
    // (audio the source lost). Never blocks. A stream that ended fails with kAudioServiceNotRunning
    // (the server went away) or kDeviceInvalidated (its source did).
    Hresult peek(const uint8_t **data, size_t *bytes);
    void drop();
    // Waits up to ms until something can be read (or the stream failed). kOk either way unless the
    // stream is gone.
    Hresult waitReadable(int ms);

private:
    // With the loop locked: waits until done() or the time limit; true when done.
    bool waitLocked(const std::function<bool()> &done, int ms);
    Hresult finish(pa_operation *operation); // with the loop locked
    Hresult contextError() const;            // with the loop locked
    Hresult streamGone() const;              // with the loop locked

    int m_timeoutMs;
    pa_threaded_mainloop *m_loop = nullptr;
    bool m_loopRunning = false;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_sample_spec m_sourceSpec{};
    pa_channel_map m_sourceMap{};
    pa_sample_spec m_streamSpec{};
    std::string m_sourceName;
    bool m_peeked = false;
    const void *m_peekData = nullptr;
    size_t m_peekBytes = 0;
};

} // namespace zorva::recorder::linux_backend
