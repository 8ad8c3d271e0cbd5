#include "platform/graph.h"

#include <vector>

namespace Graph {

namespace {

constexpr std::uint32_t maxSide = 4096;
constexpr unsigned backgroundColour = 0;

std::vector<std::uint8_t> pixels;
surface::Surface current{nullptr, 0, 0};

}  // namespace

bool OpenSurface(std::uint32_t width, std::uint32_t depth)
{
    if (width == 0 || depth == 0 || width > maxSide || depth > maxSide) {
        return false;
    }
    pixels.assign(std::size_t{width} * depth, backgroundColour);
    current = {pixels.data(), static_cast<int>(width), static_cast<int>(depth)};
    return true;
}

surface::Surface CurrentSurface()
{
    return current;
}

void ClearScreen(unsigned area)
{
    if (area == 0 && current.pixels != nullptr) {
        surface::fill(current, backgroundColour);
    }
}

void Line(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, unsigned colour)
{
    if (current.pixels != nullptr) {
        surface::line(current, x0, y0, x1, y1, colour);
    }
}

void Disc(std::uint32_t x, std::uint32_t y, std::uint32_t r, unsigned colour)
{
    if (current.pixels != nullptr) {
        surface::disc(current, x, y, r, colour);
    }
}

void Polygon(std::span<const std::int64_t> px, std::span<const std::int64_t> py, unsigned colour,
             bool fill)
{
    if (current.pixels != nullptr) {
        surface::polygon(current, px, py, colour, fill);
    }
}

}  // namespace Graph
