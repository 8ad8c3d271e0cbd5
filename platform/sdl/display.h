// What the SDL window needs from the display system under it, beyond SDL:
// one file per display system, each describing itself with one of these.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/surface.h"

#include <span>

namespace sdl {

enum class Drawing { bySdl, byDisplay, impossible };

struct DisplaySystem {
    // SDL's name for its driver ("x11", "wayland").
    const char* driver;

    // Whether the system can be there at all; when not, SDL is not asked to
    // start it (and its client library not left to complain).
    bool (*present)();

    // Before SDL starts the driver.
    void (*prepare)();

    // The window is open on this system.
    void (*opened)(SDL_Window* window);

    // Who draws the window: SDL's framebuffer, or this file, which then takes
    // it over and shows the changed boxes itself.
    Drawing (*takeDrawing)(SDL_Window* window);
    void (*showBoxes)(surface::Surface picture, std::span<const surface::Box> boxes);

    // True when key presses come from the system's own events
    // (handleSystemEvent); SDL's key and text events are then not used.
    bool ownKeys;
    void (*handleSystemEvent)(const SDL_SysWMmsg& message);

    // True when the connection to the display is gone for good. (Where the
    // system's own library ends the program then, as Xlib does, never.)
    bool (*lost)(SDL_Window* window);
};

// SDL's handles of the window on the display system `subsystem`; false when
// SDL has none, or the window is on another system.
inline bool handlesOf(SDL_Window* window, SDL_SYSWM_TYPE subsystem, SDL_SysWMinfo& info)
{
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == subsystem;
}

extern const DisplaySystem x11;
extern const DisplaySystem wayland;

}  // namespace sdl
