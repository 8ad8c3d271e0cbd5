// The kit's own state, for tests that run it in process on the fake
// backend, and how it finds what changed, for those that show frames as it
// does.
#pragma once

#include <cstddef>

namespace kit {

// How the window's changes are found (shown.h): unchanged pixels that do not
// split a box, and boxes a frame.
inline constexpr int joinGap = 16;
inline constexpr std::size_t maxBoxes = 64;

// What a box costs a screen that reads the pixels from memory it shares
// with the program, in pixels' worth, until its backend says otherwise
// (kit::boxCost): a piece goes on over at most this many alike pixels.
inline constexpr int sharedBoxCost = 4;

// Back to how the kit is before its first call: no console claimed, no
// window, no keys queued, no line open.
void reset();

}  // namespace kit
