#include "platform/graph.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace Graph {

namespace {

constexpr std::uint32_t maxSide = 4096;
constexpr unsigned backgroundColour = 0;

std::vector<std::uint8_t> pixels;
surface::Surface current{nullptr, 0, 0};

// Per row, the columns drawn on since changes were last taken (`fresh`, the
// extents the rasterizer widens), those drawn on before that but since the
// last clear (`drawn`; all others hold the background), and the columns
// cleared since changes were last taken. Clearing and showing only these
// keeps a frame's cost to what its shapes cover.
std::vector<surface::Extent> fresh;
std::vector<surface::Extent> drawn;
std::vector<surface::Extent> cleared;
// The rows outside which `fresh`, `drawn` and `cleared` are empty, so that a
// frame walks only the rows its shapes reached. Rows [first, last); empty
// when first >= last.
struct Rows {
    int first;
    int last;
};
constexpr Rows noRows{0, 0};
Rows freshRows = noRows;
Rows drawnRows = noRows;
Rows clearedRows = noRows;

Rows join(Rows a, Rows b)
{
    if (a.first >= a.last) {
        return b;
    }
    if (b.first >= b.last) {
        return a;
    }
    return {std::min(a.first, b.first), std::max(a.last, b.last)};
}

// A shape is about to be drawn within rows [top, bottom] (both included, in
// any range): `freshRows` is widened to hold those on the surface.
void reaching(std::int64_t top, std::int64_t bottom)
{
    top = std::max<std::int64_t>(top, 0);
    bottom = std::min<std::int64_t>(bottom, std::int64_t{current.height} - 1);
    if (top <= bottom) {
        freshRows = join(freshRows, {static_cast<int>(top), static_cast<int>(bottom) + 1});
    }
}

// The surface as the rasterizer sees it: writing widens `fresh`.
surface::Surface target()
{
    surface::Surface s = current;
    s.damage = fresh.data();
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
    fresh.assign(depth, surface::noColumns);
    drawn.assign(depth, surface::noColumns);
    freshRows = noRows;
    drawnRows = noRows;
    // A new surface has never been shown: all of it counts as changed.
    cleared.assign(depth, surface::Extent{0, static_cast<int>(width)});
    clearedRows = {0, static_cast<int>(depth)};
    return true;
}

surface::Surface CurrentSurface()
{
    return current;
}

std::pair<int, int> TakeChanges(std::span<surface::Extent> rows)
{
    const int count = static_cast<int>(std::min(rows.size(), cleared.size()));
    const Rows changed = join(clearedRows, freshRows);
    const int first = std::min(changed.first, count);
    const int last = std::max(std::min(changed.last, count), first);
    std::fill(rows.begin(), rows.begin() + first, surface::noColumns);
    for (int y = first; y < last; ++y) {
        const auto at = static_cast<std::size_t>(y);
        rows[at] = surface::join(cleared[at], fresh[at]);
        drawn[at] = surface::join(drawn[at], fresh[at]);
        fresh[at] = surface::noColumns;
        cleared[at] = surface::noColumns;
    }
    std::fill(rows.begin() + last, rows.begin() + count, surface::noColumns);
    drawnRows = join(drawnRows, freshRows);
    freshRows = noRows;
    clearedRows = noRows;
    return {first, last};
}

void ClearScreen(unsigned area)
{
    if (area != 0 || current.pixels == nullptr) {
        return;
    }
    const Rows all = join(drawnRows, freshRows);
    for (int y = all.first; y < all.last; ++y) {
        const auto at = static_cast<std::size_t>(y);
        const surface::Extent e = surface::join(drawn[at], fresh[at]);
        if (e.left < e.right) {
            const auto row =
                static_cast<std::ptrdiff_t>(at * static_cast<std::size_t>(current.width));
            std::fill(pixels.begin() + row + e.left, pixels.begin() + row + e.right,
                      backgroundColour);
            cleared[at] = surface::join(cleared[at], e);
            drawn[at] = surface::noColumns;
            fresh[at] = surface::noColumns;
        }
    }
    clearedRows = join(clearedRows, all);
    drawnRows = noRows;
    freshRows = noRows;
}

void Line(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, unsigned colour)
{
    if (current.pixels != nullptr) {
        reaching(std::min(y0, y1), std::max(y0, y1));
        surface::line(target(), x0, y0, x1, y1, colour);
    }
}

void Disc(std::uint32_t x, std::uint32_t y, std::uint32_t r, unsigned colour)
{
    if (current.pixels != nullptr) {
        reaching(std::int64_t{y} - r, std::int64_t{y} + r);
        surface::disc(target(), x, y, r, colour);
    }
}

void Polygon(std::span<const std::int64_t> px, std::span<const std::int64_t> py, unsigned colour,
             bool fill)
{
    if (current.pixels != nullptr && !py.empty()) {
        const auto [top, bottom] = std::minmax_element(py.begin(), py.end());
        reaching(*top, *bottom);
        surface::polygon(target(), px, py, colour, fill);
    }
}

}  // namespace Graph
