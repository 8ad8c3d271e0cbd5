// StandardLib: general drawing helpers shared by the program's own drawing.
#pragma once

#include <cstdint>

namespace StandardLib {

// A line from (x0, y0) to (x1, y1) and over it a filled triangular head of
// `size` pixels whose point is (x1, y1), 0.3 radians either side of the shaft.
void Arrow(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
           std::uint32_t size, unsigned colour);

// The direction Arrow gives the shaft, in radians: 1.57 or -1.57 for a
// vertical shaft, otherwise arctan of the slope plus 3.14 when it points left.
float Richting(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1);

}  // namespace StandardLib
