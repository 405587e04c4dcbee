#include "screen_source_x11.h"

#include "cursor_overlay.h"
#include "status_linux.h"

#include "runner/recorder/lent_buffers.h"

#include <QLoggingCategory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace zorva::recorder::linux_backend {

namespace {

Q_LOGGING_CATEGORY(lcX11, "zorva.recorder.x11", QtWarningMsg)

// X errors arrive asynchronously through one process-wide handler, whose default ends the process;
// so does the handler of a broken connection (the server ended), from whichever thread noticed it.
// The grabbers and the probe register their connections here: protocol errors on them are kept for
// the grabber to read, and a broken connection only marks them lost (calls on it then fail at once);
// errors on any other connection go on to the handlers that were installed before.
class XErrorTrap
{
public:
    static void watch(Display *display)
    {
        std::call_once(s_installed, [] {
            s_previous = XSetErrorHandler(&XErrorTrap::handle);
            s_previousIo = XSetIOErrorHandler(&XErrorTrap::handleIo);
        });
        // Past the IO handler, Xlib calls the connection's exit handler, whose default ends the
        // process: this one returns, and the connection stays broken.
        XSetIOErrorExitHandler(
            display, [](Display *, void *) {}, nullptr);
        std::lock_guard lock(s_mutex);
        s_watched.push_back({display, Success, false});
    }
    static void unwatch(Display *display)
    {
        std::lock_guard lock(s_mutex);
        std::erase_if(s_watched, [display](const Entry &e) { return e.display == display; });
    }
    // The first error on display since the last take, or Success.
    static int take(Display *display)
    {
        std::lock_guard lock(s_mutex);
        for (Entry &e : s_watched)
            if (e.display == display)
                return std::exchange(e.error, Success);
        return Success;
    }
    // Whether the connection broke.
    static bool lost(Display *display)
    {
        std::lock_guard lock(s_mutex);
        for (const Entry &e : s_watched)
            if (e.display == display)
                return e.lost;
        return false;
    }

private:
    struct Entry
    {
        Display *display;
        int error;
        bool lost;
    };
    static int handle(Display *display, XErrorEvent *event)
    {
        {
            std::lock_guard lock(s_mutex);
            for (Entry &e : s_watched) {
                if (e.display == display) {
                    if (e.error == Success)
                        e.error = event->error_code;
                    return 0;
                }
            }
        }
        return s_previous ? s_previous(display, event) : 0;
    }
    static int handleIo(Display *display)
    {
        {
            std::lock_guard lock(s_mutex);
            for (Entry &e : s_watched) {
                if (e.display == display) {
                    e.lost = true;
                    return 0;
                }
            }
        }
        return s_previousIo ? s_previousIo(display) : 0;
    }

    static inline std::once_flag s_installed;
    static inline XErrorHandler s_previous = nullptr;
    static inline XIOErrorHandler s_previousIo = nullptr;
    static inline std::mutex s_mutex;
    static inline std::vector<Entry> s_watched;
};

constexpr int kOpenAttempts = 8;

// A connection to $DISPLAY watched by the trap for its whole life.
class WatchedDisplay
{
public:
    WatchedDisplay() : m_display(Open())
    {
        if (m_display)
            XErrorTrap::watch(m_display);
    }
    ~WatchedDisplay() { close(); }
    WatchedDisplay(const WatchedDisplay &) = delete;
    WatchedDisplay &operator=(const WatchedDisplay &) = delete;

    Display *get() const { return m_display; }

    // X servers (Xvfb among them) now and then reset a connection just after taking it when
    // connections come and go quickly: a few more tries, 20 ms apart, before the display counts as
    // missing.
    static Display *Open()
    {
        for (int attempt = 0;; ++attempt) {
            if (Display *display = XOpenDisplay(nullptr)) {
                if (attempt > 0)
                    qCInfo(lcX11, "display opened at attempt %d", attempt + 1);
                return display;
            }
            if (attempt == kOpenAttempts - 1 || qEnvironmentVariable("DISPLAY").isEmpty())
                return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void close()
    {
        if (!m_display)
            return;
        if (!XErrorTrap::lost(m_display))
            XCloseDisplay(m_display);
        XErrorTrap::unwatch(m_display); // after the close, which may still report a broken connection
        m_display = nullptr;
    }
    // Forgets a broken connection without another call on it (see X11FrameGrabber::abandon).
    void abandon()
    {
        if (m_display)
            XErrorTrap::unwatch(m_display);
        m_display = nullptr;
    }

private:
    Display *m_display;
};

ScreenRect RootRect(Display *display)
{
    const int screen = DefaultScreen(display);
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

// The monitors RandR lists (1.5 and later), else the active outputs' CRTCs.
std::vector<MonitorInfo> ListMonitors(Display *display)
{
    std::vector<MonitorInfo> monitors;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor))
        return monitors;
    const Window root = DefaultRootWindow(display);
    if (major > 1 || (major == 1 && minor >= 5)) {
        int count = 0;
        if (XRRMonitorInfo *list = XRRGetMonitors(display, root, True, &count)) {
            for (int i = 0; i < count; ++i)
                monitors.push_back(
                    {{list[i].x, list[i].y, list[i].width, list[i].height}, list[i].primary != 0});
            XRRFreeMonitors(list);
        }
        return monitors;
    }
    XRRScreenResources *resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources)
        return monitors;
    const RROutput primary = XRRGetOutputPrimary(display, root);
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo *output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!output)
            continue;
        if (output->crtc && output->connection == RR_Connected) {
            if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
                if (crtc->width > 0 && crtc->height > 0)
                    monitors.push_back({{crtc->x, crtc->y, int32_t(crtc->width), int32_t(crtc->height)},
                                        resources->outputs[i] == primary});
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return monitors;
}

// The monitor to record, else (no RandR) the root window.
ScreenRect PrimaryRect(Display *display)
{
    const std::vector<MonitorInfo> monitors = ListMonitors(display);
    const ScreenRect chosen = ChooseMonitor(monitors);
    if (chosen.width > 0 && chosen.height > 0) {
        if (monitors.size() > 1)
            qCInfo(lcX11, "%zu monitors; recording %dx%d at (%d,%d)", monitors.size(), chosen.width,
                   chosen.height, chosen.x, chosen.y);
        return chosen;
    }
    return RootRect(display);
}

// The frame layout of a TrueColor visual the recorder reads.
bool FormatOfVisual(int depth, const Visual *visual, PixelFormat *format)
{
    const unsigned long r = visual->red_mask, g = visual->green_mask, b = visual->blue_mask;
    if ((depth == 24 || depth == 32) && r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
        *format = PixelFormat::Bgrx32;
    else if (depth == 16 && r == 0xF800 && g == 0x7E0 && b == 0x1F)
        *format = PixelFormat::Rgb565;
    else if (depth == 30 && r == 0x3FF00000 && g == 0xFFC00 && b == 0x3FF)
        *format = PixelFormat::X2Rgb10;
    else
        return false;
    return true;
}

// One buffer of the grabber: an image in a shared-memory segment (MIT-SHM), or in memory of its own
// (the XGetSubImage path).
struct GrabBuffer
{
    XImage *image = nullptr;
    XShmSegmentInfo shm{};
    bool attached = false;
    std::vector<uint8_t> plain;
};

class X11FrameGrabber final : public FrameGrabber
{
public:
    X11FrameGrabber(const ScreenRect &rect, X11ScreenOptions options) : m_rect(rect), m_options(options) {}
    ~X11FrameGrabber() override { close(); }

    Hresult open();
    PixelFormat pixelFormat() const override { return m_format; }
    Hresult grab(FrameView *frame) override;

private:
    bool openShm(GrabBuffer &buffer);
    Hresult openPlain(GrabBuffer &buffer);
    bool imageMatches(const XImage *image) const;
    void closeShm(GrabBuffer &buffer);
    void closeImages();
    void close();
    void abandon();
    void drawCursor(XImage *image);
    Hresult failure(int error);
    FrameView view(int index);

    const ScreenRect m_rect;
    const X11ScreenOptions m_options;
    WatchedDisplay m_connection;
    Display *m_display = nullptr;
    Window m_root = 0;
    Visual *m_visual = nullptr;
    int m_depth = 0;
    PixelFormat m_format = PixelFormat::Bgrx32;
    GrabBuffer m_buffers[kLentFrameBuffers];
    bool m_shmAttached = false; // every buffer is a shared-memory one
    LentBuffers m_lent;
    int m_last = -1; // the buffer of the last grab that succeeded
    bool m_cursor = false;
    unsigned long m_cursorSerial = 0;
    std::vector<uint32_t> m_cursorPixels; // reused; grows only for a larger cursor
    int m_cursorWidth = 0, m_cursorHeight = 0;
};

Hresult X11FrameGrabber::open()
{
    m_display = m_connection.get();
    if (!m_display) {
        qCWarning(lcX11, "cannot open the display %s to grab it",
                  qPrintable(qEnvironmentVariable("DISPLAY")));
        return linux_status::kNoDisplay;
    }
    m_root = DefaultRootWindow(m_display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, m_root, &attributes)) {
        const int error = XErrorTrap::take(m_display);
        qCWarning(lcX11, "cannot read the root window (X error %d%s)", error,
                  XErrorTrap::lost(m_display) ? ", connection broken" : "");
        return failure(error);
    }
    m_visual = attributes.visual;
    m_depth = attributes.depth;
    if (!FormatOfVisual(m_depth, m_visual, &m_format)) {
        qCWarning(lcX11, "unsupported root visual: depth %d, masks %lx %lx %lx", m_depth, m_visual->red_mask,
                  m_visual->green_mask, m_visual->blue_mask);
        return kInvalidMediaType;
    }
    int eventBase = 0, errorBase = 0;
    m_cursor = XFixesQueryExtension(m_display, &eventBase, &errorBase);

    const char *why = "turned off";
    if (m_options.useShm) {
        why = "not offered by the display";
        if (XShmQueryExtension(m_display)) {
            why = "could not be attached";
            bool attached = true;
            for (GrabBuffer &buffer : m_buffers)
                attached = attached && openShm(buffer);
            if (attached) {
                m_shmAttached = true;
                // One grab into each buffer while the recording is set up: the X server's first
                // write into a segment maps every page of it (15 MB at 1440p), which made the first
                // turns that used each buffer late enough to lose a frame on a busy machine.
                const auto warmStart = std::chrono::steady_clock::now();
                // A server that refuses these grabs refuses the first real one too, which goes on
                // without shared memory; what they left in the error trap is not that grab's.
                for (GrabBuffer &buffer : m_buffers)
                    XShmGetImage(m_display, m_root, buffer.image, m_rect.x, m_rect.y, AllPlanes);
                XSync(m_display, False);
                XErrorTrap::take(m_display);
                qCInfo(lcX11, "buffers warmed in %.1f ms",
                       std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - warmStart)
                           .count());
                qCInfo(lcX11, "grabbing %dx%d at (%d,%d), %s, with MIT-SHM into %zu buffers, cursor %s",
                       m_rect.width, m_rect.height, m_rect.x, m_rect.y, PixelFormatName(m_format),
                       m_lent.count(), m_cursor ? "from XFixes" : "not available");
                return kOk;
            }
            closeImages();
        }
    }
    qCInfo(lcX11, "grabbing %dx%d at (%d,%d), %s, with XGetSubImage (MIT-SHM %s) into %zu buffers, cursor %s",
           m_rect.width, m_rect.height, m_rect.x, m_rect.y, PixelFormatName(m_format), why, m_lent.count(),
           m_cursor ? "from XFixes" : "not available");
    for (GrabBuffer &buffer : m_buffers) {
        const Hresult hr = openPlain(buffer);
        if (Failed(hr))
            return hr;
    }
    return kOk;
}

Hresult X11FrameGrabber::failure(int error)
{
    if (XErrorTrap::lost(m_display)) {
        abandon();
        return kScreenLost;
    }
    return error != Success ? linux_status::FromXError(error) : kFail;
}

void X11FrameGrabber::abandon()
{
    // The connection broke inside a call, which may have left Xlib's lock of it taken: nothing more
    // is asked of it, from any thread, not even to close it (one connection's memory is left behind).
    // Only this process's own memory is let go; a buffer the writer still holds stays mapped until
    // the grabber goes, after the writer.
    m_shmAttached = false;
    m_connection.abandon();
    m_display = nullptr;
}

// The image holds whole pixels of the frame's layout, least significant byte first.
bool X11FrameGrabber::imageMatches(const XImage *image) const
{
    return image->bits_per_pixel == BytesPerPixel(m_format) * 8 && image->byte_order == LSBFirst;
}

bool X11FrameGrabber::openShm(GrabBuffer &b)
{
    b.image = XShmCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, nullptr, &b.shm,
                              unsigned(m_rect.width), unsigned(m_rect.height));
    if (!b.image)
        return false;
    if (!imageMatches(b.image))
        return false;
    b.shm.shmid =
        shmget(IPC_PRIVATE, size_t(b.image->bytes_per_line) * size_t(b.image->height), IPC_CREAT | 0600);
    if (b.shm.shmid < 0) {
        qCInfo(lcX11, "shmget: %s", HresultText(linux_status::FromErrno(errno)).c_str());
        return false;
    }
    void *address = shmat(b.shm.shmid, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        qCInfo(lcX11, "shmat: %s", HresultText(linux_status::FromErrno(errno)).c_str());
        if (shmctl(b.shm.shmid, IPC_RMID, nullptr) != 0)
            qCWarning(lcX11, "shmctl(IPC_RMID): %s", HresultText(linux_status::FromErrno(errno)).c_str());
        b.shm.shmid = -1;
        return false;
    }
    b.shm.shmaddr = b.image->data = static_cast<char *>(address);
    b.shm.readOnly = False;
    XErrorTrap::take(m_display);
    const bool attached = XShmAttach(m_display, &b.shm);
    XSync(m_display, False);
    const int error = XErrorTrap::take(m_display);
    // Marked for removal at once: the segment goes away with the last detach, even after a crash.
    if (shmctl(b.shm.shmid, IPC_RMID, nullptr) != 0)
        qCWarning(lcX11, "shmctl(IPC_RMID): %s", HresultText(linux_status::FromErrno(errno)).c_str());
    b.shm.shmid = -1;
    if (!attached || error != Success) {
        qCInfo(lcX11, "XShmAttach: %s", HresultText(linux_status::FromXError(error)).c_str());
        return false;
    }
    b.attached = true;
    return true;
}

Hresult X11FrameGrabber::openPlain(GrabBuffer &b)
{
    const int bytesPerLine = m_rect.width * BytesPerPixel(m_format); // a multiple of 4: the width is even
    try {
        b.plain.assign(size_t(bytesPerLine) * size_t(m_rect.height), 0);
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
    b.image = XCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, 0,
                           reinterpret_cast<char *>(b.plain.data()), unsigned(m_rect.width),
                           unsigned(m_rect.height), 32, bytesPerLine);
    if (!b.image)
        return kOutOfMemory;
    if (!imageMatches(b.image))
        return kInvalidMediaType;
    return kOk;
}

void X11FrameGrabber::closeShm(GrabBuffer &b)
{
    if (b.attached && m_display) {
        XShmDetach(m_display, &b.shm);
        b.attached = false;
    }
    if (b.shm.shmaddr && b.shm.shmaddr != reinterpret_cast<char *>(-1))
        shmdt(b.shm.shmaddr);
    b.shm.shmaddr = nullptr;
}

// Frees every buffer. Only while nothing holds one: on opening, and from close(), once the writer
// that held them is gone.
void X11FrameGrabber::closeImages()
{
    for (GrabBuffer &b : m_buffers) {
        closeShm(b);
        if (b.image) {
            b.image->data = nullptr; // the segment, or the plain vector, owns the pixels
            XDestroyImage(b.image);  // frees the structure only
            b.image = nullptr;
        }
        b.plain.clear();
        b.attached = false;
    }
    if (m_display && !XErrorTrap::lost(m_display))
        XSync(m_display, False);
    m_shmAttached = false;
}

void X11FrameGrabber::close()
{
    if (m_display && XErrorTrap::lost(m_display))
        abandon();
    closeImages();
    m_connection.close();
    m_display = nullptr;
}

FrameView X11FrameGrabber::view(int index)
{
    // The image's rows are top-down: seen bottom-up, the bottom row is the last one in memory and
    // each row above it lies one line back. No copy.
    const XImage *image = m_buffers[index].image;
    const auto *top = reinterpret_cast<const uint8_t *>(image->data);
    const ptrdiff_t line = image->bytes_per_line;
    return FrameView{top + ptrdiff_t(m_rect.height - 1) * line, -line, m_lent.lend(index)};
}

Hresult X11FrameGrabber::grab(FrameView *frame)
{
    if (!m_display)
        return kScreenLost;
    if (XErrorTrap::lost(m_display))
        return failure(Success);
    const int index = m_lent.freeBuffer();
    if (index < 0)
        return kNotAccepting; // every buffer is still in the writer
    XImage *image = m_buffers[index].image;
    if (!image)
        return kUnexpected;
    if (m_shmAttached && !XShmGetImage(m_display, m_root, image, m_rect.x, m_rect.y, AllPlanes)) {
        const int error = XErrorTrap::take(m_display);
        if (XErrorTrap::lost(m_display))
            return failure(error);
        // Some servers accept the attach and still refuse the grab: go on without shared memory. The
        // segments stay mapped while the writer may still read one.
        qCWarning(lcX11, "XShmGetImage failed (%s); going on with XGetSubImage",
                  HresultText(linux_status::FromXError(error)).c_str());
        m_shmAttached = false;
        for (GrabBuffer &b : m_buffers) {
            if (b.attached) {
                XShmDetach(m_display, &b.shm);
                b.attached = false;
            }
            b.image->data = nullptr;
            XDestroyImage(b.image);
            b.image = nullptr;
            const Hresult hr = openPlain(b);
            if (Failed(hr))
                return hr;
        }
        m_last = -1;
        image = m_buffers[index].image;
    }
    if (!m_shmAttached) {
        if (!XGetSubImage(m_display, m_root, m_rect.x, m_rect.y, unsigned(m_rect.width),
                          unsigned(m_rect.height), AllPlanes, ZPixmap, image, 0, 0)) {
            const Hresult hr = failure(XErrorTrap::take(m_display));
            if (m_last >= 0 && hr != kScreenLost)
                *frame = view(m_last); // the previous grab, still in its buffer
            return hr;
        }
    }
    if (m_cursor)
        drawCursor(image);
    if (XErrorTrap::lost(m_display)) // broke while the cursor was asked for
        return failure(Success);
    m_last = index;
    *frame = view(index);
    return kOk;
}

void X11FrameGrabber::drawCursor(XImage *target)
{
    XFixesCursorImage *image = XFixesGetCursorImage(m_display);
    if (!image)
        return;
    if (image->cursor_serial != m_cursorSerial || image->width != m_cursorWidth ||
        image->height != m_cursorHeight) {
        // XFixes keeps one pixel per unsigned long (8 bytes on 64-bit systems): narrow them once per
        // cursor shape.
        const size_t count = size_t(image->width) * size_t(image->height);
        m_cursorPixels.resize(count);
        for (size_t i = 0; i < count; ++i)
            m_cursorPixels[i] = uint32_t(image->pixels[i]);
        m_cursorSerial = image->cursor_serial;
        m_cursorWidth = image->width;
        m_cursorHeight = image->height;
    }
    const CursorImage cursor{image->x - image->xhot - m_rect.x, image->y - image->yhot - m_rect.y,
                             m_cursorWidth, m_cursorHeight, m_cursorPixels.data()};
    XFree(image);
    DrawCursor(m_format, reinterpret_cast<uint8_t *>(target->data), target->bytes_per_line, m_rect.width,
               m_rect.height, cursor);
}

} // namespace

ScreenRect ChooseMonitor(const std::vector<MonitorInfo> &monitors)
{
    for (const MonitorInfo &m : monitors)
        if (m.primary)
            return m.rect;
    for (const MonitorInfo &m : monitors)
        if (m.rect.x <= 0 && m.rect.y <= 0 && m.rect.x + m.rect.width > 0 && m.rect.y + m.rect.height > 0)
            return m.rect;
    return monitors.empty() ? ScreenRect{} : monitors.front().rect;
}

PrimaryScreen X11ScreenSource::primaryScreen()
{
    WatchedDisplay display;
    if (!display.get()) {
        qCInfo(lcX11, "no X display to probe (DISPLAY=%s)", qPrintable(qEnvironmentVariable("DISPLAY")));
        return {};
    }
    const ScreenRect rect = PrimaryRect(display.get());
    if (XErrorTrap::lost(display.get()))
        return {};
    return {rect, {}};
}

std::unique_ptr<FrameGrabber> X11ScreenSource::openGrabber(const ScreenRect &rect, Hresult *status,
                                                           std::string *)
{
    auto grabber = std::make_unique<X11FrameGrabber>(rect, m_options);
    *status = grabber->open();
    if (Failed(*status))
        return nullptr;
    return grabber;
}

} // namespace zorva::recorder::linux_backend
