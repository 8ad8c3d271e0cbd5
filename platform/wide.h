// Exact integer arithmetic past 64 bits for the rasterizer's clipping, in
// plain 64-bit operations, so 32-bit targets (which have no 128-bit integer)
// draw the same pixels as 64-bit ones.
//
// A Wide is a signed 128-bit integer in two's complement, kept as two 64-bit
// halves. The drawing needs only products of two coordinates, sums of two
// such products, comparisons, and floor division by a positive 64-bit value
// whose quotient fits in 64 bits; nothing else is offered.
#pragma once

#include <cstdint>

namespace surface::wide {

struct Wide {
    std::uint64_t high;  // the upper 64 bits, two's complement
    std::uint64_t low;

    friend constexpr bool operator==(Wide, Wide) = default;
};

inline constexpr Wide fromInt(std::int64_t v)
{
    return {v < 0 ? ~std::uint64_t{0} : 0, static_cast<std::uint64_t>(v)};
}

inline constexpr bool negative(Wide a)
{
    return (a.high >> 63) != 0;
}

inline constexpr Wide operator+(Wide a, Wide b)
{
    const std::uint64_t low = a.low + b.low;
    return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

inline constexpr Wide operator-(Wide a)
{
    const std::uint64_t low = ~a.low + 1;
    return {~a.high + (low == 0 ? 1 : 0), low};
}

inline constexpr Wide operator-(Wide a, Wide b)
{
    return a + -b;
}

inline constexpr bool operator<(Wide a, Wide b)
{
    // Flipping the sign bit orders two's complement as unsigned.
    const std::uint64_t signBit = std::uint64_t{1} << 63;
    const std::uint64_t ah = a.high ^ signBit;
    const std::uint64_t bh = b.high ^ signBit;
    return ah < bh || (ah == bh && a.low < b.low);
}

inline constexpr bool operator>(Wide a, Wide b)
{
    return b < a;
}

inline constexpr bool operator<=(Wide a, Wide b)
{
    return !(b < a);
}

// |v| as an unsigned value; exact for INT64_MIN too.
inline constexpr std::uint64_t magnitude(std::int64_t v)
{
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

// The exact product a * b.
inline constexpr Wide multiply(std::int64_t a, std::int64_t b)
{
    const std::uint64_t x = magnitude(a);
    const std::uint64_t y = magnitude(b);
    // Schoolbook on 32-bit halves: each partial product fits in 64 bits.
    const std::uint64_t mask = 0xffffffffU;
    const std::uint64_t x0 = x & mask, x1 = x >> 32;
    const std::uint64_t y0 = y & mask, y1 = y >> 32;
    const std::uint64_t p00 = x0 * y0;
    const std::uint64_t p01 = x0 * y1;
    const std::uint64_t p10 = x1 * y0;
    const std::uint64_t p11 = x1 * y1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & mask) + (p10 & mask);
    const Wide product{p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
                       (middle << 32) | (p00 & mask)};
    return (a < 0) != (b < 0) ? -product : product;
}

struct Division {
    std::int64_t quotient;
    std::int64_t remainder;  // 0 <= remainder < divisor
};

// floor(n / d) and what is left, for d > 0 and a quotient that fits in 64
// bits (the caller's bounds say so).
inline constexpr Division floorDivide(Wide n, std::int64_t d)
{
    const auto divisor = static_cast<std::uint64_t>(d);
    if (n == fromInt(static_cast<std::int64_t>(n.low))) {
        // Within 64 bits, as nearly everything on a screen is.
        const auto v = static_cast<std::int64_t>(n.low);
        std::int64_t q = v / d;
        std::int64_t r = v % d;
        if (r < 0) {
            --q;
            r += d;
        }
        return {q, r};
    }
    // Long division of |n|, one bit at a time; the remainder stays below
    // d < 2^63, so shifting it left never loses a bit.
    const bool below = negative(n);
    const Wide m = below ? -n : n;
    std::uint64_t quotient = 0;
    std::uint64_t remainder = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const std::uint64_t next = bit >= 64 ? (m.high >> (bit - 64)) & 1 : (m.low >> bit) & 1;
        remainder = (remainder << 1) | next;
        quotient <<= 1;
        if (remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1;
        }
    }
    // Negated as unsigned, so a quotient of -2^63 is no overflow.
    auto q = static_cast<std::int64_t>(below ? ~quotient + 1 : quotient);
    auto r = static_cast<std::int64_t>(remainder);
    if (below) {
        if (r != 0) {
            --q;
            r = d - r;
        }
    }
    return {q, r};
}

// Approximately, for a first guess.
inline double toDouble(Wide a)
{
    const bool below = negative(a);
    const Wide m = below ? -a : a;
    const double value =
        static_cast<double>(m.high) * 18446744073709551616.0 + static_cast<double>(m.low);
    return below ? -value : value;
}

}  // namespace surface::wide
