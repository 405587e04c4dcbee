#include "endpoint_capture_pulse.h"

#include "pulse_log.h"
#include "pulse_record_stream.h"

#include "runner/recorder/clock.h"

#include <pulse/sample.h>
#include <pulse/timeval.h>

#include <algorithm>

namespace zorva::recorder::linux_backend {

namespace {

// What the server keeps for us at most. Some sources post audio ahead in blocks far longer than the
// endpoint buffer asked for (a null sink's monitor at its start, generated sources: seconds at a
// time), and the server drops what does not fit; two seconds is what the ring keeps anyway.
constexpr pa_usec_t kServerBufferUsec = 2 * PA_USEC_PER_SEC;

class PulseEndpointClient final : public EndpointCaptureClient
{
public:
    explicit PulseEndpointClient(int timeoutMs) : m_stream(timeoutMs) {}

    Hresult open(const AudioEndpoint &endpoint, CaptureMode mode)
    {
        const Hresult hr = m_stream.open(endpoint.id, mode == CaptureMode::Loopback);
        if (Succeeded(hr))
            qCInfo(lcPulse, "capture of %s: %s %u Hz %u channel(s)", m_stream.sourceName().c_str(),
                   pa_sample_format_to_string(m_stream.sourceSpec().format), m_stream.sourceSpec().rate,
                   unsigned(m_stream.sourceSpec().channels));
        return hr;
    }

    Hresult mixFormat(EndpointFormat *format) override
    {
        *format = EndpointFormatFromPulse(m_stream.sourceSpec());
        return kOk;
    }
    Hresult initialize(const EndpointFormat &, int64_t bufferHns) override
    {
        const pa_sample_spec &spec = m_stream.sourceSpec();
        m_frameBytes = pa_frame_size(&spec);
        const pa_usec_t buffer = std::max(pa_usec_t(bufferHns / 10), kServerBufferUsec);
        return m_stream.connect(spec, pa_usec_to_bytes(buffer, &spec),
                                pa_usec_to_bytes(kPulseFragmentUsec, &spec), true);
    }
    Hresult openCaptureService() override { return m_stream.waitReady(); }
    Hresult start() override { return m_stream.setCorked(false); }
    void stop() override { m_stream.setCorked(true); }

    Hresult nextPacketSize(uint32_t *frames) override
    {
        for (;;) {
            const uint8_t *data = nullptr;
            size_t bytes = 0;
            const Hresult hr = m_stream.peek(&data, &bytes);
            if (Failed(hr))
                return hr;
            *frames = m_frameBytes ? uint32_t(bytes / m_frameBytes) : 0;
            if (bytes == 0 || *frames > 0)
                return kOk;
            m_stream.drop(); // less than a frame: the server never sends one; not worth a stall
        }
    }
    Hresult getBuffer(CapturePacket *packet) override
    {
        const uint8_t *data = nullptr;
        size_t bytes = 0;
        const Hresult hr = m_stream.peek(&data, &bytes);
        if (Failed(hr))
            return hr;
        if (bytes < m_frameBytes)
            return kInvalidRequest;
        *packet = {data, uint32_t(bytes / m_frameBytes), data == nullptr};
        return kOk;
    }
    Hresult releaseBuffer(uint32_t) override
    {
        m_stream.drop();
        return kOk;
    }

private:
    PulseRecordStream m_stream;
    size_t m_frameBytes = 0;
};

} // namespace

Hresult PulseEndpointCaptureFactory::activate(const AudioEndpoint &endpoint, CaptureMode mode,
                                              std::unique_ptr<EndpointCaptureClient> *client)
{
    auto made = std::make_unique<PulseEndpointClient>(m_timeoutMs);
    const Hresult hr = made->open(endpoint, mode);
    if (Failed(hr)) {
        qCWarning(lcPulse, "cannot open %s%s for capture (%s)", endpoint.id.c_str(),
                  mode == CaptureMode::Loopback ? " (monitor)" : "", HresultText(hr).c_str());
        return hr;
    }
    *client = std::move(made);
    return kOk;
}

} // namespace zorva::recorder::linux_backend
