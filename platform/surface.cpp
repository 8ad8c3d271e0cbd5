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

// floor(n / d) for d > 0.
std::int64_t floorDiv(std::int64_t n, std::int64_t d)
{
    std::int64_t q = n / d;
    if (n % d != 0 && n < 0) {
        --q;
    }
    return q;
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

void plot(Surface s, std::int64_t x, std::int64_t y, std::uint8_t colour)
{
    if (x >= 0 && x < s.width && y >= 0 && y < s.height) {
        s.pixels[y * s.width + x] = colour;
        if (s.damage != nullptr) {
            s.damage[y] = join(s.damage[y], {static_cast<int>(x), static_cast<int>(x) + 1});
        }
    }
}

// Lights columns [from, to) of row y, clipped to the surface.
void span(Surface s, std::int64_t y, std::int64_t from, std::int64_t to, std::uint8_t colour)
{
    if (y < 0 || y >= s.height) {
        return;
    }
    from = std::max<std::int64_t>(from, 0);
    to = std::min<std::int64_t>(to, s.width);
    if (from < to) {
        std::memset(s.pixels + y * s.width + from, colour, static_cast<std::size_t>(to - from));
        if (s.damage != nullptr) {
            s.damage[y] = join(s.damage[y], {static_cast<int>(from), static_cast<int>(to)});
        }
    }
}

// Walks a line along its major axis u (the other axis is v), with u0 <= u1 and
// |v1 - v0| <= u1 - u0, over the columns [0, uEnd) only. `put(u, v)` gets
// every pixel of the unclipped line whose u is visible.
template <typename Put>
void walk(std::int64_t u0, std::int64_t v0, std::int64_t u1, std::int64_t v1, std::int64_t uEnd,
          Put put)
{
    const std::int64_t du = u1 - u0;
    const std::int64_t dv = v1 - v0;
    const std::int64_t first = std::max<std::int64_t>(u0, 0);
    const std::int64_t last = std::min<std::int64_t>(u1, uEnd - 1);
    if (first > last) {
        return;
    }
    if (du == 0) {
        put(u0, v0);
        return;
    }
    // v(u) = v0 + floor((2 (u - u0) dv + du) / (2 du)); start it exactly at
    // the first visible u, then step with the remainder.
    const std::int64_t twoDu = 2 * du;
    const Wide numerator = wide::multiply(2 * (first - u0), dv) + wide::fromInt(du);
    auto [quotient, remainder] = wide::floorDivide(numerator, twoDu);
    std::int64_t v = v0 + quotient;
    for (std::int64_t u = first; u <= last; ++u) {
        put(u, v);
        remainder += 2 * dv;
        if (remainder >= twoDu) {
            remainder -= twoDu;
            ++v;
        } else if (remainder < 0) {
            remainder += twoDu;
            --v;
        }
    }
}

struct Crossing {
    std::int64_t start;  // first pixel whose centre is at or right of the crossing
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
    const Wide r2 = wide::multiply(2 * r, 2 * r);
    for (std::int64_t py = top; py < bottom; ++py) {
        // In doubled units: centre offsets dx = 2px + 1 - 2x, dy likewise; a
        // pixel is lit when dx^2 + dy^2 <= (2r)^2.
        const std::int64_t dy = 2 * py + 1 - 2 * y;
        const Wide room = r2 - wide::multiply(dy, dy);
        if (wide::negative(room)) {
            continue;
        }
        const std::int64_t reach = isqrt(room);
        // |2px + 1 - 2x| <= reach  <=>  ceil((2x - 1 - reach) / 2) <= px <= floor((2x - 1 + reach)
        // / 2)
        const std::int64_t from = -floorDiv(-(2 * x - 1 - reach), 2);
        const std::int64_t to = floorDiv(2 * x - 1 + reach, 2);
        span(s, py, from, to + 1, c);
    }
}

void line(Surface s, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
          unsigned colour)
{
    if (colour >= paletteSize || !inDomain(x0) || !inDomain(y0) || !inDomain(x1) || !inDomain(y1)) {
        return;
    }
    const auto c = static_cast<std::uint8_t>(colour);
    if (std::abs(x1 - x0) >= std::abs(y1 - y0)) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        walk(x0, y0, x1, y1, s.width, [&](std::int64_t x, std::int64_t y) { plot(s, x, y, c); });
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        walk(y0, x0, y1, x1, s.height, [&](std::int64_t y, std::int64_t x) { plot(s, x, y, c); });
    }
}

void polygon(Surface s, std::span<const std::int64_t> xs, std::span<const std::int64_t> ys,
             unsigned colour, bool filled)
{
    const std::size_t n = std::min(xs.size(), ys.size());
    if (colour >= paletteSize || n == 0 || n > maxPolygonVertices) {
        return;
    }
    for (std::size_t k = 0; k < n; ++k) {
        if (!inDomain(xs[k]) || !inDomain(ys[k])) {
            return;
        }
    }

    if (filled) {
        const auto [lowest, highest] = std::minmax_element(ys.begin(), ys.begin() + n);
        const std::int64_t top = std::max<std::int64_t>(*lowest, 0);
        const std::int64_t bottom = std::min<std::int64_t>(*highest, s.height);
        Crossing crossings[maxPolygonVertices];
        for (std::int64_t py = top; py < bottom; ++py) {
            std::size_t count = 0;
            for (std::size_t k = 0; k < n; ++k) {
                std::int64_t xa = xs[k], ya = ys[k];
                std::int64_t xb = xs[(k + 1) % n], yb = ys[(k + 1) % n];
                if (ya > yb) {
                    std::swap(xa, xb);
                    std::swap(ya, yb);
                }
                if (!(ya <= py && py < yb)) {
                    continue;
                }
                // Crossing at centre height py + 0.5; its first lit pixel is
                // ceil(xCross - 0.5), taken exactly in doubled units.
                const std::int64_t dy = yb - ya;
                const Wide numerator =
                    wide::multiply(2 * xa - 1, dy) + wide::multiply(2 * (py - ya) + 1, xb - xa);
                crossings[count++] = {-wide::floorDivide(-numerator, 2 * dy).quotient};
            }
            std::sort(crossings, crossings + count,
                      [](Crossing a, Crossing b) { return a.start < b.start; });
            for (std::size_t k = 0; k + 1 < count; k += 2) {
                span(s, py, crossings[k].start, crossings[k + 1].start,
                     static_cast<std::uint8_t>(colour));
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
void convertRow(const std::uint8_t* row, std::uint32_t* target, int from, int to,
                const std::uint32_t* colour)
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

void convertBoxes(Surface now, std::span<const Box> boxes, Rgb32Target out)
{
    const auto width = static_cast<std::size_t>(now.width);
    for (const Box& b : boxes) {
        const int left = std::max(b.left, 0);
        const int right = std::min(b.right, now.width);
        if (b.bottom == b.top + 1 && right - left < 8 && b.top >= 0 && b.top < now.height) {
            // A short run of one row, as most of a frame's changes come:
            // pixel by pixel.
            const std::uint8_t* row = now.pixels + static_cast<std::size_t>(b.top) * width;
            std::uint32_t* target = out.pixels + static_cast<std::size_t>(b.top) * out.stride;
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

// The offsets, 0 to 7, of the first and the last differing byte of eight
// given by `differing` (not zero).
int firstDifferingByte(std::uint64_t d)
{
    if constexpr (std::endian::native == std::endian::little) {
        return std::countr_zero(d) / 8;
    } else {
        return std::countl_zero(d) / 8;
    }
}

int lastDifferingByte(std::uint64_t d)
{
    if constexpr (std::endian::native == std::endian::little) {
        return (63 - std::countl_zero(d)) / 8;
    } else {
        return 7 - std::countr_zero(d) / 8;
    }
}

// `d` from `differing` without its first `k` bytes (0 to 7), as if they
// were alike.
std::uint64_t dropFirstBytes(std::uint64_t d, int k)
{
    const auto bits = static_cast<unsigned>(8 * k);
    if constexpr (std::endian::native == std::endian::little) {
        return d >> bits << bits;
    } else {
        return d << bits >> bits;
    }
}

// Boxes a row can be joined onto that changedBoxes keeps a list of.
constexpr std::size_t maxOpenBoxes = 64;

// `d` from `differing` without its bytes from `k` (1 to 8) on, as if they
// were alike.
std::uint64_t keepFirstBytes(std::uint64_t d, int k)
{
    if (k >= 8) {
        return d;
    }
    const auto bits = static_cast<unsigned>(64 - 8 * k);
    if constexpr (std::endian::native == std::endian::little) {
        return d << bits >> bits;
    } else {
        return d >> bits << bits;
    }
}

// One row's runs of changed columns, each going on through fewer than
// `joinGap` unchanged ones, handed to `found(left, right)` left to right.
// Columns [from, to) are looked at, eight at a time (the last eight of a
// row narrower than its extent's end overlapping those before, the bytes
// already looked at dropped); most are unchanged, so stretches of 32 alike
// are passed over at once.
template <typename Found>
void rowRuns(const std::uint8_t* a, const std::uint8_t* b, int from, int to, int width,
             int joinGap, Found found)
{
    int left = 0;
    int right = -1;  // no run open
    // The changed columns of eight at `at`, given by `d` (not zero).
    auto take = [&](int at, std::uint64_t d) {
        if (joinGap >= 8) {
            // Eight columns are all within reach of each other.
            const int first = at + firstDifferingByte(d);
            if (right >= 0 && first - right < joinGap) {
                right = at + lastDifferingByte(d) + 1;
                return;
            }
            if (right >= 0) {
                found(left, right);
            }
            left = first;
            right = at + lastDifferingByte(d) + 1;
            return;
        }
        while (d != 0) {
            const int k = firstDifferingByte(d);
            const int x = at + k;
            if (right >= 0 && x - right < joinGap) {
                right = x + 1;
            } else {
                if (right >= 0) {
                    found(left, right);
                }
                left = x;
                right = x + 1;
            }
            d = k == 7 ? 0 : dropFirstBytes(d, k + 1);
        }
    };
    int x = from;
    if (width >= 8) {
        while (x + 8 <= to) {
            if (x + 32 <= to && (differing(a, b, x) | differing(a, b, x + 8) |
                                 differing(a, b, x + 16) | differing(a, b, x + 24)) == 0) {
                x += 32;
                continue;
            }
            const std::uint64_t d = differing(a, b, x);
            if (d != 0) {
                take(x, d);
            }
            x += 8;
        }
        if (x < to) {
            // The last columns, within eight that the row holds: those of
            // them before x were looked at, those from `to` on are not to be.
            const int at = std::min(x, width - 8);
            const std::uint64_t d =
                keepFirstBytes(dropFirstBytes(differing(a, b, at), x - at), to - at);
            if (d != 0) {
                take(at, d);
            }
        }
    } else {
        for (; x < to; ++x) {
            if (a[x] != b[x]) {
                const int k = x;
                if (right >= 0 && k - right < joinGap) {
                    right = k + 1;
                } else {
                    if (right >= 0) {
                        found(left, right);
                    }
                    left = k;
                    right = k + 1;
                }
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
        rowRuns(now.pixels + offset, shown + offset, from, to, now.width, joinGap,
                [&](int left, int right) {
                    if (runs != nullptr) {
                        if (runs->count < runs->room.size()) {
                            runs->room[runs->count] = Box{left, y, right, y + 1};
                        }
                        ++runs->count;
                    }
                    auto takes = [&](const Box& b) {
                        return b.bottom >= y && left < b.right + joinGap &&
                               b.left < right + joinGap;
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
                    // A new box; when out is full, the last one grows (it
                    // need not be listed: whatever no listed box takes goes
                    // to it anyway).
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
                });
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
        // The pair whose union adds least to the two boxes' cost.
        std::int64_t best = boxCost + 1;
        std::size_t first = 0, second = 0;
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t j = i + 1; j < count; ++j) {
                const std::int64_t added =
                    area(hull(boxes[i], boxes[j])) - area(boxes[i]) - area(boxes[j]);
                if (added < best) {
                    best = added;
                    first = i;
                    second = j;
                }
            }
        }
        if (best > boxCost) {
            return count;
        }
        boxes[first] = hull(boxes[first], boxes[second]);
        boxes[second] = boxes[count - 1];
        --count;
    }
}

}  // namespace surface
