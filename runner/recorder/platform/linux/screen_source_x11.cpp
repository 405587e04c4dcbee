#include "screen_source_x11.h"

#include "cursor_overlay.h"
#include "status_linux.h"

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
#include <cstring>
#include <mutex>
#include <vector>

namespace zorva::recorder::linux_backend {

namespace {

Q_LOGGING_CATEGORY(lcX11, "zorva.recorder.x11", QtWarningMsg)

// X errors arrive asynchronously through one process-wide handler, whose default ends the process.
// The grabbers register their connections here: errors on them are kept for the grabber to read,
// errors on any other connection go on to the handler that was installed before.
class XErrorTrap
{
public:
    static void watch(Display *display)
    {
        std::call_once(s_installed, [] { s_previous = XSetErrorHandler(&XErrorTrap::handle); });
        std::lock_guard lock(s_mutex);
        s_watched.push_back({display, Success});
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

private:
    struct Entry
    {
        Display *display;
        int error;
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

    static inline std::once_flag s_installed;
    static inline XErrorHandler s_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline std::vector<Entry> s_watched;
};

ScreenRect RootRect(Display *display)
{
    const int screen = DefaultScreen(display);
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

// The primary output's rectangle when RandR names one with a CRTC, else the root window.
ScreenRect PrimaryRect(Display *display)
{
    int eventBase = 0, errorBase = 0;
    const Window root = DefaultRootWindow(display);
    if (!XRRQueryExtension(display, &eventBase, &errorBase))
        return RootRect(display);
    const RROutput primary = XRRGetOutputPrimary(display, root);
    XRRScreenResources *resources = primary ? XRRGetScreenResourcesCurrent(display, root) : nullptr;
    if (!resources)
        return RootRect(display);
    ScreenRect rect = RootRect(display);
    if (XRROutputInfo *output = XRRGetOutputInfo(display, resources, primary)) {
        if (output->crtc) {
            if (XRRCrtcInfo *crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
                if (crtc->width > 0 && crtc->height > 0)
                    rect = {crtc->x, crtc->y, int32_t(crtc->width), int32_t(crtc->height)};
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return rect;
}

class X11FrameGrabber final : public FrameGrabber
{
public:
    X11FrameGrabber(const ScreenRect &rect, X11ScreenOptions options) : m_rect(rect), m_options(options) {}
    ~X11FrameGrabber() override { close(); }

    Hresult open();
    Hresult grab(FrameView *frame) override;

private:
    bool openShm();
    Hresult openPlain();
    void closeShm();
    void close();
    void drawCursor();

    const ScreenRect m_rect;
    const X11ScreenOptions m_options;
    Display *m_display = nullptr;
    Window m_root = 0;
    Visual *m_visual = nullptr;
    int m_depth = 0;
    XImage *m_image = nullptr;
    XShmSegmentInfo m_shm{};
    bool m_shmAttached = false;
    std::vector<uint8_t> m_plainPixels; // the XGetSubImage path's image memory
    bool m_cursor = false;
    unsigned long m_cursorSerial = 0;
    bool m_filled = false;                // the current image holds a grab
    std::vector<uint32_t> m_cursorPixels; // reused; grows only for a larger cursor
    int m_cursorWidth = 0, m_cursorHeight = 0;
};

Hresult X11FrameGrabber::open()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return linux_status::kNoDisplay;
    XErrorTrap::watch(m_display);
    m_root = DefaultRootWindow(m_display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, m_root, &attributes))
        return kFail;
    m_visual = attributes.visual;
    m_depth = attributes.depth;
    // Frames are 32-bit blue, green, red, unused: the layout of a 24- or 32-bit TrueColor root.
    if ((m_depth != 24 && m_depth != 32) || m_visual->red_mask != 0xFF0000 ||
        m_visual->green_mask != 0xFF00 || m_visual->blue_mask != 0xFF) {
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
            if (openShm()) {
                qCInfo(lcX11, "grabbing %dx%d at (%d,%d) with MIT-SHM, cursor %s", m_rect.width,
                       m_rect.height, m_rect.x, m_rect.y, m_cursor ? "from XFixes" : "not available");
                return kOk;
            }
        }
    }
    qCInfo(lcX11, "grabbing %dx%d at (%d,%d) with XGetSubImage (MIT-SHM %s), cursor %s", m_rect.width,
           m_rect.height, m_rect.x, m_rect.y, why, m_cursor ? "from XFixes" : "not available");
    return openPlain();
}

bool X11FrameGrabber::openShm()
{
    m_image = XShmCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, nullptr, &m_shm,
                              unsigned(m_rect.width), unsigned(m_rect.height));
    if (!m_image)
        return false;
    if (m_image->bits_per_pixel != 32 || m_image->byte_order != LSBFirst) {
        closeShm();
        return false;
    }
    m_shm.shmid =
        shmget(IPC_PRIVATE, size_t(m_image->bytes_per_line) * size_t(m_image->height), IPC_CREAT | 0600);
    if (m_shm.shmid < 0) {
        qCInfo(lcX11, "shmget: %s", HresultText(linux_status::FromErrno(errno)).c_str());
        closeShm();
        return false;
    }
    void *address = shmat(m_shm.shmid, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        qCInfo(lcX11, "shmat: %s", HresultText(linux_status::FromErrno(errno)).c_str());
        if (shmctl(m_shm.shmid, IPC_RMID, nullptr) != 0)
            qCWarning(lcX11, "shmctl(IPC_RMID): %s", HresultText(linux_status::FromErrno(errno)).c_str());
        m_shm.shmid = -1;
        closeShm();
        return false;
    }
    m_shm.shmaddr = m_image->data = static_cast<char *>(address);
    m_shm.readOnly = False;
    XErrorTrap::take(m_display);
    const bool attached = XShmAttach(m_display, &m_shm);
    XSync(m_display, False);
    const int error = XErrorTrap::take(m_display);
    // Marked for removal at once: the segment goes away with the last detach, even after a crash.
    if (shmctl(m_shm.shmid, IPC_RMID, nullptr) != 0)
        qCWarning(lcX11, "shmctl(IPC_RMID): %s", HresultText(linux_status::FromErrno(errno)).c_str());
    m_shm.shmid = -1;
    if (!attached || error != Success) {
        qCInfo(lcX11, "XShmAttach: %s", HresultText(linux_status::FromXError(error)).c_str());
        closeShm();
        return false;
    }
    m_shmAttached = true;
    return true;
}

Hresult X11FrameGrabber::openPlain()
{
    const size_t bytes = size_t(m_rect.width) * size_t(m_rect.height) * 4;
    try {
        m_plainPixels.assign(bytes, 0);
    } catch (const std::bad_alloc &) {
        return kOutOfMemory;
    }
    m_image = XCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, 0,
                           reinterpret_cast<char *>(m_plainPixels.data()), unsigned(m_rect.width),
                           unsigned(m_rect.height), 32, m_rect.width * 4);
    if (!m_image)
        return kOutOfMemory;
    if (m_image->bits_per_pixel != 32 || m_image->byte_order != LSBFirst)
        return kInvalidMediaType;
    return kOk;
}

void X11FrameGrabber::closeShm()
{
    if (m_shmAttached) {
        XShmDetach(m_display, &m_shm);
        XSync(m_display, False);
        m_shmAttached = false;
    }
    if (m_shm.shmaddr && m_shm.shmaddr != reinterpret_cast<char *>(-1))
        shmdt(m_shm.shmaddr);
    m_shm.shmaddr = nullptr;
    if (m_image) {
        m_image->data = nullptr; // the segment was not Xlib's to free
        XDestroyImage(m_image);
        m_image = nullptr;
    }
}

void X11FrameGrabber::close()
{
    if (!m_display)
        return;
    if (m_shm.shmaddr || m_shmAttached)
        closeShm();
    if (m_image) {
        m_image->data = nullptr; // m_plainPixels owns the pixels
        XDestroyImage(m_image);
        m_image = nullptr;
    }
    XErrorTrap::unwatch(m_display);
    XCloseDisplay(m_display);
    m_display = nullptr;
}

Hresult X11FrameGrabber::grab(FrameView *frame)
{
    if (!m_image)
        return kUnexpected;
    // The image's rows are top-down: seen bottom-up, the bottom row is the last one in memory and
    // each row above it lies one line back. No copy.
    const auto view = [this] {
        const auto *top = reinterpret_cast<const uint8_t *>(m_image->data);
        const ptrdiff_t line = m_image->bytes_per_line;
        return FrameView{top + ptrdiff_t(m_rect.height - 1) * line, -line};
    };
    if (m_shmAttached) {
        if (!XShmGetImage(m_display, m_root, m_image, m_rect.x, m_rect.y, AllPlanes)) {
            const int error = XErrorTrap::take(m_display);
            // Some servers accept the attach and still refuse the grab: go on without shared memory.
            qCWarning(lcX11, "XShmGetImage failed (%s); going on with XGetSubImage",
                      HresultText(linux_status::FromXError(error)).c_str());
            closeShm();
            m_filled = false;
            const Hresult hr = openPlain();
            if (Failed(hr))
                return hr;
        }
    }
    if (!m_shmAttached) {
        if (!XGetSubImage(m_display, m_root, m_rect.x, m_rect.y, unsigned(m_rect.width),
                          unsigned(m_rect.height), AllPlanes, ZPixmap, m_image, 0, 0)) {
            const int error = XErrorTrap::take(m_display);
            if (m_filled)
                *frame = view(); // the previous grab, still in the image
            return error != Success ? linux_status::FromXError(error) : kFail;
        }
    }
    if (m_cursor)
        drawCursor();
    m_filled = true;
    *frame = view();
    return kOk;
}

void X11FrameGrabber::drawCursor()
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
    DrawCursor(reinterpret_cast<uint8_t *>(m_image->data), m_image->bytes_per_line, m_rect.width,
               m_rect.height, cursor);
}

} // namespace

ScreenRect X11ScreenSource::primaryScreen()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        qCInfo(lcX11, "no X display to probe (DISPLAY=%s)", qPrintable(qEnvironmentVariable("DISPLAY")));
        return {};
    }
    const ScreenRect rect = PrimaryRect(display);
    XCloseDisplay(display);
    return rect;
}

std::unique_ptr<FrameGrabber> X11ScreenSource::openGrabber(const ScreenRect &rect, Hresult *status)
{
    auto grabber = std::make_unique<X11FrameGrabber>(rect, m_options);
    *status = grabber->open();
    if (Failed(*status))
        return nullptr;
    return grabber;
}

} // namespace zorva::recorder::linux_backend
