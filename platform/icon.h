// The program's icon, drawn here alone: a red disc on black, its radius 0.4
// of the side, its edge blended from 4 by 4 samples a pixel. The X11 window
// hands it to the desktop, and the build writes it out as the desktop's
// PNG icons (tools/icon_png.cpp).
#pragma once

#include <cstdint>

namespace icon {

// The pixel at column x, row y of the picture `side` pixels square, as
// 0xAARRGGBB (opaque).
std::uint32_t pixel(int side, int x, int y);

}  // namespace icon
