#include "platform/surface.h"

#include "platform/wide.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace surface {

namespace {

using wide::Wide;

bool inDomain(std::int64_t v)
{
    return v >= -coordinateLimit && v <= coordinateLimit;
}

// Below this magnitude every coordinate, radius and difference of the drawing
// is taken in plain 64-bit arithmetic, as nearly everything on a screen is.
// With |v| < 2^29 a difference of two is below 2^30 and a doubled one below
// 2^31; the largest product then (a line's start or clip, a polygon's
// crossing, a disc's (2r)^2) stays below 2^62, the sum of two below 2^63.
// Beyond it the same values are taken in 128 bits (wide.h).
constexpr std::int64_t smallLimit = std::int64_t{1} << 29;

bool small(std::int64_t v)
{
    return v > -smallLimit && v < smallLimit;
}

// floor(n / d) and what is left (0 <= left < d) of n = a * b + extra, for d > 0
// and a quotient that fits in 64 bits. `inSmall`: a * b + extra is known to fit
// in 64 bits.
wide::Division divide(std::int64_t a, std::int64_t b, std::int64_t extra, std::int64_t d,
                      bool inSmall)
{
    if (inSmall) {
        const std::int64_t n = a * b + extra;
        std::int64_t q = n / d;
        std::int64_t r = n % d;
        if (r < 0) {
            --q;
            r += d;
        }
        return {q, r};
    }
    return wide::floorDivide(wide::multiply(a, b) + wide::fromInt(extra), d);
}

// Largest s with s * s <= n, for 0 <= n < 2^62. The double's root is within
// far less than 1 of the true one; the loops make it exact.
std::int64_t smallIsqrt(std::int64_t n)
{
    auto s = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
    while (s * s > n) {
        --s;
    }
    while ((s + 1) * (s + 1) <= n) {
        ++s;
    }
    return s;
}

// Largest s with s * s <= n, for 0 <= n < 2^100.
std::int64_t isqrt(Wide n)
{
    auto s = static_cast<std::int64_t>(std::sqrt(wide::toDouble(n)));
    while (s > 0 && n < wide::multiply(s, s)) {
        --s;
    }
    while (wide::multiply(s + 1, s + 1) <= n) {
        ++s;
    }
    return s;
}

// Widens row y's damage to cover columns [from, to), from < to.
void mark(Surface s, std::int64_t y, std::int64_t from, std::int64_t to)
{
    if (s.damage != nullptr) {
        Extent& e = s.damage[y];
        const auto left = static_cast<int>(from);
        const auto right = static_cast<int>(to);
        if (e.left >= e.right) {
            e = {left, right};
        } else {
            e.left = std::min(e.left, left);
            e.right = std::max(e.right, right);
        }
    }
}

void plot(Surface s, std::int64_t x, std::int64_t y, std::uint8_t colour)
{
    if (x >= 0 && x < s.width && y >= 0 && y < s.height) {
        s.pixels[y * s.width + x] = colour;
        mark(s, y, x, x + 1);
    }
}

// Sets n > 0 bytes from p to colour. The short runs of a shape's rows, the
// most common, are written in a few (overlapping) stores rather than a call.
inline void setBytes(std::uint8_t* p, std::int64_t n, std::uint8_t colour)
{
    if (n > 32) {
        std::memset(p, colour, static_cast<std::size_t>(n));
        return;
    }
    const std::uint64_t eight = 0x0101010101010101u * colour;
    if (n >= 8) {
        for (std::int64_t k = 0; k + 8 < n; k += 8) {
            std::memcpy(p + k, &eight, sizeof eight);
        }
        std::memcpy(p + n - 8, &eight, sizeof eight);
    } else if (n >= 4) {
        const auto four = static_cast<std::uint32_t>(eight);
        std::memcpy(p, &four, sizeof four);
        std::memcpy(p + n - 4, &four, sizeof four);
    } else {
        p[0] = colour;
        p[n / 2] = colour;
        p[n - 1] = colour;
    }
}

// Lights columns [from, to) of row y, a row of the surface, clipped to its
// columns.
inline void spanOnRow(Surface s, std::int64_t y, std::int64_t from, std::int64_t to,
                      std::uint8_t colour)
{
    from = std::max<std::int64_t>(from, 0);
    to = std::min<std::int64_t>(to, s.width);
    if (from < to) {
        setBytes(s.pixels + y * s.width + from, to - from, colour);
        mark(s, y, from, to);
    }
}

// A line along its major axis u (the other axis is v), with u0 <= u1 and
// |v1 - v0| <= u1 - u0 = du > 0. At u = u0 + t its pixel is at
// v(t) = v0 + floor((2 t dv + du) / (2 du)).
struct Walk {
    std::int64_t u0, v0, u1, v1;
    bool inSmall;  // all four below smallLimit
};

// The pixels of a walk with u in [first, last] and v = v(first) onwards, all
// on the surface: `remainder` is what floor division leaves of v(first).
// `xMajor` says u is the column.
template <bool xMajor>
void lightWalk(Surface s, const Walk& w, std::int64_t first, std::int64_t last, std::int64_t v,
               std::int64_t remainder, std::uint8_t colour)
{
    const std::int64_t twoDu = 2 * (w.u1 - w.u0);
    const std::int64_t twoDv = 2 * (w.v1 - w.v0);
    if constexpr (xMajor) {
        // One row at a time: the columns of a row are a run, its damage
        // widened once.
        std::uint8_t* row = s.pixels + v * s.width;
        std::int64_t runStart = first;
        for (std::int64_t u = first;; ++u) {
            row[u] = colour;
            if (u == last) {
                break;
            }
            remainder += twoDv;
            if (remainder >= twoDu) {
                remainder -= twoDu;
                mark(s, v, runStart, u + 1);
                runStart = u + 1;
                ++v;
                row += s.width;
            } else if (remainder < 0) {
                remainder += twoDu;
                mark(s, v, runStart, u + 1);
                runStart = u + 1;
                --v;
                row -= s.width;
            }
        }
        mark(s, v, runStart, last + 1);
    } else {
        std::uint8_t* pixel = s.pixels + first * s.width + v;
        for (std::int64_t u = first;; ++u) {
            *pixel = colour;
            mark(s, u, v, v + 1);
            if (u == last) {
                break;
            }
            pixel += s.width;
            remainder += twoDv;
            if (remainder >= twoDu) {
                remainder -= twoDu;
                ++v;
                ++pixel;
            } else if (remainder < 0) {
                remainder += twoDu;
                --v;
                --pixel;
            }
        }
    }
}

// Lights the pixels of a walk that lie on the surface, whose u runs over
// [0, uEnd) and v over [0, vEnd). The range of t on which v(t) stays on the
// surface is found once, exactly, so no pixel is tested on its own.
template <bool xMajor>
void walk(Surface s, const Walk& w, std::int64_t uEnd, std::int64_t vEnd, std::uint8_t colour)
{
    const std::int64_t du = w.u1 - w.u0;
    const std::int64_t dv = w.v1 - w.v0;
    const std::int64_t high = vEnd - 1;
    // v(t) >= 0   <=>  2 t dv >= -du (2 v0 + 1)
    // v(t) <= high <=>  2 t dv <= du (2 (high - v0) + 1) - 1
    // Each bound is worked out only where it cuts the line, so t and the
    // factor next to du stay within the line's own size.
    std::int64_t tFirst = 0;
    std::int64_t tLast = du;
    if (dv > 0) {
        if (w.v0 > high || w.v1 < 0) {
            return;
        }
        if (w.v0 < 0) {
            tFirst = -divide(du, 2 * w.v0 + 1, 0, 2 * dv, w.inSmall).quotient;
        }
        if (w.v1 > high) {
            tLast = divide(du, 2 * (high - w.v0) + 1, -1, 2 * dv, w.inSmall).quotient;
        }
    } else if (dv < 0) {
        if (w.v0 < 0 || w.v1 > high) {
            return;
        }
        if (w.v0 > high) {
            tFirst = -divide(du, 2 * (high - w.v0) + 1, -1, -2 * dv, w.inSmall).quotient;
        }
        if (w.v1 < 0) {
            tLast = divide(du, 2 * w.v0 + 1, 0, -2 * dv, w.inSmall).quotient;
        }
    } else if (w.v0 < 0 || w.v0 > high) {
        return;
    }
    const std::int64_t first = std::max<std::int64_t>(w.u0 + tFirst, 0);
    const std::int64_t last = std::min<std::int64_t>(w.u0 + tLast, uEnd - 1);
    if (first > last) {
        return;
    }
    // v at the first visible u, exactly; from there the remainder steps.
    std::int64_t v = w.v0;
    std::int64_t remainder = du;
    if (first != w.u0) {
        const wide::Division d = divide(2 * (first - w.u0), dv, du, 2 * du, w.inSmall);
        v += d.quotient;
        remainder = d.remainder;
    }
    lightWalk<xMajor>(s, w, first, last, v, remainder, colour);
}

// One edge of a polygon's fill, top end first, on the rows [from, to) it
// crosses on the surface. Its crossing's first lit pixel on row py is
// -floor(m / twoDy) for m = -((2 xa - 1) dy + (2 (py - ya) + 1) (xb - xa)),
// kept as quotient and remainder; from row to row m changes by
// -2 (xb - xa) = step * twoDy + stepLeft.
struct Edge {
    std::int64_t from, to;
    std::int64_t quotient, remainder;
    std::int64_t step, stepLeft;
    std::int64_t twoDy;
};

}  // namespace

void fill(Surface s, unsigned colour)
{
    if (colour >= paletteSize) {
        return;
    }
    std::memset(s.pixels, static_cast<int>(colour),
                static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
    if (s.damage != nullptr) {
        std::fill(s.damage, s.damage + s.height, Extent{0, s.width});
    }
}

void disc(Surface s, std::int64_t x, std::int64_t y, std::int64_t r, unsigned colour)
{
    if (colour >= paletteSize || !inDomain(x) || !inDomain(y) || r < 0 || r > coordinateLimit) {
        return;
    }
    const auto c = static_cast<std::uint8_t>(colour);
    if (r == 0) {
        plot(s, x, y, c);
        return;
    }
    const std::int64_t top = std::max<std::int64_t>(y - r, 0);
    const std::int64_t bottom = std::min<std::int64_t>(y + r, s.height);
    // In doubled units: centre offsets dx = 2px + 1 - 2x, dy likewise; a pixel
    // is lit when dx^2 + dy^2 <= (2r)^2. On the rows of the box |dy| < 2r, so
    // every row has room. |2px + 1 - 2x| <= reach  <=>
    // ceil((2x - 1 - reach) / 2) <= px <= floor((2x - 1 + reach) / 2).
    if (small(r)) {
        // (2r)^2 < 2^62.
        const std::int64_t r2 = 4 * r * r;
        std::int64_t dy = 2 * top + 1 - 2 * y;
        for (std::int64_t py = top; py < bottom; ++py, dy += 2) {
            const std::int64_t reach = smallIsqrt(r2 - dy * dy);
            // Shifts are floor divisions by 2.
            spanOnRow(s, py, (2 * x - reach) >> 1, ((2 * x - 1 + reach) >> 1) + 1, c);
        }
        return;
    }
    const Wide r2 = wide::multiply(2 * r, 2 * r);
    for (std::int64_t py = top; py < bottom; ++py) {
        const std::int64_t dy = 2 * py + 1 - 2 * y;
        const std::int64_t reach = isqrt(r2 - wide::multiply(dy, dy));
        spanOnRow(s, py, (2 * x - reach) >> 1, ((2 * x - 1 + reach) >> 1) + 1, c);
    }
}

void line(Surface s, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
          unsigned colour)
{
    if (colour >= paletteSize || !inDomain(x0) || !inDomain(y0) || !inDomain(x1) || !inDomain(y1)) {
        return;
    }
    const auto c = static_cast<std::uint8_t>(colour);
    if (x0 == x1 && y0 == y1) {
        plot(s, x0, y0, c);
        return;
    }
    const bool inSmall = small(x0) && small(y0) && small(x1) && small(y1);
    if (std::abs(x1 - x0) >= std::abs(y1 - y0)) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        walk<true>(s, {x0, y0, x1, y1, inSmall}, s.width, s.height, c);
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        walk<false>(s, {y0, x0, y1, x1, inSmall}, s.height, s.width, c);
    }
}

void polygon(Surface s, std::span<const std::int64_t> xs, std::span<const std::int64_t> ys,
             unsigned colour, bool filled)
{
    const std::size_t n = std::min(xs.size(), ys.size());
    if (colour >= paletteSize || n == 0 || n > maxPolygonVertices) {
        return;
    }
    bool inSmall = true;
    for (std::size_t k = 0; k < n; ++k) {
        if (!inDomain(xs[k]) || !inDomain(ys[k])) {
            return;
        }
        inSmall = inSmall && small(xs[k]) && small(ys[k]);
    }

    if (filled) {
        const auto [lowest, highest] = std::minmax_element(ys.begin(), ys.begin() + n);
        const std::int64_t top = std::max<std::int64_t>(*lowest, 0);
        const std::int64_t bottom = std::min<std::int64_t>(*highest, s.height);
        // An edge counts on row py when ya <= py < yb (its top end ya), so a
        // shared vertex is counted once and a level edge never.
        Edge edges[maxPolygonVertices];
        std::size_t edgeCount = 0;
        for (std::size_t k = 0; k < n; ++k) {
            std::int64_t xa = xs[k], ya = ys[k];
            std::int64_t xb = xs[(k + 1) % n], yb = ys[(k + 1) % n];
            if (ya > yb) {
                std::swap(xa, xb);
                std::swap(ya, yb);
            }
            const std::int64_t from = std::max(ya, top);
            const std::int64_t to = std::min(yb, bottom);
            if (from >= to) {
                continue;
            }
            // Crossing at centre height py + 0.5; its first lit pixel is
            // ceil(xCross - 0.5), taken exactly in doubled units at the first
            // row, then stepped.
            const std::int64_t dy = yb - ya;
            const std::int64_t dx = xb - xa;
            Edge& e = edges[edgeCount++];
            e.from = from;
            e.to = to;
            e.twoDy = 2 * dy;
            wide::Division start{};
            if (inSmall) {
                // |2xa - 1| dy < 2^60, (2 (from - ya) + 1) |dx| < 2^61.
                start = divide(1 - 2 * xa, dy, -(2 * (from - ya) + 1) * dx, e.twoDy, true);
            } else {
                start = wide::floorDivide(
                    -(wide::multiply(2 * xa - 1, dy) + wide::multiply(2 * (from - ya) + 1, dx)),
                    e.twoDy);
            }
            e.quotient = start.quotient;
            e.remainder = start.remainder;
            const wide::Division step = divide(-2, dx, 0, e.twoDy, true);
            e.step = step.quotient;
            e.stepLeft = step.remainder;
        }
        std::int64_t crossings[maxPolygonVertices];
        for (std::int64_t py = top; py < bottom; ++py) {
            std::size_t count = 0;
            for (std::size_t k = 0; k < edgeCount; ++k) {
                Edge& e = edges[k];
                if (py < e.from || py >= e.to) {
                    continue;
                }
                // Insertion into the row's crossings, kept in x order.
                const std::int64_t start = -e.quotient;
                std::size_t at = count++;
                for (; at > 0 && crossings[at - 1] > start; --at) {
                    crossings[at] = crossings[at - 1];
                }
                crossings[at] = start;
                e.quotient += e.step;
                e.remainder += e.stepLeft;
                if (e.remainder >= e.twoDy) {
                    e.remainder -= e.twoDy;
                    ++e.quotient;
                }
            }
            for (std::size_t k = 0; k + 1 < count; k += 2) {
                spanOnRow(s, py, crossings[k], crossings[k + 1], static_cast<std::uint8_t>(colour));
            }
        }
    }

    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t next = (k + 1) % n;
        line(s, xs[k], ys[k], xs[next], ys[next], colour);
    }
}

namespace {

// Converts columns [from, to) of one row. Eight pixels alike (most are the
// background) are filled with one colour rather than looked up one by one.
template <typename Pixel>
void convertRow(const std::uint8_t* row, Pixel* target, int from, int to, const Pixel* colour)
{
    constexpr std::uint64_t everyByte = 0x0101010101010101u;
    constexpr std::uint32_t everyFour = 0x01010101u;
    int x = from;
    for (; x + 8 <= to; x += 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, row + x, sizeof eight);
        if (eight == (eight & 0xffu) * everyByte) {
            std::fill_n(target + x, 8, colour[(eight & 0xffu) % paletteSize]);
        } else {
            // A shape's edge: often four alike on one side of it.
            for (int k = x; k < x + 8; k += 4) {
                std::uint32_t four = 0;
                std::memcpy(&four, row + k, sizeof four);
                if (four == (four & 0xffu) * everyFour) {
                    std::fill_n(target + k, 4, colour[(four & 0xffu) % paletteSize]);
                } else {
                    for (int j = k; j < k + 4; ++j) {
                        target[j] = colour[row[j] % paletteSize];
                    }
                }
            }
        }
    }
    for (; x < to; ++x) {
        target[x] = colour[row[x] % paletteSize];
    }
}

}  // namespace

std::pair<int, int> convertExtents(Surface now, std::span<const Extent> rows, Rgb32Target out)
{
    int first = now.height, last = 0;
    const int height = std::min(now.height, static_cast<int>(rows.size()));
    for (int y = 0; y < height; ++y) {
        const int from = std::max(rows[y].left, 0);
        const int to = std::min(rows[y].right, now.width);
        if (from >= to) {
            continue;
        }
        convertRow(now.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(now.width),
                   out.pixels + static_cast<std::size_t>(y) * out.stride, from, to, out.colour);
        first = std::min(first, y);
        last = y + 1;
    }
    return {first, last};
}

namespace {

template <typename Pixel>
void convertBoxesOf(Surface now, std::span<const Box> boxes, PixelTarget<Pixel> out)
{
    const auto width = static_cast<std::size_t>(now.width);
    for (const Box& b : boxes) {
        const int left = std::max(b.left, 0);
        const int right = std::min(b.right, now.width);
        if (b.bottom == b.top + 1 && right - left < 8 && b.top >= 0 && b.top < now.height) {
            // A short run of one row, as most of a frame's changes come:
            // pixel by pixel.
            const std::uint8_t* row = now.pixels + static_cast<std::size_t>(b.top) * width;
            Pixel* target = out.pixels + static_cast<std::size_t>(b.top) * out.stride;
            for (int x = left; x < right; ++x) {
                target[x] = out.colour[row[x] % paletteSize];
            }
            continue;
        }
        for (int y = std::max(b.top, 0); y < std::min(b.bottom, now.height); ++y) {
            convertRow(now.pixels + static_cast<std::size_t>(y) * width,
                       out.pixels + static_cast<std::size_t>(y) * out.stride, left, right,
                       out.colour);
        }
    }
}

}  // namespace

// The records are small, passed as the rest of the file passes them.
// cppcheck-suppress passedByValue
void convertBoxes(Surface now, std::span<const Box> boxes, PixelTarget<std::uint32_t> out)
{
    convertBoxesOf(now, boxes, out);
}

// cppcheck-suppress passedByValue
void convertBoxes(Surface now, std::span<const Box> boxes, PixelTarget<std::uint16_t> out)
{
    convertBoxesOf(now, boxes, out);
}

// cppcheck-suppress passedByValue
void convertBoxes(Surface now, std::span<const Box> boxes, PixelTarget<std::uint8_t> out)
{
    convertBoxesOf(now, boxes, out);
}

// cppcheck-suppress passedByValue
void convertBoxes(Surface now, std::span<const Box> boxes, Rgb32Target out, int factor)
{
    if (factor <= 1) {
        convertBoxesOf(now, boxes, out);
        return;
    }
    const auto f = static_cast<std::size_t>(factor);
    const auto width = static_cast<std::size_t>(now.width);
    for (const Box& b : boxes) {
        const int left = std::max(b.left, 0);
        const int right = std::min(b.right, now.width);
        if (left >= right) {
            continue;
        }
        const auto from = static_cast<std::size_t>(left) * f;
        const auto count = static_cast<std::size_t>(right - left) * f;
        for (int y = std::max(b.top, 0); y < std::min(b.bottom, now.height); ++y) {
            // The row's first line of blocks, then copies of it below.
            const std::uint8_t* row = now.pixels + static_cast<std::size_t>(y) * width;
            std::uint32_t* first = out.pixels + static_cast<std::size_t>(y) * f * out.stride;
            for (int x = left; x < right; ++x) {
                std::fill_n(first + static_cast<std::size_t>(x) * f, f,
                            out.colour[row[x] % paletteSize]);
            }
            for (std::size_t k = 1; k < f; ++k) {
                std::copy_n(first + from, count, first + k * out.stride + from);
            }
        }
    }
}

namespace {

void cover(Box& box, int left, int top, int right, int bottom)
{
    box.left = std::min(box.left, left);
    box.top = std::min(box.top, top);
    box.right = std::max(box.right, right);
    box.bottom = std::max(box.bottom, bottom);
}

}  // namespace

void widen(std::span<Extent> rows, const Box& b)
{
    const int bottom = std::min(b.bottom, static_cast<int>(rows.size()));
    for (int y = std::max(b.top, 0); y < bottom; ++y) {
        Extent& e = rows[static_cast<std::size_t>(y)];
        e = join(e, {b.left, b.right});
    }
}

namespace {

// Eight bytes of `a` and `b` at `at`, exclusive or: a byte is not zero
// where they differ.
std::uint64_t differing(const std::uint8_t* a, const std::uint8_t* b, int at)
{
    std::uint64_t u = 0, v = 0;
    std::memcpy(&u, a + at, sizeof u);
    std::memcpy(&v, b + at, sizeof v);
    return u ^ v;
}

// Which bytes of `d` (from `differing`) are not zero: bit k for the byte
// at `at + k`.
unsigned byteMask(std::uint64_t d)
{
    if constexpr (std::endian::native == std::endian::big) {
        d = __builtin_bswap64(d);  // the byte at `at` lowest, as below
    }
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
    // The top bit of each byte that is not zero, moved to bit 8k of byte k;
    // the multiplication gathers bit 8k into bit 56 + k, nothing carrying.
    const std::uint64_t top = (((d & low7) + low7) | d) & ~low7;
    return static_cast<unsigned>(((top >> 7) * 0x0102040810204080u) >> 56);
}

// Boxes a row can be joined onto that changedBoxes keeps a list of.
constexpr std::size_t maxOpenBoxes = 64;

// One row's runs of changed columns, each going on through fewer than
// `joinGap` unchanged ones, handed to `found(left, right)` left to right.
// Columns [from, to) are looked at, eight at a time (the last eight of a
// row narrower than its extent's end overlapping those before, the columns
// already looked at left out); most are unchanged, so stretches of 32 alike
// are passed over at once.
template <typename Found>
void rowRuns(const std::uint8_t* a, const std::uint8_t* b, int from, int to, int width, int joinGap,
             Found found)
{
    int left = 0;
    int right = -1;  // no run open
    // The changed columns of eight at `at`, bit k for column at + k (not 0):
    // each stretch of them onto the open run or a new one.
    auto take = [&](int at, unsigned bits) {
        while (bits != 0) {
            const int first = std::countr_zero(bits);
            const int count = std::countr_one(bits >> first);
            const int start = at + first;
            if (right < 0 || start - right >= joinGap) {
                if (right >= 0) {
                    found(left, right);
                }
                left = start;
            }
            right = start + count;
            bits &= ~((2u << (first + count - 1)) - 1);
        }
    };
    int x = from;
    if (width >= 8) {
        while (x + 8 <= to) {
            if (to - x >= 64 && (differing(a, b, x) | differing(a, b, x + 8) |
                                 differing(a, b, x + 16) | differing(a, b, x + 24)) == 0) {
                x += 32;
                continue;
            }
            const std::uint64_t d = differing(a, b, x);
            if (d != 0) {
                take(x, byteMask(d));
            }
            x += 8;
        }
        if (x < to) {
            // The last columns, within eight that the row holds: those of
            // them before x were looked at, those from `to` on are not to be.
            const int at = std::min(x, width - 8);
            const std::uint64_t d = differing(a, b, at);
            const unsigned bits =
                d == 0 ? 0 : byteMask(d) & (0xffu << (x - at)) & (0xffu >> (8 - (to - at)));
            if (bits != 0) {
                take(at, bits);
            }
        }
    } else {
        for (; x < to; ++x) {
            if (a[x] != b[x]) {
                take(x, 1);
            }
        }
    }
    if (right >= 0) {
        found(left, right);
    }
}

}  // namespace

std::size_t changedBoxes(Surface now, const std::uint8_t* shown, std::span<const Extent> rows,
                         std::span<Box> out, int joinGap, Runs* runs)
{
    std::size_t count = 0;
    if (out.empty()) {
        return 0;
    }
    // The boxes that reach the row above or this one, in the order they
    // were made: only these can take a run, the first that overlaps it.
    // Others ended higher up and never take one again. Past the list's room
    // every box is looked at.
    std::size_t open[maxOpenBoxes];
    std::size_t openCount = 0;
    bool openListed = true;
    const int height = std::min(now.height, static_cast<int>(rows.size()));
    for (int y = 0; y < height; ++y) {
        const int to = std::min(rows[y].right, now.width);
        const int from = std::max(rows[y].left, 0);
        if (from >= to) {
            continue;
        }
        std::size_t kept = 0;
        for (std::size_t k = 0; k < openCount; ++k) {
            if (out[open[k]].bottom >= y) {
                open[kept++] = open[k];
            }
        }
        openCount = kept;
        const std::size_t offset =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(now.width);
        const auto take = [&](int left, int right) {
            if (runs != nullptr) {
                if (runs->count < runs->room.size()) {
                    runs->room[runs->count] = Box{left, y, right, y + 1};
                }
                ++runs->count;
            }
            auto takes = [&](const Box& b) {
                return b.bottom >= y && left < b.right + joinGap && b.left < right + joinGap;
            };
            if (openListed) {
                for (std::size_t k = 0; k < openCount; ++k) {
                    if (takes(out[open[k]])) {
                        cover(out[open[k]], left, y, right, y + 1);
                        return;
                    }
                }
            } else {
                for (std::size_t k = 0; k < count; ++k) {
                    if (takes(out[k])) {
                        cover(out[k], left, y, right, y + 1);
                        return;
                    }
                }
            }
            // A new box; when out is full, the last one grows (it need not be
            // listed: whatever no listed box takes goes to it anyway).
            if (count < out.size()) {
                out[count] = Box{left, y, right, y + 1};
                if (openCount < maxOpenBoxes) {
                    open[openCount++] = count;
                } else {
                    openListed = false;
                }
                ++count;
            } else {
                cover(out[count - 1], left, y, right, y + 1);
            }
        };
        if (shown == nullptr) {
            take(from, to);
        } else {
            rowRuns(now.pixels + offset, shown + offset, from, to, now.width, joinGap, take);
        }
    }
    return count;
}

std::size_t differingRuns(Surface now, const std::uint8_t* shown, std::span<const Box> rows,
                          int joinGap, std::span<Box> out)
{
    std::size_t count = 0;
    Box* const room = out.data();
    const std::size_t size = out.size();
    const auto stride = static_cast<std::size_t>(now.width);
    joinGap = std::max(joinGap, 1);
    for (const Box& row : rows) {
        const int y = row.top;
        if (y < 0 || y >= now.height) {
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(y) * stride;
        rowRuns(now.pixels + at, shown + at, std::max(row.left, 0), std::min(row.right, now.width),
                now.width, joinGap, [&](int left, int right) {
                    if (count < size) {
                        room[count] = Box{left, y, right, y + 1};
                    }
                    ++count;
                });
    }
    return count;
}

std::size_t differingRuns(Surface now, const std::uint8_t* shown, std::span<const Extent> rows,
                          int first, int last, int joinGap, std::span<Box> out)
{
    std::size_t count = 0;
    last = std::min({last, now.height, static_cast<int>(rows.size())});
    for (int y = std::max(first, 0); y < last; ++y) {
        const Extent e = rows[static_cast<std::size_t>(y)];
        if (e.left < e.right) {
            const Box row{e.left, y, e.right, y + 1};
            count += differingRuns(now, shown, std::span<const Box>(&row, 1), joinGap,
                                   out.subspan(std::min(count, out.size())));
        }
    }
    return count;
}

namespace {

std::int64_t area(const Box& b)
{
    return std::int64_t{b.right - b.left} * (b.bottom - b.top);
}

Box hull(const Box& a, const Box& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

}  // namespace

std::size_t mergeBoxes(std::span<Box> boxes, std::int64_t boxCost)
{
    std::size_t count = boxes.size();
    for (;;) {
        // The pair whose union adds least to the two boxes' cost, within
        // what a box costs (any cost, the largest too).
        bool found = false;
        std::int64_t best = 0;
        std::size_t first = 0, second = 0;
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t j = i + 1; j < count; ++j) {
                const std::int64_t added =
                    area(hull(boxes[i], boxes[j])) - area(boxes[i]) - area(boxes[j]);
                if (added <= boxCost && (!found || added < best)) {
                    found = true;
                    best = added;
                    first = i;
                    second = j;
                }
            }
        }
        if (!found) {
            return count;
        }
        boxes[first] = hull(boxes[first], boxes[second]);
        boxes[second] = boxes[count - 1];
        --count;
    }
}

std::size_t piecesOf(std::span<const Box> runs, int boxCost, std::span<Box> out)
{
    // All in locals: the pieces written are Boxes, which the compiler would
    // otherwise take to alias anything kept beside them.
    constexpr std::size_t maxOpen = 64;
    const int cost = std::max(boxCost, 0);
    Box* const pieces = out.data();
    const std::size_t room = out.size();
    if (cost <= 1) {
        // A box costs no more than a pixel (a clip rectangle): growing one
        // would spare nothing, so the runs are the pieces.
        std::copy_n(runs.begin(), std::min(runs.size(), room), pieces);
        return runs.size();
    }
    std::size_t count = 0;
    // The pieces that reached the row above, each as it was then with its
    // place in `out`, and those started or grown on this row.
    struct Open {
        Box box;
        std::size_t at;
    };
    Open open[2][maxOpen];
    std::size_t openCount[2] = {0, 0};
    int row = -1;
    int current = 0;
    for (const Box& run : runs) {
        if (run.top != row) {
            // A new row: what reached the last one is what the runs below
            // may grow; a row skipped leaves none.
            current ^= 1;
            openCount[current] = 0;
            if (run.top != row + 1) {
                openCount[current ^ 1] = 0;
            }
            row = run.top;
        }
        Open* const above = open[current ^ 1];
        const std::size_t aboveCount = openCount[current ^ 1];
        const int runWidth = run.right - run.left;
        // In pixels, from the widths and heights: no area outgrows an int.
        int least = cost + 1;
        std::size_t onto = maxOpen;
        for (std::size_t k = 0; k < aboveCount; ++k) {
            const Box& piece = above[k].box;
            // Too far to one side (the columns between them alone would add
            // more than a box), or grown on this row by an earlier run
            // (then left out of the list: its bottom is past this row).
            if (run.left - piece.right > cost || piece.left - run.right > cost ||
                piece.bottom != row) {
                continue;
            }
            const int height = piece.bottom - piece.top;
            const int width = std::max(piece.right, run.right) - std::min(piece.left, run.left);
            const int added = width * (height + 1) - (piece.right - piece.left) * height - runWidth;
            if (added < least) {
                least = added;
                onto = k;
            }
        }
        Open grown{};
        if (onto != maxOpen) {
            Box& piece = above[onto].box;
            piece = {std::min(piece.left, run.left), piece.top, std::max(piece.right, run.right),
                     run.bottom};
            pieces[above[onto].at] = piece;
            grown = above[onto];
        } else if (count < room) {
            pieces[count] = run;
            grown = {run, count++};
        } else {
            ++count;
            continue;
        }
        if (openCount[current] < maxOpen) {
            open[current][openCount[current]++] = grown;
        }
    }
    return count;
}

}  // namespace surface
