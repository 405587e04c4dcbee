// The X11 screen: one monitor as RandR lists it (else the whole root window), grabbed with MIT-SHM
// (else XGetSubImage into a reused image) in the screen's own pixel format (24/32-bit, 16-bit 5-6-5
// and 30-bit screens), with the XFixes cursor drawn at its hot spot. A display that goes away ends
// the grabs with kScreenLost; it never ends the process.
#pragma once

#include "runner/recorder/screen_source.h"

#include <string>
#include <vector>

namespace zorva::recorder::linux_backend {

struct X11ScreenOptions
{
    // Off: always the XGetSubImage path (for displays that share no memory with this process).
    bool useShm = true;
};

// A monitor as RandR lists it.
struct MonitorInfo
{
    ScreenRect rect;
    bool primary = false;
};

// The one monitor to record: the primary one, else the one that holds the desktop's origin (0, 0),
// else the first listed. An empty list gives an empty rectangle.
ScreenRect ChooseMonitor(const std::vector<MonitorInfo> &monitors);

// Each call opens its own connection to $DISPLAY: primaryScreen for its query, a grabber for its
// whole life.
class X11ScreenSource final : public ScreenSource
{
public:
    explicit X11ScreenSource(X11ScreenOptions options = {}) : m_options(options) {}

    PrimaryScreen primaryScreen() override;
    std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &rect, Hresult *status,
                                              std::string *why) override;

private:
    X11ScreenOptions m_options;
};

} // namespace zorva::recorder::linux_backend
