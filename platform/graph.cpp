#include "platform/graph.h"

#include <algorithm>
#include <vector>

namespace Graph {

namespace {

constexpr std::uint32_t maxSide = 4096;
constexpr unsigned backgroundColour = 0;

std::vector<std::uint8_t> pixels;
surface::Surface current{nullptr, 0, 0};

// Per row, the columns drawn on since the last clear (all others hold the
// background), and the columns cleared since changes were last taken.
// Clearing and showing only these keeps a frame's cost to what its shapes
// cover.
std::vector<surface::Extent> drawn;
std::vector<surface::Extent> cleared;

// The surface as the rasterizer sees it: writing widens `drawn`.
surface::Surface target()
{
    surface::Surface s = current;
    s.damage = drawn.data();
    return s;
}

}  // namespace

bool OpenSurface(std::uint32_t width, std::uint32_t depth)
{
    if (width == 0 || depth == 0 || width > maxSide || depth > maxSide) {
        return false;
    }
    pixels.assign(std::size_t{width} * depth, backgroundColour);
    current = {pixels.data(), static_cast<int>(width), static_cast<int>(depth)};
    drawn.assign(depth, surface::noColumns);
    // A new surface has never been shown: all of it counts as changed.
    cleared.assign(depth, surface::Extent{0, static_cast<int>(width)});
    return true;
}

surface::Surface CurrentSurface()
{
    return current;
}

void TakeChanges(std::span<surface::Extent> rows)
{
    const std::size_t count = std::min(rows.size(), cleared.size());
    for (std::size_t y = 0; y < count; ++y) {
        rows[y] = surface::join(cleared[y], drawn[y]);
        cleared[y] = surface::noColumns;
    }
}

void ClearScreen(unsigned area)
{
    if (area != 0 || current.pixels == nullptr) {
        return;
    }
    for (std::size_t y = 0; y < drawn.size(); ++y) {
        const surface::Extent e = drawn[y];
        if (e.left < e.right) {
            std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(y * current.width + e.left),
                      pixels.begin() + static_cast<std::ptrdiff_t>(y * current.width + e.right),
                      backgroundColour);
            cleared[y] = surface::join(cleared[y], e);
            drawn[y] = surface::noColumns;
        }
    }
}

void Line(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, unsigned colour)
{
    if (current.pixels != nullptr) {
        surface::line(target(), x0, y0, x1, y1, colour);
    }
}

void Disc(std::uint32_t x, std::uint32_t y, std::uint32_t r, unsigned colour)
{
    if (current.pixels != nullptr) {
        surface::disc(target(), x, y, r, colour);
    }
}

void Polygon(std::span<const std::int64_t> px, std::span<const std::int64_t> py, unsigned colour,
             bool fill)
{
    if (current.pixels != nullptr) {
        surface::polygon(target(), px, py, colour, fill);
    }
}

}  // namespace Graph
