// The outputs (monitors) of the Wayland display this process would connect to, as the compositor
// announces them: position and current mode in pixels. For the probe's screen size before the
// portal has shared anything.
#pragma once

#include "runner/recorder/screen_source.h"

#include <vector>

namespace zorva::recorder::linux_backend {

// Empty when there is no Wayland display (WAYLAND_DISPLAY) or it announces no output; blocks for two
// round trips.
std::vector<ScreenRect> WaylandOutputs();

} // namespace zorva::recorder::linux_backend
