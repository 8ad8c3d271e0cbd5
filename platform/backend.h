// What a platform backend provides: one file per service (console, window,
// sleep), chosen by the build. The shared kit (kit.cpp) builds Graph.Init,
// the key queue, IO and Lib on these and nothing else; a backend reaches
// back only through kit::pushKey and kit::lineOpen.
#pragma once

#include "platform/surface.h"

#include <chrono>
#include <cstddef>

namespace backend {

// ---- console

// Start-up, once, before any other call: claims the console for the run
// and arranges for it to be put back on every way out.
void startConsole();

// Writes text to standard output, whole, at once.
void writeConsole(const char* text, std::size_t length);

// The console's line end.
extern const char* const lineEnd;

// Moves at most one key press typed in the console into the queue, reading
// no more of the console than that key; never waits for a key to come.
void pollConsole();

// ---- window

// Opens the window titled "Graph" with its outer top-left corner at (x, y),
// showing `picture` (its client area is the picture's size). False when the
// window system cannot be set up; then nothing is left open.
bool openWindow(int x, int y, surface::Surface picture);

bool windowOpen();

// Brings the window up to date with what changed on the surface.
void showFrame();

// Handles what the window system has sent (repaints, key presses for the
// queue, a close request to ignore), never waiting.
void pollWindow();

// ---- sleep

// Sleeps for `span` in the operating system, or less when the window or the
// console has something to handle; never busy-waits.
void sleepFor(std::chrono::nanoseconds span);

}  // namespace backend

namespace kit {

// A key press for the queue: its character, 0 for a key without one.
void pushKey(char character);

// True while the last text written ends without a line end, so that a
// message from elsewhere can start on a line of its own.
bool lineOpen();

}  // namespace kit
