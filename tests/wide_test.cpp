// The rasterizer's 128-bit arithmetic in 64-bit halves, against values worked
// out apart from it (by hand, and checked with arbitrary-precision integers):
// a 32-bit target has nothing wider to hold it against.
#include "platform/wide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

using surface::wide::Wide;
namespace wide = surface::wide;

// Ends of the 64-bit range, used for products and quotients at the edge of what 128 bits must
// hold.
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

// One multiplication case: two factors and the 128-bit product as high and low halves in two's
// complement, so 1 * -1 has every bit set in both halves.
struct Product {
    std::int64_t a, b;
    Wide expected;
};

// Each product is checked half by half. (-2^63)^2 = 2^126 sets only bit 62 of the high half, and
// factors near 2^32 push carries from the partial products into the high half.
TEST(Wide, MultipliesExactly)
{
    const Product cases[] = {
        {0, 0, {0, 0}},
        {1, -1, {0xffffffffffffffff, 0xffffffffffffffff}},
        // (2^63 - 1)^2 = 2^126 - 2^64 + 1
        {max64, max64, {0x3fffffffffffffff, 0x0000000000000001}},
        // (-2^63)^2 = 2^126
        {min64, min64, {0x4000000000000000, 0x0000000000000000}},
        // -2^63 (2^63 - 1) = -2^126 + 2^63
        {min64, max64, {0xc000000000000000, 0x8000000000000000}},
        {min64, -1, {0x0000000000000000, 0x8000000000000000}},
        // The coordinate limit squared: 2^80.
        {std::int64_t{1} << 40, std::int64_t{1} << 40, {0x0000000000010000, 0x0000000000000000}},
        // (2^32 + 1)(2^32 - 1) = 2^64 - 1: every carry out of the middle.
        {4294967297, 4294967295, {0x0000000000000000, 0xffffffffffffffff}},
        {4294967295, 4294967295, {0x0000000000000000, 0xfffffffe00000001}},
        {-2199023255555, 2199023255557, {0xfffffffffffbffff, 0xffffeffffffffff1}},
        {-4398046511105, -4398046511097, {0x00000000000fffff, 0xffffe7fffffffff9}},
    };
    for (const Product& c : cases) {
        const Wide p = wide::multiply(c.a, c.b);
        EXPECT_EQ(p.high, c.expected.high) << c.a << " * " << c.b;
        EXPECT_EQ(p.low, c.expected.low) << c.a << " * " << c.b;
    }
}

// One division case: a 128-bit dividend, a 64-bit divisor, and the expected quotient rounded
// toward minus infinity with its remainder.
struct Quotient {
    Wide n;
    std::int64_t d;
    std::int64_t quotient, remainder;
};

// For the positive divisors here the remainder stays between 0 and d - 1. For example, -7 / 2
// gives -4 remainder 1, because -4 * 2 + 1 = -7, where truncation would give -3 remainder -1.
// Dividends reach past 64 bits while each quotient still fits in 64.
TEST(Wide, DividesRoundingDown)
{
    const Quotient cases[] = {
        {wide::fromInt(7), 2, 3, 1},
        {wide::fromInt(-7), 2, -4, 1},
        {wide::fromInt(-8), 2, -4, 0},
        {wide::fromInt(min64), 1, min64, 0},
        // 2^80 / 2^40, and one below -2^80.
        {{0x0000000000010000, 0}, std::int64_t{1} << 40, std::int64_t{1} << 40, 0},
        {{0xfffffffffffeffff, 0xffffffffffffffff},
         std::int64_t{1} << 40,
         -(std::int64_t{1} << 40) - 1,
         (std::int64_t{1} << 40) - 1},
        // Just past 64 bits: 2^64 = 3 * 6148914691236517205 + 1.
        {{1, 0}, 3, 6148914691236517205, 1},
        // -2^63 - 1, the first value below the 64-bit range.
        {{0xffffffffffffffff, 0x7fffffffffffffff}, 2, -4611686018427387905, 1},
        // Quotients at both ends of the 64-bit range.
        {{0x3fffffffffffffff, 0x0000000000000001}, max64, max64, 0},
        {{0xc000000000000000, 0x8000000000000000}, max64, min64, 0},
        // (2^63 - 1)^2 + 2^63 - 2: the largest remainder for this divisor.
        {{0x3fffffffffffffff, 0x7fffffffffffffff}, max64, max64, max64 - 1},
        // -2^84 + 12345 by 2^42 + 1
        {{0xfffffffffff00000, 0x0000000000003039}, 4398046511105, -4398046511103, 12344},
    };
    for (const Quotient& c : cases) {
        const wide::Division q = wide::floorDivide(c.n, c.d);
        EXPECT_EQ(q.quotient, c.quotient) << std::hex << c.n.high << ':' << c.n.low << " / " << c.d;
        EXPECT_EQ(q.remainder, c.remainder)
            << std::hex << c.n.high << ':' << c.n.low << " / " << c.d;
    }
}

// One comparison case: whether a < b holds for the two 128-bit values.
struct Order {
    Wide a, b;
    bool less;
};

// Sums and negations carry across the halves. All ones in the low half plus 1 becomes {1, 0}, and
// negating {1, 0}, which is 2^64, gives a high half of all ones over a low half of 0.
TEST(Wide, AddsAndCompares)
{
    const Wide zero{0, 0};
    const Wide minusOne{0xffffffffffffffff, 0xffffffffffffffff};
    const Wide sums[][2] = {
        {wide::fromInt(-1) + wide::fromInt(1), zero},
        {Wide{0, 0xffffffffffffffff} + wide::fromInt(1), Wide{1, 0}},
        {Wide{1, 0} - wide::fromInt(1), Wide{0, 0xffffffffffffffff}},
        {-zero, zero},
        {-Wide{1, 0}, Wide{0xffffffffffffffff, 0}},
        {-wide::fromInt(1), minusOne},
    };
    for (const auto& [got, expected] : sums) {
        EXPECT_EQ(got.high, expected.high);
        EXPECT_EQ(got.low, expected.low);
    }

    // The last case holds because -2^126 + 2^63 lies far below -2^63: its high half is the more
    // negative.
    const Order cases[] = {
        {minusOne, zero, true},
        {zero, minusOne, false},
        {zero, zero, false},
        {Wide{0, 0xffffffffffffffff}, Wide{1, 0}, true},
        // Low halves compare unsigned, high halves signed.
        {Wide{0, 1}, minusOne, false},
        {Wide{0x8000000000000000, 0}, Wide{0x7fffffffffffffff, 0}, true},
        {Wide{0xffffffffffffffff, 0}, Wide{0xffffffffffffffff, 1}, true},
        {wide::multiply(min64, max64), wide::fromInt(min64), true},
    };
    for (const Order& c : cases) {
        EXPECT_EQ(c.a < c.b, c.less)
            << std::hex << c.a.high << ':' << c.a.low << " < " << c.b.high << ':' << c.b.low;
    }
}

#if defined(__SIZEOF_INT128__)
// Where the compiler has a 128-bit integer, many more values against it.
TEST(Wide, AgreesWithTheCompilersOwn)
{
    // The native 128-bit types exist only where __SIZEOF_INT128__ is defined, and __extension__
    // keeps pedantic builds from warning about the non-standard type.
    __extension__ typedef __int128 Native;
    __extension__ typedef unsigned __int128 Unsigned;
    // A fixed seed, so every run draws the same pairs and a failure repeats.
    std::mt19937_64 random(20261215);
    // Rebuilds the value as high shifted up 64 bits with low ORed in, then read as signed, so the
    // bit pattern counts as two's complement.
    const auto asNative = [](Wide w) {
        return static_cast<Native>((static_cast<Unsigned>(w.high) << 64) | w.low);
    };
    for (int k = 0; k < 100000; ++k) {
        // Full-range values, and values within the drawing's domain.
        const int shift = k % 2 == 0 ? 0 : 22;
        // An arithmetic shift of 22 keeps the sign and leaves 42 bits, so odd draws fall in
        // [-2^41, 2^41).
        const auto a = static_cast<std::int64_t>(random()) >> shift;
        const auto b = static_cast<std::int64_t>(random()) >> shift;
        const Native product = Native{a} * b;
        ASSERT_EQ(asNative(wide::multiply(a, b)), product) << a << " * " << b;
        // Adds a second product that may have another sign, so carries between the halves run in
        // both directions.
        const Wide sum = wide::multiply(a, b) + wide::multiply(b >> 1, a >> 1);
        ASSERT_EQ(asNative(sum), product + Native{b >> 1} * (a >> 1)) << a << ", " << b;
        ASSERT_EQ(wide::multiply(a, b) < wide::multiply(b >> 1, a), product < Native{b >> 1} * a);
        // A divisor as large as the quotient, so the quotient fits.
        const std::int64_t d = (b & max64) | 1;
        // product / d truncates toward zero, and the floored quotient may be one below it. The
        // lower bound of min64 + 1 leaves room for that step down to min64.
        if (product / d <= max64 && product / d >= min64 + 1) {
            const wide::Division q = wide::floorDivide(wide::multiply(a, b), d);
            Native expected = product / d;
            // With d positive, a negative remainder means a negative product that d does not
            // divide, whose floor is one lower: -7 / 2 truncates to -3, remainder -1, so the floor
            // is -4.
            if (product % d < 0) {
                --expected;
            }
            ASSERT_EQ(q.quotient, expected) << a << " * " << b << " / " << d;
            // Rebuilding the product from quotient, divisor and remainder checks the remainder
            // too.
            ASSERT_EQ(Native{q.quotient} * d + q.remainder, product);
        }
    }
}
#endif

}  // namespace
