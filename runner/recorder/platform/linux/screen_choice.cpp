/*
 * Turns three strings into a screen backend and a reason for the log; the rules work on their
 * arguments alone, and a thin wrapper feeds them from the environment.
 */
#include "screen_choice.h"

#include <cstdlib>

namespace zorva::recorder::linux_backend {

ScreenChoice ChooseScreenBackend(const std::string &forced, const std::string &sessionType,
                                 const std::string &waylandDisplay)
{
    if (forced == "x11")
        return {ScreenBackend::X11, "ZORVA_RECORDER_SCREEN=x11"};
    if (forced == "portal")
        return {ScreenBackend::Portal, "ZORVA_RECORDER_SCREEN=portal"};
    // Past both checks, a non-empty value matched neither exactly: "X11" in a "wayland" session
    // gives Portal, with "a Wayland session (ZORVA_RECORDER_SCREEN=X11 ignored)".
    const std::string ignored =
        forced.empty() ? std::string() : " (ZORVA_RECORDER_SCREEN=" + forced + " ignored)";
    if (sessionType == "wayland")
        return {ScreenBackend::Portal, "a Wayland session" + ignored};
    if (sessionType == "x11")
        return {ScreenBackend::X11, "an X11 session" + ignored};
    if (!waylandDisplay.empty())
        return {ScreenBackend::Portal, "WAYLAND_DISPLAY is set" + ignored};
    return {ScreenBackend::X11, "no Wayland display" + ignored};
}

ScreenChoice ChooseScreenBackendFromEnvironment()
{
    const auto get = [](const char *name) {
        const char *value = std::getenv(name);
        // Unset and empty variables look the same to the rules; a std::string must not be built
        // from null.
        return std::string(value ? value : "");
    };
    return ChooseScreenBackend(get("ZORVA_RECORDER_SCREEN"), get("XDG_SESSION_TYPE"), get("WAYLAND_DISPLAY"));
}

} // namespace zorva::recorder::linux_backend
