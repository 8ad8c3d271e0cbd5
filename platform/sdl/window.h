// Between the SDL window and the SDL sleep: waiting is waiting for the
// window's events.
#pragma once

namespace sdl {

// Waits up to `ms` milliseconds for the window's next event and handles it.
void waitForEvent(int ms);

}  // namespace sdl
