#include "draw/standardlib.h"

#include "platform/graph.h"

#include <cmath>

namespace StandardLib {

namespace {

constexpr double F(float value)
{
    return static_cast<double>(value);
}

}  // namespace

float Richting(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1)
{
    if (x0 == x1) {
        return y0 < y1 ? 1.57f : -1.57f;
    }
    // Converted to reals before subtracting, so the differences are signed.
    auto alfa = static_cast<float>(std::atan((static_cast<double>(y1) - static_cast<double>(y0)) /
                                             (static_cast<double>(x1) - static_cast<double>(x0))));
    if (x1 < x0) {
        alfa = static_cast<float>(F(alfa) + F(3.14f));
    }
    return alfa;
}

void Arrow(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
           std::uint32_t size, unsigned colour)
{
    Graph::Line(x0, y0, x1, y1, colour);

    const float alfa = Richting(x0, y0, x1, y1);

    // The head in signed 64-bit arithmetic: a back corner may fall left of or
    // above the surface, or past the unsigned range, and is clipped there.
    // The offsets are at most `size`, truncated toward zero.
    const auto lengte = static_cast<double>(size);
    const std::int64_t xa[3] = {
        x1,
        x1 - static_cast<std::int64_t>(lengte * std::cos(F(alfa) + F(0.3f))),
        x1 - static_cast<std::int64_t>(lengte * std::cos(F(alfa) - F(0.3f))),
    };
    const std::int64_t ya[3] = {
        y1,
        y1 - static_cast<std::int64_t>(lengte * std::sin(F(alfa) + F(0.3f))),
        y1 - static_cast<std::int64_t>(lengte * std::sin(F(alfa) - F(0.3f))),
    };
    Graph::Polygon(xa, ya, colour, true);
}

}  // namespace StandardLib
