// Which window system the window opens on: X11 first, where the position
// asked for is honoured, then Wayland. The first that opens is used for the
// rest of the run.

#include "platform/posix/window.h"
#include "platform/backend.h"

#include <ctime>

namespace {

const posix::WindowSystem* const systems[] = {&x11::window, &wayland::window};

const posix::WindowSystem* opened = nullptr;

}  // namespace

namespace backend {

bool openWindow(int x, int y, surface::Surface picture)
{
    for (const posix::WindowSystem* system : systems) {
        if (system->present() && system->open(x, y, picture)) {
            opened = system;
            return true;
        }
    }
    return false;
}

bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes,
               std::span<const surface::Box> differing)
{
    return opened->showBoxes(picture, boxes, differing);
}

void pollWindow()
{
    opened->poll();
}

void wait(int ms)
{
    if (opened == nullptr) {
        const timespec span{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        nanosleep(&span, nullptr);
        return;
    }
    opened->wait(ms);
}

}  // namespace backend
