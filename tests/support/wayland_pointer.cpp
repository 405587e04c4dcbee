// wayland_pointer: a pointer for a headless Wayland desktop, which has no input devices and so shows no
// cursor. Creates a virtual pointer (the wlroots virtual-pointer protocol), puts it at X, Y of an
// output of WIDTH x HEIGHT, prints "ready" and keeps the pointer for SECONDS (it goes away with the
// connection).
//   wayland_pointer X Y WIDTH HEIGHT SECONDS
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The protocol's interfaces, written out here: the protocol's description file is not installed on
// this system, and the two interfaces need only their requests' signatures, in the protocol's order.
const wl_interface *kNoTypes[8] = {};

const wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},   {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},   {"axis", "uuf", kNoTypes},
    {"frame", "", kNoTypes},       {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes}, {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, kPointerRequests, 0, nullptr};

const wl_interface *kCreateTypes[] = {&wl_seat_interface, &kPointerInterface};
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreateTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kManagerInterface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, nullptr};

constexpr uint32_t kMotionAbsolute = 1;
constexpr uint32_t kFrame = 4;

struct Globals
{
    wl_seat *seat = nullptr;
    wl_proxy *manager = nullptr;
};

void OnGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (!std::strcmp(interface, wl_seat_interface.name) && !globals->seat)
        globals->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!std::strcmp(interface, kManagerInterface.name))
        globals->manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &kManagerInterface, 1));
}

void OnGlobalRemove(void *, wl_registry *, uint32_t)
{}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

uint32_t NowMs()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 6) {
        std::fputs("usage: wayland_pointer X Y WIDTH HEIGHT SECONDS\n", stderr);
        return 2;
    }
    const uint32_t x = uint32_t(std::atoi(argv[1])), y = uint32_t(std::atoi(argv[2]));
    const uint32_t width = uint32_t(std::atoi(argv[3])), height = uint32_t(std::atoi(argv[4]));
    const double seconds = std::atof(argv[5]);
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("wayland_pointer: no Wayland display\n", stderr);
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.manager) {
        std::fputs("wayland_pointer: the compositor has no virtual pointers\n", stderr);
        return 1;
    }
    wl_proxy *pointer = wl_proxy_marshal_constructor(globals.manager, 0, &kPointerInterface,
                                                     reinterpret_cast<wl_proxy *>(globals.seat), nullptr);
    wl_proxy_marshal(pointer, kMotionAbsolute, NowMs(), x, y, width, height);
    wl_proxy_marshal(pointer, kFrame);
    wl_display_roundtrip(display);
    std::puts("ready");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (wl_display_roundtrip(display) < 0)
            break;
    }
    wl_display_disconnect(display);
    return 0;
}
