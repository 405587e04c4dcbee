/*
 * Lists the monitors of the Wayland session as rectangles, over a connection opened and closed
 * within one call. The first roundtrip lets the registry announce its globals, and OnGlobal binds
 * those that are outputs. The second delivers the geometry and mode events that fill in each
 * rectangle. Callbacks run inside these roundtrips, on the calling thread, and write to the local
 * Registry through their data pointers.
 */
#include "wayland_outputs.h"

#include <wayland-client.h>

#include <cstring>

namespace zorva::recorder::linux_backend {

namespace {

struct Output
{
    wl_output *proxy = nullptr;
    ScreenRect rect;
};

struct Registry
{
    std::vector<Output> outputs;
};

void OnGeometry(void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char *,
                const char *, int32_t)
{
    auto *output = static_cast<Output *>(data);
    output->rect.x = x;
    output->rect.y = y;
}

void OnMode(void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    auto *output = static_cast<Output *>(data);
    // An output may announce several modes; only the current one gives the size. It is in hardware
    // pixels with no scale applied: 3840 x 2160 at scale 2 stays 3840 x 2160.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        output->rect.width = width;
        output->rect.height = height;
    }
}

void OnDone(void *, wl_output *)
{}

void OnScale(void *, wl_output *, int32_t)
{}

// The null entries are for events newer than version 2, which OnGlobal never exceeds when binding,
// so they are not called.
const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone, OnScale, nullptr, nullptr};

void OnGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *state = static_cast<Registry *>(data);
    if (std::strcmp(interface, wl_output_interface.name) != 0)
        return;
    // Version 2 has the events above and no more.
    const uint32_t bound = version < 2 ? version : 2;
    auto *proxy = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, bound));
    if (proxy)
        state->outputs.push_back({proxy, {}});
}

void OnGlobalRemove(void *, wl_registry *, uint32_t)
{}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

} // namespace

std::vector<ScreenRect> WaylandOutputs()
{
    wl_display *display = wl_display_connect(nullptr);
    // A failed connection gives the same empty list as a session without outputs.
    if (!display)
        return {};
    Registry state;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &state);
    wl_display_roundtrip(display);
    // The list is complete now: the listeners may keep pointers to its entries.
    for (Output &output : state.outputs)
        wl_output_add_listener(output.proxy, &kOutputListener, &output);
    wl_display_roundtrip(display);
    std::vector<ScreenRect> rects;
    for (Output &output : state.outputs) {
        // An output without a positive size is left out, but its proxy is still destroyed, before
        // the display is disconnected.
        if (output.rect.width > 0 && output.rect.height > 0)
            rects.push_back(output.rect);
        wl_output_destroy(output.proxy);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return rects;
}

} // namespace zorva::recorder::linux_backend
