// recorder_bench_animator: keeps $DISPLAY busy like a working desktop (moving coloured panels, a
// scrolling strip and a moving pointer) at 30 updates a second, for the given number of seconds.
// Given a size, it keeps to a window of that size at the top-left corner and leaves the pointer
// alone (a test puts it elsewhere and looks for it there).
//   recorder_bench_animator SECONDS [WIDTHxHEIGHT]
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char *argv[])
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("recorder_bench_animator: no display\n", stderr);
        return 1;
    }
    const int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    const bool region = argc > 2 && std::sscanf(argv[2], "%dx%d", &width, &height) == 2;
    if (width < 240 || height < 320) {
        std::fputs("recorder_bench_animator: the window must be at least 240 x 320\n", stderr);
        return 2;
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixel = 0x202428;
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, unsigned(width),
                                        unsigned(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0;; ++tick) {
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds))
            break;
        // Panels that drift and change colour.
        for (int i = 0; i < 24; ++i) {
            const int x = (i * 173 + tick * (3 + i % 5)) % (width - 200);
            const int y = (i * 97 + tick * (2 + i % 3)) % (height - 150);
            XSetForeground(display, gc, 0x3050A0u + unsigned((i * 0x1F3D5B + tick * 0x030201) & 0xFFFFFF));
            XFillRectangle(display, window, gc, x, y, 200, 150);
        }
        // A strip that scrolls, like a page being read.
        XCopyArea(display, window, window, gc, 0, height - 300 + 4, unsigned(width), 296, 0, height - 300);
        XSetForeground(display, gc, unsigned(tick * 0x0A0B0C) & 0xFFFFFF);
        XFillRectangle(display, window, gc, (tick * 37) % width, height - 8, 120, 4);
        if (!region)
            XWarpPointer(display, None, window, 0, 0, 0, 0, (tick * 11) % width, (tick * 7) % height);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
    return 0;
}
