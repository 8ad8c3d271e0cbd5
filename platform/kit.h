// What the services of the platform layer offer one another; not for the
// program's own code.
#pragma once

#include <chrono>

namespace kit {

// Window service.
bool windowOpen();
// Shows the surface on the window, complete.
void showFrame();
// Handles the window's events, waiting up to `wait` for the first one.
void serviceWindow(std::chrono::nanoseconds wait);

// Console service: a key press for the queue, from the window.
void pushKey(char character);

}  // namespace kit
