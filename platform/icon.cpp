#include "platform/icon.h"

namespace icon {

std::uint32_t pixel(int side, int x, int y)
{
    // In eighths of a pixel, exact in integers: the centre, the radius, and
    // the samples at the centres of a 4 by 4 grid in the pixel.
    const std::int64_t centre = std::int64_t{side} * 4;
    const std::int64_t radius = std::int64_t{side} * 8 * 4 / 10;
    std::uint32_t inside = 0;
    for (std::int64_t sy = 1; sy < 8; sy += 2) {
        for (std::int64_t sx = 1; sx < 8; sx += 2) {
            const std::int64_t dx = std::int64_t{x} * 8 + sx - centre;
            const std::int64_t dy = std::int64_t{y} * 8 + sy - centre;
            inside += dx * dx + dy * dy <= radius * radius ? 1 : 0;
        }
    }
    return 0xff000000U | (inside * 255 / 16) << 16;
}

}  // namespace icon
