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
// (kit::boxCost): there the boxes are a clip region's rectangles, nearly
// free, so the runs of pixels that differ are the boxes.
inline constexpr int sharedBoxCost = 1;

// Back to how the kit is before its first call: no console claimed, no
// window, no keys queued, no line open.
void reset();

}  // namespace kit
