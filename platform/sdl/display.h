// What the SDL window needs from the display system under it, beyond SDL:
// one file per display system, chosen by the build.
#pragma once

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/surface.h"

#include <span>

namespace sdl {

// Before SDL starts `driver` ("x11", "wayland").
void prepareDriver(const char* driver);

// The window is open on the driver SDL started.
void windowOpened(SDL_Window* window);

enum class Drawing { bySdl, byDisplay, impossible };

// Who draws the window: SDL's framebuffer, or, for a visual SDL has none
// for, the display system's own file, which then takes it over.
Drawing takeDrawing(SDL_Window* window);

// Shows the boxes of `picture` in the window taken over.
void showBoxes(surface::Surface picture, std::span<const surface::Box> boxes);

// True when key presses come from the display system's own events
// (handleSystemEvent); SDL's key and text events are then not used.
bool ownKeys();

// One of the display system's own events.
void handleSystemEvent(const SDL_SysWMmsg& message);

// True when the connection to the display is gone for good. (Where the
// display system's own library ends the program then, as Xlib does, never.)
bool displayLost(SDL_Window* window);

}  // namespace sdl
