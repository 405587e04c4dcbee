// The screen of a Wayland session: the desktop portal's screen cast (the user picks a monitor once;
// a restore token kept in the config folder stands for that choice afterwards), its frames read from
// PipeWire. Frames in BGRx or BGRA from shared memory, the cursor drawn in by the compositor (or by
// the recorder, when the portal gives it only as metadata); the stream may deliver frames only when the
// screen changes, and every grab hands out the newest one, so a still screen is recorded at the full rate. A
// stream the desktop ends (the user stopped the sharing) ends the grabs with kScreenLost and a sentence that
// says so.
#pragma once

#include "restore_token_store.h"
#include "screencast_portal.h"

#include "runner/recorder/screen_source.h"

#include <functional>

namespace zorva::recorder::linux_backend {

struct PortalScreenOptions
{
    PortalOptions portal;
    // Where the restore token is kept; "" keeps none (the picker comes back at every start).
    std::string tokenPath;
    // How long the start waits for the stream's format (its size) once the portal has shared it.
    int formatTimeoutMs = 5'000;
    // The screen size when the Wayland display announces no output (for example the X11 screen of
    // the session); may be empty.
    std::function<ScreenRect()> fallbackSize;
};

// What the user reads when the desktop ends the sharing during a recording.
std::string StreamEndedSentence();

class PortalScreenSource final : public ScreenSource
{
public:
    explicit PortalScreenSource(PortalScreenOptions options) : m_options(std::move(options)) {}

    // The first monitor the Wayland display announces (the portal shares monitors at this size),
    // refused with a sentence when there is no screen cast portal. Never shows the picker.
    PrimaryScreen primaryScreen() override;
    // Runs the portal's session (the picker, unless the kept restore token is taken), keeps the new
    // restore token, and connects to the stream; the grabber's frameSize is the stream's size.
    std::unique_ptr<FrameGrabber> openGrabber(const ScreenRect &rect, Hresult *status,
                                              std::string *why) override;

private:
    PortalScreenOptions m_options;
};

} // namespace zorva::recorder::linux_backend
