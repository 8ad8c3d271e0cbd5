// What the SDL window needs from the display system under it, beyond SDL:
// one file per display system, each describing itself with one record. A
// hook the system does not need is left empty.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/surface.h"

#include <span>

namespace sdl {

// Puts boxes of the picture on the screen, of whose pixels only those in
// `differing` changed (backend.h); false when they could not be put there
// now.
using ShowBoxes = bool (*)(surface::Surface picture, std::span<const surface::Box> boxes,
                           std::span<const surface::Box> differing);

struct DisplaySystem {
    // SDL's name for its driver ("x11", "wayland").
    const char* driver = nullptr;

    // Whether the system can be there at all; when not, SDL is not asked to
    // start it (and its client library not left to complain). Empty: ask.
    bool (*present)() = nullptr;

    // Before SDL starts the driver.
    void (*prepare)() = nullptr;

    // After SDL has tried to start the driver, whether or not it did.
    void (*started)() = nullptr;

    // How the open window showing `picture` is drawn: the way boxes reach
    // the screen, or nullptr when the window cannot be drawn at all. Empty:
    // through SDL's framebuffer.
    ShowBoxes (*takeDrawing)(SDL_Window* window, surface::Surface picture) = nullptr;

    // When set, key presses come from the system's own events, handed over
    // here; SDL's key and text events are then not used.
    void (*systemEvent)(const SDL_SysWMmsg& message) = nullptr;

    // True when the connection to the display is gone for good. Empty where
    // the system's own library says so itself.
    bool (*lost)() = nullptr;

    // When set, the window waits here rather than in SDL: the descriptor of
    // the connection, with every request sent, to wait on for more events.
    // SDL reads the connection only when it has something, so that a frame
    // costs no empty reads.
    int (*connection)() = nullptr;

    // With connection: whether events have been read already and wait to
    // be handled (so a wait must not block).
    bool (*eventsRead)() = nullptr;
};

// Drawing through SDL's framebuffer (framebuffer.cpp), for a display
// system that has nothing better: opens it for the window, nullptr when
// SDL has none for it.
ShowBoxes framebuffer(SDL_Window* window, surface::Surface picture);

// The framebuffer went with a change of the window's size: a new one is
// taken for the next boxes.
void dropFramebuffer();

// SDL's handles of the window on the display system `subsystem`; false when
// SDL has none, or the window is on another system.
inline bool handlesOf(SDL_Window* window, SDL_SYSWM_TYPE subsystem, SDL_SysWMinfo& info)
{
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == subsystem;
}

extern const DisplaySystem x11;

}  // namespace sdl
