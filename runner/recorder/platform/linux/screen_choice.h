// Which screen source a Linux session records with: the X11 grab, or the desktop portal's screen cast
// (Wayland sessions, whose X server, if any, holds none of the desktop's own windows).
#pragma once

#include <string>

namespace zorva::recorder::linux_backend {

enum class ScreenBackend { X11, Portal };

struct ScreenChoice
{
    ScreenBackend backend = ScreenBackend::X11;
    std::string why; // for the log
};

// forced: ZORVA_RECORDER_SCREEN ("x11" or "portal"; anything else is ignored); sessionType:
// XDG_SESSION_TYPE; waylandDisplay: WAYLAND_DISPLAY. A forced choice wins; then the session type
// ("wayland" or "x11"); a session of another or no type is a Wayland one when WAYLAND_DISPLAY is set.
ScreenChoice ChooseScreenBackend(const std::string &forced, const std::string &sessionType,
                                 const std::string &waylandDisplay);

// The same, read from this process's environment.
ScreenChoice ChooseScreenBackendFromEnvironment();

} // namespace zorva::recorder::linux_backend
