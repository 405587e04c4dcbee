// The X11 screen: the primary RandR output's rectangle (else the whole root window), grabbed with
// MIT-SHM (else XGetSubImage into a reused image), with the XFixes cursor drawn at its hot spot.
#pragma once

#include "runner/recorder/screen_source.h"

namespace zorva::recorder::linux_backend {

struct X11ScreenOptions
{
    // Off: always the XGetSubImage path (for displays that share no memory with this process).
    bool useShm = true;
};

// Each call opens its own connection to $DISPLAY: primaryScreen on the main thread, a grabber on
// the screen thread, which keeps its connection for its whole life.
class X11ScreenSource final : public ScreenSource
{
public:
    explicit X11ScreenSource(X11ScreenOptions options = {}) : m_options(options) {}

    ScreenRect primaryScreen() override;
    std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &rect, Hresult *status) override;

private:
    X11ScreenOptions m_options;
};

} // namespace zorva::recorder::linux_backend
