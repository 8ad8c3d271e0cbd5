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

// Back to how the kit is before its first call: no console claimed, no
// window, no keys queued, no line open.
void reset();

}  // namespace kit
