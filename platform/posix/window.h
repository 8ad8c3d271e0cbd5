// The window on POSIX systems: one record per window system, each opening the
// window its own way; which ones are tried, and in which order, is said once,
// in window.cpp.
#pragma once

#include "platform/surface.h"

#include <span>

namespace posix {

struct WindowSystem {
    // Whether the system can be there at all, from the environment alone;
    // when not, it is not started (and its libraries not loaded).
    bool (*present)();

    // The calls of backend.h for this system: open the window (false leaves
    // nothing open), show boxes, handle what came, wait.
    bool (*open)(int x, int y, surface::Surface picture);
    bool (*showBoxes)(surface::Surface picture, std::span<const surface::Box> boxes,
                      std::span<const surface::Box> differing);
    void (*poll)();
    void (*wait)(int ms);
};

// The console's descriptor to wake a wait for: standard input while a key
// can be read from it, else -1.
int consoleToWaitOn();

// A wait found the console readable (`revents` of its poll entry, 0 when it
// was not waited on): until the kit next reads it, no wait ends for it
// again, so a sleep goes on sleeping rather than waking at once over and
// over for a key that is only read when the sleep is over.
void consoleWaitedOn(short revents);

}  // namespace posix

namespace x11 {
extern const posix::WindowSystem window;  // X11, its own client (x11/window.cpp)
}

namespace wayland {
extern const posix::WindowSystem window;  // Wayland, its own client (wayland/window.cpp)
}
