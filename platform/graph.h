// Graph: the drawing surface of the program's window and the operations that
// draw on it. Every drawing call takes effect on the surface when it returns;
// the window (when there is one) shows the surface once per frame.
#pragma once

#include "platform/surface.h"

#include <cstdint>
#include <span>
#include <utility>

namespace Graph {

// Opens the window with its outer top-left corner at (x, y) and a drawing
// surface of width by depth pixels, cleared to black. False when the window
// system cannot be set up. Defined by the kit (kit.cpp), on the backend.
bool Init(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t depth);

// Area 0 fills the whole surface with the background colour (0, black).
// Other area codes select nothing and draw nothing.
void ClearScreen(unsigned area);

void Line(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, unsigned colour);

// Filled circle in the box (x - r, y - r) to (x + r, y + r), right column and
// bottom row excluded; r = 0 sets the pixel (x, y).
void Disc(std::uint32_t x, std::uint32_t y, std::uint32_t r, unsigned colour);

// Vertex k is (px[k], py[k]). Vertices are signed so that a shape reaching
// past the left or top edge is clipped rather than wrapped around.
void Polygon(std::span<const std::int64_t> px, std::span<const std::int64_t> py, unsigned colour,
             bool fill);

// The surface without a window, for headless drawing: width by depth pixels,
// cleared to black. Sizes outside 1 to 4096 are refused.
bool OpenSurface(std::uint32_t width, std::uint32_t depth);

// The surface drawn on; empty (0 by 0) until one is opened. Read it freely;
// write it only through the operations above, which keep track of the rows
// they touch.
surface::Surface CurrentSurface();

// The columns that may differ from what they were when changes were last
// taken (all of them on a new surface), for showing only what changed: one
// box a row, rows with none left out, top to bottom. Valid until the next
// call of any Graph operation.
std::span<const surface::Box> TakeChangedRows();

// The same, per row: written into `rows` (one per row). Returns the rows
// [first, last) outside which every extent written is empty.
std::pair<int, int> TakeChanges(std::span<surface::Extent> rows);

}  // namespace Graph
