#include "platform/graph.h"

#include <algorithm>
#include <vector>

namespace Graph {

namespace {

constexpr std::uint32_t maxSide = 4096;
constexpr unsigned backgroundColour = 0;

std::vector<std::uint8_t> pixels;
surface::Surface current{nullptr, 0, 0};

// Rows drawn on since the last clear (all others hold the background), and
// rows changed since the last TakeChangedRows. Clearing only the rows drawn on
// keeps a frame's cost to what its shapes cover.
Rows drawn{0, 0};
Rows changed{0, 0};

void add(Rows& rows, std::int64_t top, std::int64_t bottom)
{
    top = std::max<std::int64_t>(top, 0);
    bottom = std::min<std::int64_t>(bottom, current.height);
    if (top >= bottom) {
        return;
    }
    if (rows.top >= rows.bottom) {
        rows = {static_cast<int>(top), static_cast<int>(bottom)};
    } else {
        rows.top = std::min(rows.top, static_cast<int>(top));
        rows.bottom = std::max(rows.bottom, static_cast<int>(bottom));
    }
}

void touch(std::int64_t top, std::int64_t bottom)
{
    add(drawn, top, bottom);
    add(changed, top, bottom);
}

}  // namespace

bool OpenSurface(std::uint32_t width, std::uint32_t depth)
{
    if (width == 0 || depth == 0 || width > maxSide || depth > maxSide) {
        return false;
    }
    pixels.assign(std::size_t{width} * depth, backgroundColour);
    current = {pixels.data(), static_cast<int>(width), static_cast<int>(depth)};
    drawn = {0, 0};
    changed = {0, current.height};
    return true;
}

surface::Surface CurrentSurface()
{
    return current;
}

Rows TakeChangedRows()
{
    const Rows rows = changed;
    changed = {0, 0};
    return rows;
}

void ClearScreen(unsigned area)
{
    if (area != 0 || current.pixels == nullptr || drawn.top >= drawn.bottom) {
        return;
    }
    const surface::Surface rows{current.pixels + static_cast<std::size_t>(drawn.top) *
                                                     static_cast<std::size_t>(current.width),
                                current.width, drawn.bottom - drawn.top};
    surface::fill(rows, backgroundColour);
    add(changed, drawn.top, drawn.bottom);
    drawn = {0, 0};
}

void Line(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, unsigned colour)
{
    if (current.pixels != nullptr) {
        surface::line(current, x0, y0, x1, y1, colour);
        touch(std::min(y0, y1), std::int64_t{std::max(y0, y1)} + 1);
    }
}

void Disc(std::uint32_t x, std::uint32_t y, std::uint32_t r, unsigned colour)
{
    if (current.pixels != nullptr) {
        surface::disc(current, x, y, r, colour);
        touch(std::int64_t{y} - r, std::int64_t{y} + std::max<std::int64_t>(r, 1));
    }
}

void Polygon(std::span<const std::int64_t> px, std::span<const std::int64_t> py, unsigned colour,
             bool fill)
{
    if (current.pixels != nullptr && !py.empty()) {
        surface::polygon(current, px, py, colour, fill);
        const auto [top, bottom] = std::minmax_element(py.begin(), py.end());
        touch(*top, *bottom + 1);
    }
}

}  // namespace Graph
