#include "screen_source_portal.h"

#include "cursor_overlay.h"
#include "stream_cursor.h"
#include "wayland_outputs.h"

#include "runner/recorder/lent_buffers.h"
#include "runner/recorder/recorder_log.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace zorva::recorder::linux_backend {

namespace {

// How long the start waits for the stream's first frame once it knows its size.
constexpr int kFirstFrameWaitMs = 1'000;

// The screen went away (the grabber's kScreenLost).
constexpr Hresult kStreamEnded = kScreenLost;

void InitPipeWireOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

int32_t EvenDown(int32_t side)
{
    return side > 0 ? (side & ~int32_t(1)) : 0;
}

// The frames handed out: copies of the stream's buffers in the recording's size, each lent to the
// writer with a hold. The stream's own buffers go back to the compositor at once (they may be taken
// away whenever the stream renegotiates), so each delivered frame is copied once; a frame that is
// grabbed again (the screen did not change) is lent again without a copy.
struct FramePool
{
    struct Slot
    {
        std::vector<uint8_t> pixels;
        int holds = 0;
    };
    std::mutex mutex;
    std::vector<Slot> entries;
    int current = -1; // the newest complete frame
};

class PipeWireGrabber final : public FrameGrabber
{
public:
    PipeWireGrabber(std::unique_ptr<PortalSession> session, const PortalStream &stream)
        : m_session(std::move(session)), m_node(stream.node),
          m_cursorMetadata(stream.cursorMode == kCursorMetadata)
    {}

    ~PipeWireGrabber() override
    {
        if (m_loop) {
            pw_thread_loop_lock(m_loop);
            if (m_stream) {
                spa_hook_remove(&m_streamListener);
                pw_stream_disconnect(m_stream);
                pw_stream_destroy(m_stream);
            }
            if (m_registry) {
                spa_hook_remove(&m_registryListener);
                pw_proxy_destroy(reinterpret_cast<pw_proxy *>(m_registry));
            }
            if (m_core) {
                spa_hook_remove(&m_coreListener);
                pw_core_disconnect(m_core);
            }
            pw_thread_loop_unlock(m_loop);
            pw_thread_loop_stop(m_loop);
        }
        if (m_context)
            pw_context_destroy(m_context);
        if (m_loop)
            pw_thread_loop_destroy(m_loop);
        // The session last: closing it ends the screen cast on the desktop's side.
        m_session.reset();
    }

    // Connects to the stream and waits for its format and first frame.
    Hresult connect(int fd, int timeoutMs, std::string *why);

    PixelFormat pixelFormat() const override { return PixelFormat::Bgrx32; }
    ScreenRect frameSize() const override { return {0, 0, m_width, m_height}; }
    std::string lostReason() const override { return m_lostReason; }
    Hresult grab(FrameView *frame) override;

private:
    static void onStateChanged(void *data, pw_stream_state old, pw_stream_state state, const char *error);
    static void onParamChanged(void *data, uint32_t id, const spa_pod *param);
    static void onProcess(void *data);
    static void onCoreError(void *data, uint32_t id, int seq, int res, const char *message);
    static void onGlobalRemove(void *data, uint32_t id);

    void markLost(const std::string &why); // loop thread, under the loop's lock
    // Loop thread: the picture of buffer (null: none came, the cursor moved) into a free copy, with the
    // cursor drawn in when it comes as metadata.
    void copyFrame(const spa_buffer *buffer);
    bool readCursor(const spa_buffer *buffer); // loop thread; true when the cursor changed
    void publish(int slot);                    // loop thread: the copy becomes the newest frame

    std::unique_ptr<PortalSession> m_session;
    uint32_t m_node = 0;
    bool m_cursorMetadata = false;
    // The cursor as metadata (loop thread): where, its image as premultiplied ARGB, and the last
    // picture without it, to draw it again when only the cursor moved.
    StreamCursor m_cursor;
    std::vector<uint8_t> m_clean;
    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    pw_stream *m_stream = nullptr;
    spa_hook m_streamListener{};
    spa_hook m_coreListener{};
    pw_registry *m_registry = nullptr;
    spa_hook m_registryListener{};

    // Under the loop's lock.
    int32_t m_streamWidth = 0;
    int32_t m_streamHeight = 0;
    bool m_streaming = false;
    bool m_lost = false;
    std::string m_lostWhy;
    int64_t m_framesCopied = 0;

    // The recording's size: the stream's first size, rounded down to even; fixed once set (on the
    // loop thread, before the first frame, which the start waits for).
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::shared_ptr<FramePool> m_pool = std::make_shared<FramePool>();

    std::string m_lostReason; // screen thread
};

void PipeWireGrabber::markLost(const std::string &why)
{
    if (!m_lost) {
        m_lost = true;
        m_lostWhy = why;
        qCWarning(lcRecorder, "screen cast: %s", why.c_str());
    }
    pw_thread_loop_signal(m_loop, false);
}

void PipeWireGrabber::onStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error)
{
    auto *self = static_cast<PipeWireGrabber *>(data);
    qCInfo(lcRecorder, "screen cast stream: %s%s%s", pw_stream_state_as_string(state), error ? ": " : "",
           error ? error : "");
    if (state == PW_STREAM_STATE_STREAMING)
        self->m_streaming = true;
    if (state == PW_STREAM_STATE_ERROR)
        self->markLost(std::string("the stream failed (") + (error ? error : "no reason") + ")");
    else if (state == PW_STREAM_STATE_UNCONNECTED)
        self->markLost("the stream was disconnected");
    pw_thread_loop_signal(self->m_loop, false);
}

void PipeWireGrabber::onParamChanged(void *data, uint32_t id, const spa_pod *param)
{
    auto *self = static_cast<PipeWireGrabber *>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0)
        return;
    if (info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA) {
        self->markLost("the stream offers no BGRx or BGRA frames");
        return;
    }
    self->m_streamWidth = int32_t(info.size.width);
    self->m_streamHeight = int32_t(info.size.height);
    if (self->m_width == 0) {
        self->m_width = EvenDown(self->m_streamWidth);
        self->m_height = EvenDown(self->m_streamHeight);
    }
    qCInfo(lcRecorder, "screen cast stream: %ux%u %s, recorded as %dx%d", info.size.width, info.size.height,
           info.format == SPA_VIDEO_FORMAT_BGRA ? "BGRA" : "BGRx", self->m_width, self->m_height);

    // Buffers in memory this process can map (shared memory or a memfd), never DMA-BUF.
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod *params[3];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    uint32_t count = 2;
    if (self->m_cursorMetadata) {
        // The cursor beside the picture: its position, and its image when it changes (up to 256 x 256).
        const auto metaSize = [](int side) {
            return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + size_t(side) * size_t(side) * 4);
        };
        params[count++] = static_cast<const spa_pod *>(
            spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                                       SPA_POD_CHOICE_RANGE_Int(metaSize(64), metaSize(1), metaSize(256))));
    }
    pw_stream_update_params(self->m_stream, params, count);
    pw_thread_loop_signal(self->m_loop, false);
}

bool HasPicture(const spa_buffer *buffer)
{
    const spa_data &data = buffer->datas[0];
    if (!data.data || !data.chunk || data.chunk->size == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return false; // a cursor move, a skipped frame
    const auto *header = static_cast<const spa_meta_header *>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    return !header || !(header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
}

bool PipeWireGrabber::readCursor(const spa_buffer *buffer)
{
    const spa_meta *meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
    return meta &&
           UpdateStreamCursor(static_cast<const spa_meta_cursor *>(meta->data), meta->size, &m_cursor);
}

void PipeWireGrabber::copyFrame(const spa_buffer *buffer)
{
    if (m_width <= 0 || (!buffer && m_clean.empty()))
        return;

    FramePool &pool = *m_pool;
    const size_t row = size_t(m_width) * 4;
    int slot = -1;
    {
        std::lock_guard lock(pool.mutex);
        if (pool.entries.empty())
            pool.entries.resize(kLentFrameBuffers + 1);
        for (size_t i = 0; i < pool.entries.size(); ++i) {
            if (int(i) != pool.current && pool.entries[i].holds == 0) {
                slot = int(i);
                break;
            }
        }
    }
    if (slot < 0)
        return; // every copy is still in the writer: this frame is skipped, the newest one stays
    std::vector<uint8_t> &pixels = pool.entries[size_t(slot)].pixels;
    pixels.resize(row * size_t(m_height)); // zero the first time: black where a smaller stream leaves room
    if (!buffer) {
        std::memcpy(pixels.data(), m_clean.data(), pixels.size());
        publish(slot);
        return;
    }
    const spa_data &data = buffer->datas[0];
    const int32_t sourceWidth = m_streamWidth, sourceHeight = m_streamHeight;
    const ptrdiff_t sourceStride = data.chunk->stride > 0 ? data.chunk->stride : ptrdiff_t(sourceWidth) * 4;
    const uint8_t *source = static_cast<const uint8_t *>(data.data) + data.chunk->offset;
    const size_t available = data.maxsize > data.chunk->offset ? data.maxsize - data.chunk->offset : 0;
    // Top-down rows; a stream that changed size is fitted at the top-left (cut, or black beside it).
    const int32_t rows = std::min(m_height, sourceHeight);
    const size_t bytes = size_t(std::min(m_width, sourceWidth)) * 4;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t *to = pixels.data() + size_t(y) * row;
        const size_t at = size_t(y) * size_t(sourceStride);
        if (at + bytes > available)
            break;
        std::memcpy(to, source + at, bytes);
        if (bytes < row)
            std::memset(to + bytes, 0, row - bytes);
    }
    if (rows < m_height)
        std::memset(pixels.data() + size_t(rows) * row, 0, size_t(m_height - rows) * row);
    if (m_cursorMetadata)
        m_clean = pixels;
    publish(slot);
}

void PipeWireGrabber::publish(int slot)
{
    FramePool &pool = *m_pool;
    std::vector<uint8_t> &pixels = pool.entries[size_t(slot)].pixels;
    if (m_cursorMetadata && m_cursor.visible && !m_cursor.argb.empty())
        DrawCursor(PixelFormat::Bgrx32, pixels.data(), ptrdiff_t(m_width) * 4, m_width, m_height,
                   {m_cursor.x - m_cursor.hotX, m_cursor.y - m_cursor.hotY, m_cursor.width, m_cursor.height,
                    m_cursor.argb.data()});
    {
        std::lock_guard lock(pool.mutex);
        pool.current = slot;
    }
    if (m_framesCopied++ == 0)
        pw_thread_loop_signal(m_loop, false);
}

void PipeWireGrabber::onProcess(void *data)
{
    auto *self = static_cast<PipeWireGrabber *>(data);
    // Only the newest picture matters (older ones go back at once); the cursor's metadata is read
    // from every buffer, in order.
    pw_buffer *picture = nullptr;
    bool cursorMoved = false;
    while (pw_buffer *next = pw_stream_dequeue_buffer(self->m_stream)) {
        if (self->m_cursorMetadata)
            cursorMoved = self->readCursor(next->buffer) || cursorMoved;
        if (!HasPicture(next->buffer)) {
            pw_stream_queue_buffer(self->m_stream, next);
            continue;
        }
        if (picture)
            pw_stream_queue_buffer(self->m_stream, picture);
        picture = next;
    }
    if (picture) {
        self->copyFrame(picture->buffer);
        pw_stream_queue_buffer(self->m_stream, picture);
    } else if (cursorMoved) {
        self->copyFrame(nullptr); // the last picture again, the cursor where it is now
    }
}

void PipeWireGrabber::onCoreError(void *data, uint32_t id, int, int res, const char *message)
{
    auto *self = static_cast<PipeWireGrabber *>(data);
    if (id == PW_ID_CORE && res == -EPIPE)
        self->markLost("the connection to PipeWire was closed");
    else if (id == PW_ID_CORE)
        qCWarning(lcRecorder, "screen cast: PipeWire error %d (%s)", res, message ? message : "");
}

void PipeWireGrabber::onGlobalRemove(void *data, uint32_t id)
{
    // The shared screen's node went away: the desktop ended the screen cast (the stream itself only
    // pauses, waiting for another node).
    auto *self = static_cast<PipeWireGrabber *>(data);
    if (id == self->m_node)
        self->markLost("the desktop removed the shared screen");
}

Hresult PipeWireGrabber::connect(int fd, int timeoutMs, std::string *why)
{
    InitPipeWireOnce();
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &PipeWireGrabber::onStateChanged;
        e.param_changed = &PipeWireGrabber::onParamChanged;
        e.process = &PipeWireGrabber::onProcess;
        return e;
    }();
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = &PipeWireGrabber::onCoreError;
        return e;
    }();
    const auto failed = [&](Hresult hr, const char *what) {
        qCWarning(lcRecorder, "screen cast: %s", what);
        *why = std::string("the screen shared by the desktop could not be read (") + what + ").";
        return hr;
    };

    m_loop = pw_thread_loop_new("zorva-screencast", nullptr);
    if (!m_loop)
        return failed(kOutOfMemory, "no PipeWire loop");
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
    if (!m_context)
        return failed(kOutOfMemory, "no PipeWire context");
    if (pw_thread_loop_start(m_loop) < 0)
        return failed(kFail, "the PipeWire loop did not start");

    // The core owns the descriptor it is given; the session keeps its own.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    pw_thread_loop_lock(m_loop);
    m_core = own >= 0 ? pw_context_connect_fd(m_context, own, nullptr, 0) : nullptr;
    if (!m_core) {
        pw_thread_loop_unlock(m_loop);
        return failed(kDeviceNotConnected, "no connection to PipeWire");
    }
    pw_core_add_listener(m_core, &m_coreListener, &coreEvents, this);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = &PipeWireGrabber::onGlobalRemove;
        return e;
    }();
    m_registry = pw_core_get_registry(m_core, PW_VERSION_REGISTRY, 0);
    if (m_registry)
        pw_registry_add_listener(m_registry, &m_registryListener, &registryEvents, this);
    m_stream = pw_stream_new(m_core, "zorva screen",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!m_stream) {
        pw_thread_loop_unlock(m_loop);
        return failed(kOutOfMemory, "no PipeWire stream");
    }
    pw_stream_add_listener(m_stream, &m_streamListener, &streamEvents, this);

    // BGRx or BGRA, any size; frames when the screen changes, at most about 15 a second asked for.
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction variable{0, 1}, rate{15, 1}, minRate{0, 1}, maxRate{1000, 1};
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable), SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    const int r = pw_stream_connect(m_stream, PW_DIRECTION_INPUT, m_node,
                                    pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                    params, 1);
    if (r < 0) {
        pw_thread_loop_unlock(m_loop);
        return failed(kDeviceNotConnected, "the stream did not connect");
    }

    // Wait for the stream's format (its size), then a little for the first frame: a compositor that
    // sends frames only when the screen changes may send none while it stands still, and the
    // recording takes the first one when it comes.
    timespec deadline{};
    pw_thread_loop_get_time(m_loop, &deadline, int64_t(timeoutMs) * SPA_NSEC_PER_MSEC);
    while (m_width == 0 && !m_lost) {
        if (pw_thread_loop_timed_wait_full(m_loop, &deadline) != 0)
            break;
    }
    pw_thread_loop_get_time(m_loop, &deadline, int64_t(kFirstFrameWaitMs) * SPA_NSEC_PER_MSEC);
    while (m_width > 0 && m_framesCopied == 0 && !m_lost) {
        if (pw_thread_loop_timed_wait_full(m_loop, &deadline) != 0)
            break;
    }
    const bool lost = m_lost;
    const bool sized = m_width > 0 && m_height > 0;
    const int64_t frames = m_framesCopied;
    const std::string lostWhy = m_lostWhy;
    pw_thread_loop_unlock(m_loop);
    if (lost)
        return failed(kStreamEnded, lostWhy.c_str());
    if (!sized)
        return failed(kTimeout, "the stream gave no format in time");
    if (frames == 0)
        qCInfo(lcRecorder, "screen cast: no frame yet (a still screen); the recording starts with the first");
    return kOk;
}

Hresult PipeWireGrabber::grab(FrameView *frame)
{
    pw_thread_loop_lock(m_loop);
    const bool lost = m_lost;
    const std::string lostWhy = m_lostWhy;
    pw_thread_loop_unlock(m_loop);
    // The desktop may close the session (the user stopped sharing) before the stream notices.
    const bool closed = !lost && m_session->closedByDesktop();
    if (lost || closed) {
        qCWarning(lcRecorder, "screen cast ended: %s",
                  closed ? "the desktop closed the session" : lostWhy.c_str());
        m_lostReason = StreamEndedSentence();
        return kScreenLost;
    }

    FramePool &pool = *m_pool;
    std::lock_guard lock(pool.mutex);
    if (pool.current < 0)
        return kNotAccepting; // no picture yet
    const int index = pool.current;
    FramePool::Slot &slot = pool.entries[size_t(index)];
    ++slot.holds;
    const ptrdiff_t row = ptrdiff_t(m_width) * 4;
    frame->bottomRow = slot.pixels.data() + row * (m_height - 1);
    frame->stride = -row;
    // The pool lives as long as any hold, so a hold may be let go after the grabber is gone.
    frame->hold = std::shared_ptr<const void>(&slot, [pool = m_pool, index](const void *) {
        std::lock_guard released(pool->mutex);
        --pool->entries[size_t(index)].holds;
    });
    return kOk;
}

} // namespace

std::string StreamEndedSentence()
{
    return "screen sharing ended by the desktop hr=0x8007048f";
}

PrimaryScreen PortalScreenSource::primaryScreen()
{
    PrimaryScreen screen;
    const std::vector<ScreenRect> outputs = WaylandOutputs();
    if (!outputs.empty())
        screen.rect = outputs.front();
    else if (m_options.fallbackSize)
        screen.rect = m_options.fallbackSize();
    // The probe only asks whether the portal is there: a short limit (it may be started on this call).
    PortalOptions quick = m_options.portal;
    quick.requestTimeoutMs = std::min(quick.requestTimeoutMs, 5'000);
    const ScreenCastOffer offer = ReadScreenCastOffer(quick);
    if (Failed(offer.status))
        screen.refusal = PortalFailureSentence(PortalFailure::NoPortal);
    else if (!(offer.sourceTypes & kSourceMonitor))
        screen.refusal = PortalFailureSentence(PortalFailure::NoMonitors);
    qCInfo(lcRecorder,
           "screen: portal (ScreenCast version %u, cursor modes %u); %zu Wayland output(s), %dx%d%s",
           offer.version, offer.cursorModes, outputs.size(), screen.rect.width, screen.rect.height,
           screen.refusal.empty() ? "" : "; refused");
    return screen;
}

std::unique_ptr<FrameGrabber> PortalScreenSource::openGrabber(const ScreenRect &, Hresult *status,
                                                              std::string *why)
{
    const RestoreTokenStore tokens(m_options.tokenPath);
    const std::string token = tokens.load();
    auto session = std::make_unique<PortalSession>(m_options.portal);
    PortalStream stream;
    Hresult hr = session->open(token, &stream);
    if (Failed(hr)) {
        *status = hr;
        if (why)
            *why = PortalFailureSentence(session->failure());
        return nullptr;
    }
    // The token is used up; the new one stands for the same choice next time.
    if (!stream.restoreToken.empty()) {
        if (const Hresult saved = tokens.save(stream.restoreToken); Failed(saved))
            qCWarning(lcRecorder, "portal: the restore token could not be kept in %s (%s)",
                      tokens.path().c_str(), HresultText(saved).c_str());
    } else if (!token.empty()) {
        tokens.forget();
    }

    auto grabber = std::make_unique<PipeWireGrabber>(std::move(session), stream);
    std::string sentence;
    hr = grabber->connect(stream.pipewireFd, m_options.formatTimeoutMs, &sentence);
    if (Failed(hr)) {
        *status = hr;
        if (why)
            *why = sentence;
        return nullptr;
    }
    *status = kOk;
    return grabber;
}

} // namespace zorva::recorder::linux_backend
