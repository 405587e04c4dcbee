/*
 * Asks the PulseAudio server for its default source or sink and turns the answer into an endpoint.
 * Each lookup opens its own connection and puts two questions in turn: the default's name, then
 * the details of the device with that name. The library's main loop is driven by hand on the
 * calling thread, so the callbacks run inside connect and wait and can fill a Lookup on the
 * caller's stack without a lock.
 */
#include "audio_device_directory_pulse.h"

#include "pulse_log.h"
#include "status_linux.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/timeval.h>

#include <functional>
#include <string>

namespace zorva::recorder::linux_backend {

namespace {

constexpr const char *kStandInSinkName = "auto_null";

// Carries answers from the callbacks to findDefault. The monitor flag has two meanings in turn:
// for the server question it selects the default sink over the default source, and after OnSource
// it says that the source found is a sink's monitor.
struct Lookup
{
    bool timedOut = false;
    bool answered = false;
    std::string defaultName;
    bool found = false;
    std::string description;
    bool monitor = false;
};

// One connection to the server, closed on every path by the destructor.
class PulseConnection
{
public:
    // Failures are not reported here; connect checks all three pointers before it uses them.
    explicit PulseConnection(int timeoutMs)
    {
        m_loop = pa_mainloop_new();
        if (!m_loop)
            return;
        pa_mainloop_api *api = pa_mainloop_get_api(m_loop);
        timeval deadline;
        // An absolute deadline that is not renewed, so connecting and both questions share it:
        // 2000 ms becomes 2,000,000 microseconds from now.
        pa_timeval_add(pa_gettimeofday(&deadline), pa_usec_t(timeoutMs) * 1000);
        // The timer holds the address of m_timedOut, so a connection must not be copied or moved.
        m_timer = api->time_new(
            api, &deadline,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *flag) {
                *static_cast<bool *>(flag) = true;
            },
            &m_timedOut);
        m_context = pa_context_new(api, "ZORVA recorder probe");
    }
    ~PulseConnection()
    {
        // The context and the timer live on the loop, so the loop is freed last. The pointers are
        // tested because construction may have stopped part way.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_timer)
            pa_mainloop_get_api(m_loop)->time_free(m_timer);
        if (m_loop)
            pa_mainloop_free(m_loop);
    }

    // Connects and waits until the context is ready.
    Hresult connect()
    {
        if (!m_loop || !m_timer || !m_context)
            return kOutOfMemory;
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return linux_status::FromPulseError(pa_context_errno(m_context));
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            // Tested before the timeout, so a context that becomes ready in the same turn as the
            // timer still counts as connected.
            if (state == PA_CONTEXT_READY)
                return kOk;
            if (!PA_CONTEXT_IS_GOOD(state))
                return linux_status::FromPulseError(pa_context_errno(m_context));
            if (m_timedOut)
                return kTimeout;
            // Blocks until something happens. The timer is an event too, so a silent server cannot
            // hold this call past the deadline.
            if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0)
                return kFail;
        }
    }

    // Runs operation until it is done.
    Hresult wait(pa_operation *operation)
    {
        // Null means the request was not made; the context holds the reason. Otherwise this method
        // takes over the caller's reference and releases it below.
        if (!operation)
            return linux_status::FromPulseError(pa_context_errno(m_context));
        Hresult hr = kOk;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (m_timedOut) {
                hr = kTimeout;
                break;
            }
            if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0) {
                hr = kFail;
                break;
            }
        }
        // An operation also stops running when it is cancelled, for example because the connection
        // was lost, so only DONE is success.
        if (Succeeded(hr) && pa_operation_get_state(operation) != PA_OPERATION_DONE)
            hr = linux_status::FromPulseError(pa_context_errno(m_context));
        // After a timeout the question may still be pending; cancelling it keeps its callback from
        // writing to the Lookup later.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return hr;
    }

    pa_context *context() const { return m_context; }
    int lastError() const { return pa_context_errno(m_context); }

private:
    pa_mainloop *m_loop = nullptr;
    pa_time_event *m_timer = nullptr;
    pa_context *m_context = nullptr;
    bool m_timedOut = false;
};

void OnServerInfo(pa_context *, const pa_server_info *info, void *data)
{
    auto *lookup = static_cast<Lookup *>(data);
    // Set before info is looked at: a null info counts as an answer with an empty name, which
    // findDefault reports as kNotFound.
    lookup->answered = true;
    if (info)
        lookup->defaultName = lookup->monitor ? (info->default_sink_name ? info->default_sink_name : "")
                                              : (info->default_source_name ? info->default_source_name : "");
}

void OnSource(pa_context *, const pa_source_info *info, int eol, void *data)
{
    auto *lookup = static_cast<Lookup *>(data);
    // The end of the list, or an error, arrives as a call with eol set and no device; it must not
    // disturb what an earlier call stored.
    if (eol || !info)
        return;
    lookup->found = true;
    lookup->description = info->description ? info->description : "";
    lookup->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
}

void OnSink(pa_context *, const pa_sink_info *info, int eol, void *data)
{
    auto *lookup = static_cast<Lookup *>(data);
    if (eol || !info)
        return;
    lookup->found = true;
    lookup->description = info->description ? info->description : "";
}

} // namespace

Hresult PulseAudioDeviceDirectory::findDefault(AudioFlow flow, AudioEndpoint *endpoint)
{
    const bool capture = flow == AudioFlow::Capture;
    PulseConnection connection(m_timeoutMs);
    Hresult hr = connection.connect();
    if (Failed(hr)) {
        qCInfo(lcPulse, "no audio server: %s", HresultText(hr).c_str());
        return hr;
    }
    Lookup lookup;
    lookup.monitor = !capture; // for OnServerInfo: which default to read
    hr = connection.wait(pa_context_get_server_info(connection.context(), &OnServerInfo, &lookup));
    if (Failed(hr))
        return hr;
    if (!lookup.answered)
        return kFail;
    if (lookup.defaultName.empty())
        return kNotFound;

    const std::string name = lookup.defaultName;
    // Was true for a render lookup; cleared so that from here only OnSource can set it.
    lookup.monitor = false;
    hr = connection.wait(
        capture ? pa_context_get_source_info_by_name(connection.context(), name.c_str(), &OnSource, &lookup)
                : pa_context_get_sink_info_by_name(connection.context(), name.c_str(), &OnSink, &lookup));
    // A default that names no device (it went away between the two questions) is no device.
    if (Failed(hr) && connection.lastError() == PA_ERR_NOENTITY)
        return kNotFound;
    if (Failed(hr))
        return hr;
    if (!lookup.found || (capture && lookup.monitor))
        return kNotFound;
    // "Dummy Output", the stand-in sink PulseAudio makes when there is no playback device, plays
    // nothing anyone hears: no playback device, as a monitor is no microphone.
    if (!capture && name == kStandInSinkName)
        return kNotFound;
    // Written only on success, so a failed lookup leaves the caller's endpoint unchanged.
    endpoint->id = name;
    endpoint->name = lookup.description;
    qCInfo(lcPulse, "default %s: %s (%s)", capture ? "source" : "sink", name.c_str(),
           lookup.description.c_str());
    return kOk;
}

} // namespace zorva::recorder::linux_backend
