/*
 * Turns PulseAudio's callback interface into blocking calls with time limits. A main loop thread
 * runs the callbacks, which only record a result and signal; the calling thread takes the loop's
 * lock and sleeps in waitLocked until its condition holds or a timer fires. The order is open,
 * connect, waitReady, then waitReadable, peek and drop for each fragment, with setCorked(false)
 * first if the stream was started corked. Whatever a failed step has made stays in the members for
 * the destructor to release.
 */
#include "pulse_record_stream.h"

#include "pulse_log.h"
#include "status_linux.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

namespace zorva::recorder::linux_backend {

// Warnings and worse are shown by default; lower levels need a logging rule.
Q_LOGGING_CATEGORY(lcPulse, "zorva.recorder.pulse", QtWarningMsg)

namespace {

// The loop's lock for one scope.
class LoopLock
{
public:
    explicit LoopLock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

// Runs on the loop's thread, which holds the lock during callbacks, so the waiter wakes only after
// the callback has finished. The 0 means that the loop does not wait for the waiter to take note.
void Signal(void *loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
}

struct SourceLookup
{
    pa_threaded_mainloop *loop = nullptr;
    bool found = false;
    std::string monitorName; // of a sink
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// Called with the sink's info if there is one, then with a null info at the end of the list or on
// an error. An unknown name therefore shows as found still being false once the operation is over.
// The name is copied because info lives only as long as the callback.
void OnSink(pa_context *, const pa_sink_info *info, int, void *data)
{
    auto *lookup = static_cast<SourceLookup *>(data);
    if (info) {
        lookup->found = true;
        lookup->monitorName = info->monitor_source_name ? info->monitor_source_name : "";
    }
    Signal(lookup->loop);
}

void OnSource(pa_context *, const pa_source_info *info, int, void *data)
{
    auto *lookup = static_cast<SourceLookup *>(data);
    if (info) {
        lookup->found = true;
        lookup->spec = info->sample_spec;
        lookup->map = info->channel_map;
    }
    Signal(lookup->loop);
}

struct CorkResult
{
    pa_threaded_mainloop *loop = nullptr;
    bool done = false;
    bool success = false;
};

} // namespace

EndpointFormat EndpointFormatFromPulse(const pa_sample_spec &spec)
{
    EndpointFormat format;
    format.rate = spec.rate;
    format.channels = spec.channels;
    switch (spec.format) {
    case PA_SAMPLE_FLOAT32NE:
        format.encoding = SampleEncoding::Float;
        format.bitsPerSample = 32;
        break;
    case PA_SAMPLE_S16NE:
        format.encoding = SampleEncoding::Integer;
        format.bitsPerSample = 16;
        break;
    case PA_SAMPLE_S32NE:
        format.encoding = SampleEncoding::Integer;
        format.bitsPerSample = 32;
        break;
    // Both are reported as 24 bits, although the second stores each sample in four bytes;
    // bitsPerSample alone does not give the frame size.
    case PA_SAMPLE_S24NE:
    case PA_SAMPLE_S24_32NE:
        format.encoding = SampleEncoding::Integer;
        format.bitsPerSample = 24;
        break;
    case PA_SAMPLE_U8:
        format.encoding = SampleEncoding::Integer;
        format.bitsPerSample = 8;
        break;
    default:
        format.encoding = SampleEncoding::Other;
        // The width is still filled in from the storage size, such as 8 for a-law, while the
        // encoding marks the data as unreadable.
        format.bitsPerSample = uint32_t(pa_sample_size_of_format(spec.format)) * 8;
        break;
    }
    return format;
}

PulseRecordStream::~PulseRecordStream()
{
    if (!m_loop)
        return;
    // Without a running loop thread, as after an open that failed early, there is nobody to lock
    // out.
    if (m_loopRunning)
        pa_threaded_mainloop_lock(m_loop);
    if (m_stream) {
        // The callbacks go first, so that disconnecting does not call back into an object being
        // destroyed.
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        if (m_peeked)
            pa_stream_drop(m_stream);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loopRunning) {
        // The lock must be released before the stop: stopping joins the loop's thread, which needs
        // the lock to finish. The loop itself is freed last because the context was built on its
        // API.
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
    }
    pa_threaded_mainloop_free(m_loop);
}

// The caller holds the lock, and done is evaluated under it. pa_threaded_mainloop_wait releases
// the lock while it sleeps, which is what lets the callbacks run and change the state that done
// looks at.
bool PulseRecordStream::waitLocked(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    struct Deadline
    {
        pa_threaded_mainloop *loop;
        bool passed = false;
    } deadline{m_loop};
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(ms) * PA_USEC_PER_MSEC);
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    pa_time_event *timer = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *data) {
            auto *d = static_cast<Deadline *>(data);
            d->passed = true;
            Signal(d->loop);
        },
        &deadline);
    if (!timer)
        return done();
    // A signal says only that something happened, perhaps something else, so both conditions are
    // tested again after each wake-up.
    while (!done() && !deadline.passed)
        pa_threaded_mainloop_wait(m_loop);
    // The timer points at deadline on this stack frame, so it must be freed before returning,
    // still under the lock.
    api->time_free(timer);
    return done();
}

Hresult PulseRecordStream::contextError() const
{
    const int error = pa_context_errno(m_context);
    // An error code of OK still becomes a failure, because callers come here only after something
    // went wrong.
    return error == PA_OK ? kFail : linux_status::FromPulseError(error);
}

Hresult PulseRecordStream::streamGone() const
{
    // The server ended (the context broke with it), or the stream's source went away.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        return kAudioServiceNotRunning;
    const Hresult hr = contextError();
    return hr == kAudioServiceNotRunning ? hr : kDeviceInvalidated;
}

// Consumes the caller's reference to the operation. Null means the request could not even be sent.
Hresult PulseRecordStream::finish(pa_operation *operation)
{
    if (!operation)
        return contextError();
    const bool done = waitLocked(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, m_timeoutMs);
    // Cancelling keeps a late reply from calling back with a pointer to the caller's locals
    // (lookup, result), which are gone after the return.
    if (!done)
        pa_operation_cancel(operation);
    const bool completed = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    if (!done)
        return kTimeout;
    return completed ? kOk : contextError();
}

// To be called once per object, since it always makes a new loop and context.
Hresult PulseRecordStream::open(const std::string &name, bool monitorOfSink)
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return kOutOfMemory;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "ZORVA recorder");
    if (!m_context)
        return kOutOfMemory;
    // Set before connecting, and the loop starts only after that, so no state change goes
    // unsignalled and no lock is needed yet.
    pa_context_set_state_callback(
        m_context, [](pa_context *, void *loop) { Signal(loop); }, m_loop);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return contextError();
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return kFail;
    m_loopRunning = true;

    LoopLock lock(m_loop);
    const bool settled = waitLocked(
        [this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            // A context that failed or was terminated ends the wait too, instead of using up the
            // whole time limit.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        m_timeoutMs);
    if (!settled)
        return kTimeout;
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return contextError();

    SourceLookup lookup;
    lookup.loop = m_loop;
    m_sourceName = name;
    if (monitorOfSink) {
        Hresult hr = finish(pa_context_get_sink_info_by_name(m_context, name.c_str(), &OnSink, &lookup));
        if (Failed(hr))
            return hr;
        if (!lookup.found || lookup.monitorName.empty())
            return kNotFound;
        m_sourceName = lookup.monitorName;
        // Cleared so that the sink's success cannot pass for the source's in the second lookup.
        lookup.found = false;
    }
    const Hresult hr =
        finish(pa_context_get_source_info_by_name(m_context, m_sourceName.c_str(), &OnSource, &lookup));
    if (Failed(hr))
        return hr;
    if (!lookup.found)
        return kNotFound;
    m_sourceSpec = lookup.spec;
    m_sourceMap = lookup.map;
    return kOk;
}

Hresult PulseRecordStream::connect(const pa_sample_spec &spec, size_t maxBytes, size_t fragmentBytes,
                                   bool corked)
{
    // One stream per object: after a failed connect m_stream may be set already, and another
    // attempt is refused.
    if (!m_context || m_stream)
        return kInvalidRequest;
    LoopLock lock(m_loop);
    // The source's own channel order, so that its first two channels are the ones read as left and
    // right; the server then converts only what the requested sample format asks for.
    const pa_channel_map *map = m_sourceMap.channels == spec.channels ? &m_sourceMap : nullptr;
    m_stream = pa_stream_new(m_context, "ZORVA recording", &spec, map);
    if (!m_stream)
        return contextError();
    pa_stream_set_state_callback(
        m_stream, [](pa_stream *, void *loop) { Signal(loop); }, m_loop);
    pa_stream_set_read_callback(
        m_stream, [](pa_stream *, size_t, void *loop) { Signal(loop); }, m_loop);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(maxBytes);
    attr.fragsize = uint32_t(fragmentBytes);
    // These three concern playback only; -1 leaves them to the server.
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (corked ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_record(m_stream, m_sourceName.c_str(), &attr, flags) < 0)
        return contextError();
    return kOk;
}

Hresult PulseRecordStream::waitReady()
{
    if (!m_stream)
        return kInvalidRequest;
    LoopLock lock(m_loop);
    const bool settled = waitLocked(
        [this] {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        m_timeoutMs);
    if (!settled)
        return kTimeout;
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return contextError();
    const pa_sample_spec *spec = pa_stream_get_sample_spec(m_stream);
    if (!spec)
        return kFail;
    // Copied under the lock, so that streamSpec() can be read later without it.
    m_streamSpec = *spec;
    return kOk;
}

Hresult PulseRecordStream::setCorked(bool corked)
{
    if (!m_stream)
        return kInvalidRequest;
    LoopLock lock(m_loop);
    CorkResult result;
    result.loop = m_loop;
    const Hresult hr = finish(pa_stream_cork(
        m_stream, corked ? 1 : 0,
        [](pa_stream *, int success, void *data) {
            auto *r = static_cast<CorkResult *>(data);
            r->done = true;
            r->success = success != 0;
            Signal(r->loop);
        },
        &result));
    if (Failed(hr))
        return hr;
    // The operation can complete although the server refused the request, hence the separate
    // success flag.
    return result.success ? kOk : contextError();
}

Hresult PulseRecordStream::peek(const uint8_t **data, size_t *bytes)
{
    if (!m_stream)
        return kInvalidRequest;
    // Until drop, repeated calls return the same fragment and do not ask the stream again.
    if (!m_peeked) {
        LoopLock lock(m_loop);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return streamGone();
        const size_t readable = pa_stream_readable_size(m_stream);
        if (readable == size_t(-1))
            return contextError();
        if (readable == 0) {
            *data = nullptr;
            *bytes = 0;
            return kOk;
        }
        const void *fragment = nullptr;
        size_t length = 0;
        if (pa_stream_peek(m_stream, &fragment, &length) < 0)
            return contextError();
        if (length == 0) { // nothing after all (no drop is owed for an empty buffer)
            *data = nullptr;
            *bytes = 0;
            return kOk;
        }
        // Set for a hole as well: its data is null but its length is not 0, and it has to be
        // dropped like any other fragment.
        m_peeked = true;
        m_peekData = fragment;
        m_peekBytes = length;
    }
    // The fragment stays valid until it is dropped, without the lock.
    *data = static_cast<const uint8_t *>(m_peekData);
    *bytes = m_peekBytes;
    return kOk;
}

void PulseRecordStream::drop()
{
    if (!m_peeked)
        return;
    LoopLock lock(m_loop);
    pa_stream_drop(m_stream);
    m_peeked = false;
    m_peekData = nullptr;
    m_peekBytes = 0;
}

Hresult PulseRecordStream::waitReadable(int ms)
{
    if (!m_stream)
        return kInvalidRequest;
    if (m_peeked)
        return kOk;
    LoopLock lock(m_loop);
    waitLocked(
        [this] {
            // A failed stream ends the wait as well; the error comes from the peek that follows,
            // not from here.
            return pa_stream_get_state(m_stream) != PA_STREAM_READY || pa_stream_readable_size(m_stream) != 0;
        },
        ms);
    return kOk;
}

} // namespace zorva::recorder::linux_backend
