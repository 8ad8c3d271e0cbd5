// The rasterizer's pixel rules on small surfaces.

#include "platform/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pixel = std::pair<std::int64_t, std::int64_t>;
using PixelSet = std::set<Pixel>;

struct Canvas {
    Canvas(int width, int height, std::uint8_t background = 0)
        : pixels(static_cast<std::size_t>(width * height), background), width(width), height(height)
    {
    }

    surface::Surface view() { return {pixels.data(), width, height}; }

    std::uint8_t at(std::int64_t x, std::int64_t y) const
    {
        return pixels[static_cast<std::size_t>(y * width + x)];
    }

    PixelSet lit(std::uint8_t background = 0) const
    {
        PixelSet set;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (at(x, y) != background) {
                    set.insert({x, y});
                }
            }
        }
        return set;
    }

    // The pixels as rows of '#' and '.', for readable failures.
    std::string picture() const
    {
        std::string text;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                text += at(x, y) != 0 ? '#' : '.';
            }
            text += '\n';
        }
        return text;
    }

    std::vector<std::uint8_t> pixels;
    int width, height;
};

// Pixels of a picture drawn as rows of '#' and '.'; (0, 0) is the first '#'
// row's first character, shifted by (dx, dy).
PixelSet FromPicture(std::initializer_list<const char*> rows, std::int64_t dx = 0,
                     std::int64_t dy = 0)
{
    PixelSet set;
    std::int64_t y = 0;
    for (const char* row : rows) {
        for (std::int64_t x = 0; row[x] != '\0'; ++x) {
            if (row[x] == '#') {
                set.insert({x + dx, y + dy});
            }
        }
        ++y;
    }
    return set;
}

PixelSet Shift(const PixelSet& set, std::int64_t dx, std::int64_t dy, std::int64_t width,
               std::int64_t height)
{
    PixelSet out;
    for (auto [x, y] : set) {
        x += dx;
        y += dy;
        if (x >= 0 && x < width && y >= 0 && y < height) {
            out.insert({x, y});
        }
    }
    return out;
}

// ---------------------------------------------------------------- discs

TEST(Disc, SmallRadiiLightTheStatedPixels)
{
    struct Case {
        std::int64_t r;
        PixelSet expected;  // around centre (8, 8)
    } cases[] = {
        {0, {{8, 8}}},
        // The box is [x - r, x + r) square; for r = 1 every centre is 0.71 away.
        {1, FromPicture({"##", "##"}, 7, 7)},
        // r = 2: corners are 2.12 away and drop out; the rest is within 2.
        {2, FromPicture({".##.", "####", "####", ".##."}, 6, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        Canvas canvas(16, 16);
        surface::disc(canvas.view(), 8, 8, c.r, 4);
        EXPECT_EQ(canvas.lit(), c.expected) << canvas.picture();
    }
}

TEST(Disc, RadiusFiveMatchesTheCentreDistanceRule)
{
    // Worked out from pixel centres at distance <= r from the corner point
    // (8, 8), rim included. Rows 4.5 above or below keep |dx| <= 2.18 (4
    // pixels), 3.5 and 2.5 keep |dx| <= 4.33 (8), 1.5 and 0.5 keep 4.77 (10).
    Canvas canvas(16, 16);
    surface::disc(canvas.view(), 8, 8, 5, 4);
    EXPECT_EQ(canvas.lit(),
              FromPicture({"...####...", ".########.", ".########.", "##########", "##########",
                           "##########", "##########", ".########.", ".########.", "...####..."},
                          3, 3))
        << canvas.picture();
}

TEST(Disc, ClippedAtEveryEdgeLikeTheUnclippedDisc)
{
    for (Pixel centre : {Pixel{0, 0}, Pixel{15, 3}, Pixel{-3, 8}, Pixel{8, 19}, Pixel{20, 20}}) {
        SCOPED_TRACE(testing::Message() << centre.first << "," << centre.second);
        Canvas big(64, 64);
        surface::disc(big.view(), centre.first + 24, centre.second + 24, 6, 4);
        Canvas small(16, 16);
        surface::disc(small.view(), centre.first, centre.second, 6, 4);
        EXPECT_EQ(small.lit(), Shift(big.lit(), -24, -24, 16, 16)) << small.picture();
    }
}

TEST(Disc, HugeRadiiAreExact)
{
    Canvas canvas(16, 16);
    surface::disc(canvas.view(), 8, 8, 4294967295, 4);
    EXPECT_EQ(canvas.lit().size(), 256u);

    // The leftmost point of this circle is x = 10, and over 16 rows its rim
    // bends by less than 1e-7 pixel: columns 10 to 15 are lit.
    Canvas edge(16, 16);
    surface::disc(edge.view(), 4294967295, 8, 4294967295 - 10, 4);
    PixelSet right;
    for (std::int64_t y = 0; y < 16; ++y) {
        for (std::int64_t x = 10; x < 16; ++x) {
            right.insert({x, y});
        }
    }
    EXPECT_EQ(edge.lit(), right) << edge.picture();

    // The box of a disc centred far out reaches the surface, its circle not.
    Canvas corner(16, 16);
    surface::disc(corner.view(), 4294967295, 4294967295, 4294967295, 4);
    surface::disc(corner.view(), std::int64_t{1} << 50, 8, 4294967295, 4);  // out of the domain
    EXPECT_TRUE(corner.lit().empty());
}

// ---------------------------------------------------------------- lines

// Reference line by the rounding rule in plain doubles (exact for the small
// values used): per step on the major axis, the minor coordinate is the true
// one rounded to nearest, halves toward the larger value.
PixelSet ReferenceLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1)
{
    PixelSet set;
    const bool xMajor = std::abs(x1 - x0) >= std::abs(y1 - y0);
    if (xMajor ? x0 > x1 : y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (x0 == x1 && y0 == y1) {
        return {{x0, y0}};
    }
    if (xMajor) {
        for (std::int64_t x = x0; x <= x1; ++x) {
            const double y = y0 + double(x - x0) * double(y1 - y0) / double(x1 - x0);
            set.insert({x, static_cast<std::int64_t>(std::floor(y + 0.5))});
        }
    } else {
        for (std::int64_t y = y0; y <= y1; ++y) {
            const double x = x0 + double(y - y0) * double(x1 - x0) / double(y1 - y0);
            set.insert({static_cast<std::int64_t>(std::floor(x + 0.5)), y});
        }
    }
    return set;
}

TEST(Line, AllEightOctantsAndBothEndPoints)
{
    const Pixel from{8, 8};
    const Pixel ends[] = {{15, 11}, {11, 15}, {5, 15}, {1, 11}, {1, 5},   {5, 1}, {11, 1}, {15, 5},
                          {15, 8},  {8, 15},  {1, 8},  {8, 1},  {15, 15}, {1, 1}, {8, 8}};
    for (Pixel to : ends) {
        SCOPED_TRACE(testing::Message() << "to " << to.first << "," << to.second);
        Canvas forward(16, 16);
        surface::line(forward.view(), from.first, from.second, to.first, to.second, 2);
        Canvas backward(16, 16);
        surface::line(backward.view(), to.first, to.second, from.first, from.second, 2);

        const PixelSet expected = ReferenceLine(from.first, from.second, to.first, to.second);
        EXPECT_EQ(forward.lit(), expected) << forward.picture();
        EXPECT_EQ(backward.lit(), expected) << backward.picture();
        EXPECT_TRUE(expected.count(from) && expected.count(to));
    }
}

TEST(Line, HalfWayTiesGoToTheLargerCoordinate)
{
    Canvas canvas(8, 4);
    surface::line(canvas.view(), 0, 0, 4, 1, 2);  // true y at x = 2 is 0.5
    EXPECT_EQ(canvas.lit(), FromPicture({"##...", "..###"})) << canvas.picture();
}

TEST(Line, ClippedLineLightsTheSamePixelsAsTheUnclippedOne)
{
    const std::int64_t lines[][4] = {
        {-20, -7, 30, 25}, {-5, 40, 21, -13}, {3, -30, 9, 50}, {-40, 5, 60, 6}, {17, 2, 40, 30},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(testing::Message() << l[0] << "," << l[1] << " " << l[2] << "," << l[3]);
        Canvas small(16, 16);
        surface::line(small.view(), l[0], l[1], l[2], l[3], 2);
        Canvas big(160, 160);
        surface::line(big.view(), l[0] + 64, l[1] + 64, l[2] + 64, l[3] + 64, 2);
        EXPECT_EQ(small.lit(), Shift(big.lit(), -64, -64, 16, 16)) << small.picture();
    }
}

TEST(Line, EndPointsFarOutInTheUnsignedRange)
{
    Canvas canvas(600, 600);
    const auto start = std::chrono::steady_clock::now();
    // Slope about -7e-8: every visible column stays on row 300.
    surface::line(canvas.view(), 300, 300, 4294967295, 7, 2);
    PixelSet row;
    for (std::int64_t x = 300; x < 600; ++x) {
        row.insert({x, 300});
    }
    EXPECT_EQ(canvas.lit(), row);

    // Slope exactly 1/2 from the corner: row = floor((x + 1) / 2).
    Canvas steep(64, 64);
    surface::line(steep.view(), 0, 0, 4294967294, 2147483647, 2);
    PixelSet half;
    for (std::int64_t x = 0; x < 64; ++x) {
        half.insert({x, (x + 1) / 2});
    }
    EXPECT_EQ(steep.lit(), Shift(half, 0, 0, 64, 64));

    // Both ends far out and the line missing the surface.
    Canvas none(16, 16);
    surface::line(none.view(), 4294967295, 0, 4294967295, 4294967295, 2);
    surface::line(none.view(), 20, 4294967295, 4294967295, 4294967295, 2);
    EXPECT_TRUE(none.lit().empty());
    // Far less than the 4e9 columns of the unclipped line.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// ---------------------------------------------------------------- polygons

// Even-odd by ray casting: a centre is inside when an odd number of edges
// cross the ray to its left, an edge counting when its top end is at or above
// the centre line and its bottom end below it, and its crossing at or left of
// the centre.
PixelSet ReferenceFill(const std::vector<Pixel>& vertices, int width, int height)
{
    PixelSet set;
    for (std::int64_t py = 0; py < height; ++py) {
        for (std::int64_t px = 0; px < width; ++px) {
            int crossings = 0;
            for (std::size_t k = 0; k < vertices.size(); ++k) {
                Pixel a = vertices[k], b = vertices[(k + 1) % vertices.size()];
                if (a.second > b.second) {
                    std::swap(a, b);
                }
                if (!(a.second <= py && py < b.second)) {
                    continue;
                }
                // Crossing x <= px + 0.5, in doubled units times (yb - ya) > 0.
                const std::int64_t dy = b.second - a.second;
                const std::int64_t crossing2 =
                    2 * a.first * dy + (2 * (py - a.second) + 1) * (b.first - a.first);
                if (crossing2 <= (2 * px + 1) * dy) {
                    ++crossings;
                }
            }
            if (crossings % 2 == 1) {
                set.insert({px, py});
            }
        }
    }
    return set;
}

PixelSet Outline(const std::vector<Pixel>& vertices)
{
    PixelSet set;
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        const Pixel a = vertices[k], b = vertices[(k + 1) % vertices.size()];
        const PixelSet edge = ReferenceLine(a.first, a.second, b.first, b.second);
        set.insert(edge.begin(), edge.end());
    }
    return set;
}

void DrawPolygon(Canvas& canvas, const std::vector<Pixel>& vertices, bool filled,
                 std::int64_t shift = 0)
{
    std::vector<std::int64_t> xs, ys;
    for (auto [x, y] : vertices) {
        xs.push_back(x + shift);
        ys.push_back(y + shift);
    }
    surface::polygon(canvas.view(), xs, ys, 1, filled);
}

TEST(Polygon, FilledTriangleIsItsEvenOddInsidePlusItsOutline)
{
    const std::vector<std::vector<Pixel>> shapes = {
        {{1, 1}, {14, 4}, {5, 13}},
        {{2, 2}, {12, 2}, {2, 12}},
        {{15, 0}, {0, 7}, {13, 15}},
        {{3, 3}, {3, 3}, {3, 3}},
    };
    for (const auto& shape : shapes) {
        Canvas canvas(16, 16);
        DrawPolygon(canvas, shape, true);
        PixelSet expected = ReferenceFill(shape, 16, 16);
        const PixelSet edges = Outline(shape);
        expected.insert(edges.begin(), edges.end());
        EXPECT_EQ(canvas.lit(), expected) << canvas.picture();
    }
}

TEST(Polygon, EvenOddLeavesTheCoreOfAStarEmpty)
{
    // A five-pointed star drawn point to point: its inner pentagon is
    // crossed twice and stays unfilled.
    const std::vector<Pixel> star = {{16, 1}, {26, 30}, {1, 12}, {31, 12}, {6, 30}};
    Canvas canvas(32, 32);
    DrawPolygon(canvas, star, true);
    EXPECT_EQ(canvas.at(16, 17), 0) << canvas.picture();  // centre
    EXPECT_EQ(canvas.at(16, 6), 1);                       // top point
    EXPECT_EQ(canvas.at(4, 13), 1);                       // left point
    PixelSet expected = ReferenceFill(star, 32, 32);
    const PixelSet edges = Outline(star);
    expected.insert(edges.begin(), edges.end());
    EXPECT_EQ(canvas.lit(), expected) << canvas.picture();
}

TEST(Polygon, UnfilledIsTheClosedOutlineOnly)
{
    const std::vector<Pixel> shape = {{1, 1}, {14, 4}, {5, 13}};
    Canvas canvas(16, 16);
    DrawPolygon(canvas, shape, false);
    EXPECT_EQ(canvas.lit(), Outline(shape)) << canvas.picture();
}

TEST(Polygon, ClippedTriangleLightsTheSamePixelsAsTheUnclippedOne)
{
    const std::vector<std::vector<Pixel>> shapes = {
        {{-9, -4}, {12, 3}, {4, 25}},      // a vertex above and left of the surface
        {{300, 5}, {302, -4}, {298, -4}},  // an arrow head across the top edge
        {{-30, 8}, {40, 9}, {8, -50}},     // crossing every edge
    };
    for (const auto& shape : shapes) {
        Canvas small(16, 16);
        DrawPolygon(small, shape, true);
        Canvas big(120, 120);
        DrawPolygon(big, shape, true, 60);
        EXPECT_EQ(small.lit(), Shift(big.lit(), -60, -60, 16, 16)) << small.picture();
    }
}

TEST(Polygon, VerticesFarOutCostLittleAndPaintOnlyWhatIsVisible)
{
    Canvas canvas(600, 600);
    const std::int64_t xs[] = {4294967295, 4294967295 - 9, -5000000000};
    const std::int64_t ys[] = {10, 4294967295, -3};
    const auto start = std::chrono::steady_clock::now();
    surface::polygon(canvas.view(), xs, ys, 1, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The triangle covers the whole surface but for its top rows.
    EXPECT_EQ(canvas.at(300, 300), 1);
    EXPECT_EQ(canvas.at(599, 599), 1);
}

// ---------------------------------------------------------------- against brute force

// The rules of surface.h taken pixel by pixel on the whole surface, in plain
// 64-bit integers: exact while coordinates stay within about 2^30 of it, far
// enough past the 2^29 where the rasterizer leaves 64-bit arithmetic.

std::int64_t FloorDiv(std::int64_t n, std::int64_t d)  // d > 0
{
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

PixelSet BruteDisc(std::int64_t x, std::int64_t y, std::int64_t r, int width, int height)
{
    PixelSet set;
    for (std::int64_t py = 0; py < height; ++py) {
        for (std::int64_t px = 0; px < width; ++px) {
            // Centre offsets in doubled units; a centre on the circle counts.
            const std::int64_t dx = 2 * px + 1 - 2 * x;
            const std::int64_t dy = 2 * py + 1 - 2 * y;
            if (r == 0 ? px == x && py == y : dx * dx + dy * dy <= 4 * r * r) {
                set.insert({px, py});
            }
        }
    }
    return set;
}

PixelSet BruteLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, int width,
                   int height)
{
    PixelSet set;
    const bool xMajor = std::abs(x1 - x0) >= std::abs(y1 - y0);
    if (xMajor ? x0 > x1 : y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const std::int64_t du = xMajor ? x1 - x0 : y1 - y0;
    const std::int64_t dv = xMajor ? y1 - y0 : x1 - x0;
    const std::int64_t u0 = xMajor ? x0 : y0;
    const std::int64_t v0 = xMajor ? y0 : x0;
    for (std::int64_t u = 0; u < (xMajor ? width : height); ++u) {
        if (u < u0 || u > u0 + du) {
            continue;
        }
        // Row (column) of the true line rounded to nearest, a tie going up.
        const std::int64_t v = du == 0 ? v0 : v0 + FloorDiv(2 * (u - u0) * dv + du, 2 * du);
        const std::int64_t px = xMajor ? u : v;
        const std::int64_t py = xMajor ? v : u;
        if (px >= 0 && px < width && py >= 0 && py < height) {
            set.insert({px, py});
        }
    }
    return set;
}

PixelSet BrutePolygon(const std::vector<Pixel>& vertices, int width, int height)
{
    PixelSet set = ReferenceFill(vertices, width, height);
    for (std::size_t k = 0; k < vertices.size(); ++k) {
        const Pixel a = vertices[k], b = vertices[(k + 1) % vertices.size()];
        const PixelSet edge = BruteLine(a.first, a.second, b.first, b.second, width, height);
        set.insert(edge.begin(), edge.end());
    }
    return set;
}

struct Shape {
    enum Kind { disc, line, polygon } kind;
    std::vector<Pixel> points;  // disc: centre, then (radius, 0)
};

std::string Describe(const Shape& shape)
{
    testing::Message text;
    text << (shape.kind == Shape::disc ? "disc" : shape.kind == Shape::line ? "line" : "polygon");
    for (auto [x, y] : shape.points) {
        text << " " << x << "," << y;
    }
    return text.GetString();
}

// Draws `shape` on a fresh width x height surface and checks its pixels and
// its damage, row by row exactly the columns written, against the rules. A
// guard row above and below the surface (and a guard extent each side) shows
// any write past it.
void ExpectByTheRules(const Shape& shape, int width, int height)
{
    SCOPED_TRACE(Describe(shape));
    Canvas canvas(width, height + 2);
    std::vector<surface::Extent> damage(static_cast<std::size_t>(height + 2), surface::noColumns);
    const surface::Surface s{canvas.pixels.data() + width, width, height, damage.data() + 1};
    const auto& p = shape.points;
    PixelSet expected;
    switch (shape.kind) {
    case Shape::disc:
        surface::disc(s, p[0].first, p[0].second, p[1].first, 4);
        expected = BruteDisc(p[0].first, p[0].second, p[1].first, width, height);
        break;
    case Shape::line:
        surface::line(s, p[0].first, p[0].second, p[1].first, p[1].second, 2);
        expected = BruteLine(p[0].first, p[0].second, p[1].first, p[1].second, width, height);
        break;
    case Shape::polygon: {
        std::vector<std::int64_t> xs, ys;
        for (auto [x, y] : p) {
            xs.push_back(x);
            ys.push_back(y);
        }
        surface::polygon(s, xs, ys, 1, true);
        expected = BrutePolygon(p, width, height);
        break;
    }
    }
    const PixelSet lit = Shift(canvas.lit(), 0, -1, width, height);
    ASSERT_EQ(canvas.lit().size(), lit.size()) << "guard rows written\n" << canvas.picture();
    ASSERT_EQ(lit, expected) << canvas.picture();
    EXPECT_GE(damage.front().left, damage.front().right);
    EXPECT_GE(damage.back().left, damage.back().right);
    for (int y = 0; y < height; ++y) {
        int left = width, right = 0;
        for (auto [px, py] : lit) {
            if (py == y) {
                left = std::min(left, static_cast<int>(px));
                right = std::max(right, static_cast<int>(px) + 1);
            }
        }
        if (left < right) {
            ASSERT_EQ(damage[y + 1].left, left) << "row " << y;
            ASSERT_EQ(damage[y + 1].right, right) << "row " << y;
        } else {
            ASSERT_GE(damage[y + 1].left, damage[y + 1].right) << "row " << y;
        }
    }
}

constexpr int bruteWidth = 40, bruteHeight = 30;

TEST(BruteForce, ChosenShapesAtTheEdgesAndOnTies)
{
    const std::int64_t big = std::int64_t{1} << 29;
    const Shape shapes[] = {
        // Lines entering and leaving across each edge, both slopes, both
        // major axes; ties (slope 1/2) at the edges.
        {Shape::line, {{-5, -3}, {44, 21}}},
        {Shape::line, {{-5, 33}, {44, 2}}},
        {Shape::line, {{3, -10}, {30, 40}}},
        {Shape::line, {{30, -10}, {3, 40}}},
        {Shape::line, {{-4, -2}, {44, 20}}},
        {Shape::line, {{-4, 31}, {44, 7}}},
        {Shape::line, {{10, 29}, {50, 49}}},
        {Shape::line, {{39, 0}, {79, -20}}},
        {Shape::line, {{-2, 1}, {1, -2}}},
        {Shape::line, {{38, 28}, {41, 31}}},
        {Shape::line, {{0, 30}, {39, 30}}},
        {Shape::line, {{40, 0}, {40, 29}}},
        {Shape::line, {{0, -1}, {39, -1}}},
        {Shape::line, {{-1, 0}, {-1, 29}}},
        {Shape::line, {{-7, 5}, {-7, 5}}},
        {Shape::line, {{39, 29}, {39, 29}}},
        // A long way out on both sides of where 64-bit arithmetic stops.
        {Shape::line, {{-(big - 1), 3}, {big - 1, 20}}},
        {Shape::line, {{-big, 3}, {big, 20}}},
        {Shape::line, {{-(big - 1), -(big - 1)}, {big - 1, big - 1}}},
        {Shape::line, {{-big, -big}, {big, big}}},
        {Shape::line, {{5, -(big - 1)}, {20, big - 1}}},
        {Shape::line, {{5, -big}, {20, big}}},
        {Shape::line, {{-(big - 1), big - 2}, {big - 1, -(big - 2) + 50}}},
        {Shape::line, {{-big, big - 1}, {big, -(big - 1) + 50}}},
        // Discs cut by each edge and corner, and with radii either side of
        // the bound, their rims crossing the surface.
        {Shape::disc, {{0, 0}, {9, 0}}},
        {Shape::disc, {{40, 15}, {7, 0}}},
        {Shape::disc, {{20, 30}, {12, 0}}},
        {Shape::disc, {{-3, 33}, {8, 0}}},
        {Shape::disc, {{20, 15}, {40, 0}}},
        {Shape::disc, {{-(big - 1) + 20, 15}, {big - 1, 0}}},
        {Shape::disc, {{-big + 20, 15}, {big, 0}}},
        {Shape::disc, {{20, big - 1 + 10}, {big - 1, 0}}},
        {Shape::disc, {{20, big + 10}, {big, 0}}},
        {Shape::disc, {{-379625042, -379625042}, {big - 1, 0}}},
        {Shape::disc, {{-379625042, -379625042}, {big, 0}}},
        // Triangles across each edge, far-out vertices either side of the
        // bound, and the shared-vertex and level-edge cases.
        {Shape::polygon, {{-6, 4}, {12, -5}, {8, 20}}},
        {Shape::polygon, {{35, 25}, {48, 10}, {30, 36}}},
        {Shape::polygon, {{20, 10}, {30, 10}, {25, 20}}},
        {Shape::polygon, {{5, 5}, {30, 15}, {5, 25}, {18, 15}}},
        // Two edges meeting mid-row on each side: each counts on one row only.
        {Shape::polygon, {{5, 5}, {12, 15}, {5, 25}, {35, 25}, {28, 15}, {35, 5}}},
        {Shape::polygon, {{-(big - 1), 2}, {big - 1, 9}, {20, 28}}},
        {Shape::polygon, {{-big, 2}, {big, 9}, {20, 28}}},
        {Shape::polygon, {{3, -(big - 1)}, {37, 12}, {5, big - 1}}},
        {Shape::polygon, {{3, -big}, {37, 12}, {5, big}}},
    };
    for (const Shape& shape : shapes) {
        ExpectByTheRules(shape, bruteWidth, bruteHeight);
    }
}

TEST(BruteForce, ManyRandomShapesOnAndAcrossTheSurface)
{
    std::mt19937_64 random(20240611);
    auto pick = [&](std::int64_t low, std::int64_t high) {
        return low +
               static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(high - low + 1));
    };
    for (int k = 0; k < 1500; ++k) {
        ExpectByTheRules({Shape::disc, {{pick(-25, 65), pick(-25, 55)}, {pick(0, 24), 0}}},
                         bruteWidth, bruteHeight);
        ExpectByTheRules(
            {Shape::line, {{pick(-30, 70), pick(-30, 60)}, {pick(-30, 70), pick(-30, 60)}}},
            bruteWidth, bruteHeight);
        std::vector<Pixel> vertices(static_cast<std::size_t>(pick(3, 6)));
        for (Pixel& v : vertices) {
            v = {pick(-20, 60), pick(-20, 50)};
        }
        ExpectByTheRules({Shape::polygon, vertices}, bruteWidth, bruteHeight);
    }
}

TEST(BruteForce, RandomShapesEitherSideOfWhere64BitArithmeticStops)
{
    std::mt19937_64 random(7);
    auto pick = [&](std::int64_t low, std::int64_t high) {
        return low +
               static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(high - low + 1));
    };
    const std::int64_t big = std::int64_t{1} << 29;
    for (int k = 0; k < 300; ++k) {
        // The same shapes with their far values just below and at 2^29.
        const std::int64_t a = pick(-60, 60), b = pick(-60, 60), c = pick(-20, 60);
        const std::int64_t d = pick(-20, 50), e = pick(0, 3);
        for (const std::int64_t far : {big - 1 - e, big + e}) {
            // Far ends on opposite sides, the line passing near the surface.
            ExpectByTheRules({Shape::line, {{-far, a}, {far, b}}}, bruteWidth, bruteHeight);
            ExpectByTheRules({Shape::line, {{a, -far}, {b, far}}}, bruteWidth, bruteHeight);
            ExpectByTheRules({Shape::line, {{-far + c, -far + d}, {far + a, far + b}}}, bruteWidth,
                             bruteHeight);
            ExpectByTheRules({Shape::line, {{-far, far + a}, {far + c, -far + d}}}, bruteWidth,
                             bruteHeight);
            // One end far, the other on the surface.
            ExpectByTheRules({Shape::line, {{c, d}, {far, a}}}, bruteWidth, bruteHeight);
            ExpectByTheRules({Shape::line, {{c, d}, {b, -far}}}, bruteWidth, bruteHeight);
            // A rim through the surface: from the left, from below, and
            // diagonally from the top-left (far / sqrt 2 away on each axis).
            ExpectByTheRules({Shape::disc, {{-far + c, d}, {far, 0}}}, bruteWidth, bruteHeight);
            ExpectByTheRules({Shape::disc, {{c, far + d}, {far, 0}}}, bruteWidth, bruteHeight);
            const std::int64_t diagonal = far * 7071 / 10000;
            ExpectByTheRules({Shape::disc, {{-diagonal + a, -diagonal + b}, {far, 0}}}, bruteWidth,
                             bruteHeight);
            ExpectByTheRules({Shape::polygon, {{-far, a}, {far, b}, {c, d}}}, bruteWidth,
                             bruteHeight);
            ExpectByTheRules({Shape::polygon, {{a, -far}, {c, d}, {b, far}}}, bruteWidth,
                             bruteHeight);
            ExpectByTheRules({Shape::polygon, {{-far, -far + d}, {far, far + a}, {c, b}}},
                             bruteWidth, bruteHeight);
        }
    }
}

// ---------------------------------------------------------------- showing

TEST(Damage, ExtentsAreExactlyTheColumnsWrittenPerRow)
{
    const struct {
        const char* name;
        void (*draw)(surface::Surface);
    } shapes[] = {
        {"disc", [](surface::Surface s) { surface::disc(s, 10, 12, 6, 4); }},
        {"clipped disc", [](surface::Surface s) { surface::disc(s, 30, -2, 9, 4); }},
        {"line", [](surface::Surface s) { surface::line(s, 1, 30, 29, 2, 2); }},
        {"far line", [](surface::Surface s) { surface::line(s, 5, 5, 4294967295, 4000000000, 2); }},
        {"clipped triangle",
         [](surface::Surface s) {
             const std::int64_t x[] = {-9, 12, 4}, y[] = {-4, 3, 25};
             surface::polygon(s, x, y, 1, true);
         }},
        {"triangle",
         [](surface::Surface s) {
             const std::int64_t x[] = {30, 3, 17}, y[] = {2, 9, 30};
             surface::polygon(s, x, y, 1, true);
         }},
        {"fill", [](surface::Surface s) { surface::fill(s, 3); }},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Canvas canvas(32, 32);
        std::vector<surface::Extent> damage(32, surface::noColumns);
        surface::Surface s = canvas.view();
        s.damage = damage.data();
        shape.draw(s);
        for (int y = 0; y < 32; ++y) {
            int left = 32, right = 0;
            for (int x = 0; x < 32; ++x) {
                if (canvas.at(x, y) != 0) {
                    left = std::min(left, x);
                    right = x + 1;
                }
            }
            if (left < right) {
                EXPECT_EQ(damage[y].left, left) << "row " << y;
                EXPECT_EQ(damage[y].right, right) << "row " << y;
            } else {
                EXPECT_GE(damage[y].left, damage[y].right) << "row " << y;
            }
        }
    }
}

TEST(ConvertExtents, ConvertsTheGivenColumnsOnly)
{
    const std::uint32_t colour[16] = {0x000000, 0x0000b0, 0x00b000, 0x008080, 0xb00000, 0x800080,
                                      0xb06000, 0xc0c0c0, 0x808080, 0x0000ff, 0x00ff00, 0x00ffff,
                                      0xff0000, 0xff00ff, 0xffff00, 0xffffff};
    Canvas now(37, 6);
    for (std::size_t k = 0; k < now.pixels.size(); ++k) {
        now.pixels[k] = static_cast<std::uint8_t>(k * 7 % 16);
    }
    const std::size_t stride = 40;  // rows padded, as a window's may be
    std::vector<std::uint32_t> out(stride * 6, 0xdeadbeef);
    const std::vector<surface::Extent> rows = {
        {0, 0}, {0, 37}, {5, 6}, {30, 2}, {36, 37}, {0, 0},
    };
    const auto changed = surface::convertExtents(now.view(), rows, {out.data(), stride, colour});
    EXPECT_EQ(changed, std::make_pair(1, 5));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= rows[y].left && x < rows[y].right;
            const std::uint32_t expected = inside ? colour[now.at(x, y)] : 0xdeadbeef;
            EXPECT_EQ(out[static_cast<std::size_t>(y) * stride + x], expected) << x << "," << y;
        }
    }

    const std::vector<surface::Extent> none(6, surface::noColumns);
    const auto nothing = surface::convertExtents(now.view(), none, {out.data(), stride, colour});
    EXPECT_GE(nothing.first, nothing.second);
}

TEST(ConvertBoxes, EightAlikeAndMixedPixelsTakeTheirPaletteColours)
{
    // Indices past the palette wrap around it; the colours after the
    // sixteenth are there only to show a lookup that fails to.
    std::uint32_t colour[32] = {};
    for (std::uint32_t k = 0; k < 16; ++k) {
        colour[k] = 0x010101u * (k + 1);
        colour[k + 16] = 0xbad00000u + k;
    }
    const struct Case {
        const char* name;
        std::vector<std::uint8_t> row;  // 24 pixels
        surface::Box box;               // on rows 0 to 1 of a 24 by 2 picture
    } cases[] = {
        {"eight alike from column 0",
         {3, 3, 3, 3, 3, 3, 3, 3, 5, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 24, 2}},
        {"a run across a boundary of eight",
         {1, 2, 1, 2, 1, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 2, 1, 2, 1, 2, 1, 2, 1, 2},
         {0, 0, 24, 2}},
        {"box starting between boundaries",
         {1, 2, 1, 9, 9, 9, 9, 9, 9, 9, 9, 4, 4, 4, 4, 4, 4, 4, 4, 7, 7, 1, 2, 1},
         {3, 1, 21, 2}},
        {"indices past the palette",
         {19, 19, 19, 19, 19, 19, 19, 19, 17, 33, 255, 16, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 24, 1}},
        {"narrower than eight",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {17, 0, 23, 2}},
        // A frame's changes come mostly as such runs of one row.
        {"a short run of one row",
         {0, 0, 0, 0, 0, 4, 20, 2, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {5, 1, 11, 2}},
        {"a run of one row past the right edge",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9, 10},
         {20, 0, 27, 1}},
        {"a run of one row below the picture", std::vector<std::uint8_t>(24, 5), {2, 2, 6, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int width = 24, stride = 26;
        Canvas now(width, 2);
        std::copy(c.row.begin(), c.row.end(), now.pixels.begin());
        std::copy(c.row.begin(), c.row.end(), now.pixels.begin() + width);
        std::vector<std::uint32_t> out(stride * 2, 0xdeadbeef);
        const surface::Box boxes[] = {c.box};
        surface::convertBoxes(now.view(), boxes, {out.data(), stride, colour});
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < stride; ++x) {
                const bool inside = x >= c.box.left && x < c.box.right && x < width &&
                                    y >= c.box.top && y < c.box.bottom;
                const std::uint32_t expected =
                    inside ? 0x010101u * (c.row[static_cast<std::size_t>(x)] % 16u + 1)
                           : 0xdeadbeef;
                EXPECT_EQ(out[static_cast<std::size_t>(y * stride + x)], expected) << x << "," << y;
            }
        }
    }
}

TEST(ConvertBoxes, AtAWholeFactorEachPixelIsABlockOfThatSize)
{
    // Colours shown as characters: index k as its hexadecimal digit, and
    // 'X' for a lookup past the palette that fails to wrap around it.
    std::uint32_t colour[32] = {};
    for (std::uint32_t k = 0; k < 32; ++k) {
        colour[k] = k < 16 ? static_cast<std::uint32_t>("0123456789abcdef"[k]) : 'X';
    }
    const struct Case {
        const char* name;
        int factor;
        std::vector<surface::Box> boxes;  // on the 3 by 2 picture 1 2 3 / 4 5 17
        std::vector<std::string> out;     // 3 * factor + 1 columns, 2 * factor rows
    } cases[] = {
        {"the whole picture at 2", 2, {{0, 0, 3, 2}}, {"112233.", "112233.", "445511.", "445511."}},
        {"one pixel at 2", 2, {{1, 1, 2, 2}}, {".......", ".......", "..55...", "..55..."}},
        {"two boxes at 2",
         2,
         {{0, 0, 1, 1}, {2, 1, 3, 2}},
         {"11.....", "11.....", "....11.", "....11."}},
        {"past the right edge at 3",
         3,
         {{2, 0, 5, 1}},
         {"......333.", "......333.", "......333.", "..........", "..........", ".........."}},
        {"past the top left corner at 3",
         3,
         {{-1, -1, 1, 1}},
         {"111.......", "111.......", "111.......", "..........", "..........", ".........."}},
        {"below the picture at 2", 2, {{0, 2, 3, 3}}, {".......", ".......", ".......", "......."}},
        {"at 1 as without a factor", 1, {{0, 0, 3, 2}}, {"123.", "451."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas now(3, 2);
        now.pixels = {1, 2, 3, 4, 5, 17};
        const auto stride = static_cast<std::size_t>(3 * c.factor + 1);
        std::vector<std::uint32_t> out(stride * static_cast<std::size_t>(2 * c.factor), '.');
        surface::convertBoxes(now.view(), c.boxes, {out.data(), stride, colour}, c.factor);
        std::vector<std::string> shown;
        for (std::size_t at = 0; at < out.size(); at += stride) {
            shown.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at),
                               out.begin() + static_cast<std::ptrdiff_t>(at + stride));
        }
        EXPECT_EQ(shown, c.out);
    }
}

TEST(Widen, CoversTheBoxRowsOnlyAndKeepsWhatTheyCovered)
{
    using surface::Extent;
    const struct Case {
        const char* name;
        surface::Box box;
        std::vector<Extent> after;  // from rows {}, {2, 5}, {}, {7, 9}, worked out by hand
    } cases[] = {
        {"rows 1 and 2", {3, 1, 8, 3}, {{0, 0}, {2, 8}, {3, 8}, {7, 9}}},
        {"inside a row's extent", {3, 1, 4, 2}, {{0, 0}, {2, 5}, {0, 0}, {7, 9}}},
        {"past both ends", {0, -2, 12, 9}, {{0, 12}, {0, 12}, {0, 12}, {0, 12}}},
        {"no rows", {1, 2, 6, 2}, {{0, 0}, {2, 5}, {0, 0}, {7, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Extent> rows = {{0, 0}, {2, 5}, {0, 0}, {7, 9}};
        surface::widen(rows, c.box);
        for (std::size_t y = 0; y < rows.size(); ++y) {
            const bool empty = c.after[y].left >= c.after[y].right;
            if (empty) {
                EXPECT_GE(rows[y].left, rows[y].right) << "row " << y;
            } else {
                EXPECT_EQ(rows[y].left, c.after[y].left) << "row " << y;
                EXPECT_EQ(rows[y].right, c.after[y].right) << "row " << y;
            }
        }
    }
}

// ---------------------------------------------------------------- colours

// What changed between two 12 by 4 pictures, as boxes to send; worked out
// by hand. Pixels are given as (x, y); the shown picture is all 0 before.
struct BoxCase {
    const char* name;
    std::vector<std::pair<int, int>> changed;  // set to colour 1 in the new picture
    std::size_t room;                          // boxes the caller has room for
    int gap;
    std::vector<surface::Box> boxes;
};

class ChangedBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ChangedBoxes, CoverEveryChange)
{
    const BoxCase& c = GetParam();
    constexpr int width = 12, height = 4;
    std::vector<std::uint8_t> now(width * height, 0), shown(width * height, 0);
    for (const auto& [x, y] : c.changed) {
        now[static_cast<std::size_t>(y * width + x)] = 1;
    }
    // The caller says every column of every row may differ.
    const std::vector<surface::Extent> rows(height, surface::Extent{0, width});
    std::vector<surface::Box> out(c.room);
    const std::size_t count =
        surface::changedBoxes({now.data(), width, height}, shown.data(), rows, out, c.gap);
    ASSERT_EQ(count, c.boxes.size());
    for (std::size_t k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out[k].left, c.boxes[k].left);
        EXPECT_EQ(out[k].top, c.boxes[k].top);
        EXPECT_EQ(out[k].right, c.boxes[k].right);
        EXPECT_EQ(out[k].bottom, c.boxes[k].bottom);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Surface, ChangedBoxes,
    ::testing::Values(
        BoxCase{"nothing", {}, 4, 2, {}}, BoxCase{"onePixel", {{3, 1}}, 4, 2, {{3, 1, 4, 2}}},
        BoxCase{"narrowGapJoins", {{2, 0}, {4, 0}}, 4, 2, {{2, 0, 5, 1}}},
        BoxCase{"wideGapSplits", {{2, 0}, {5, 0}}, 4, 2, {{2, 0, 3, 1}, {5, 0, 6, 1}}},
        BoxCase{"rowsBelowJoin", {{2, 0}, {3, 1}}, 4, 2, {{2, 0, 4, 2}}},
        BoxCase{"unchangedRowSplits", {{2, 0}, {2, 2}}, 4, 2, {{2, 0, 3, 1}, {2, 2, 3, 3}}},
        BoxCase{"farApartInTheNextRow", {{0, 0}, {9, 1}}, 4, 2, {{0, 0, 1, 1}, {9, 1, 10, 2}}},
        BoxCase{
            "lastBoxTakesTheRest", {{0, 0}, {5, 0}, {10, 3}}, 2, 2, {{0, 0, 1, 1}, {5, 0, 11, 4}}},
        BoxCase{"cornersOfThePicture", {{0, 0}, {11, 3}}, 4, 2, {{0, 0, 1, 1}, {11, 3, 12, 4}}},
        // A gap of eight or more is looked at eight columns at once: every
        // change in such eight counts, the last one ending the run.
        BoxCase{"wideGapJoinsThroughEightColumns", {{0, 0}, {4, 0}, {8, 0}}, 4, 8, {{0, 0, 9, 1}}},
        BoxCase{
            "wideGapSplitsJustPastItsReach", {{0, 1}, {9, 1}}, 4, 8, {{0, 1, 1, 2}, {9, 1, 10, 2}}},
        BoxCase{"wideGapEndsAtTheLastChange", {{0, 3}, {1, 3}}, 4, 8, {{0, 3, 2, 4}}},
        BoxCase{"wideGapReachesTheRowsEnd", {{1, 2}, {3, 2}, {11, 2}}, 4, 9, {{1, 2, 12, 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangedBoxes, LooksOnlyWithinTheGivenColumns)
{
    constexpr int width = 8, height = 2;
    std::vector<std::uint8_t> now(width * height, 1), shown(width * height, 0);
    const std::vector<surface::Extent> rows{{2, 4}, surface::noColumns};
    std::vector<surface::Box> out(4);
    ASSERT_EQ(surface::changedBoxes({now.data(), width, height}, shown.data(), rows, out, 2), 1u);
    EXPECT_EQ(out[0].left, 2);
    EXPECT_EQ(out[0].right, 4);
    EXPECT_EQ(out[0].top, 0);
    EXPECT_EQ(out[0].bottom, 1);
}

TEST(ChangedBoxes, ChangesLeftOfAnExtentEndingPastEightColumnsAreNotLookedAt)
{
    // Every pixel differs; the rows' extents alone bound the boxes.
    constexpr int width = 16, height = 3;
    std::vector<std::uint8_t> now(width * height, 1), shown(width * height, 0);
    const std::vector<surface::Extent> rows{{11, 14}, {2, 5}, {8, 16}};
    std::vector<surface::Box> out(4);
    ASSERT_EQ(surface::changedBoxes({now.data(), width, height}, shown.data(), rows, out, 2), 3u);
    EXPECT_EQ(out[0], (surface::Box{11, 0, 14, 1}));
    EXPECT_EQ(out[1], (surface::Box{2, 1, 5, 2}));
    EXPECT_EQ(out[2], (surface::Box{8, 2, 16, 3}));
}

// The same boxes and runs, worked out one pixel at a time by the rule as
// stated: a run goes on through fewer than `gap` unchanged columns of its
// row's extent; it joins the first box (in the order made) that reaches the
// row above or its own and overlaps it within `gap`, else makes a new box,
// else (no room) grows the last one.
struct PlainChanges {
    std::vector<surface::Box> boxes;
    std::vector<surface::Box> runs;
};

PlainChanges plainChanges(const std::vector<std::uint8_t>& now,
                          const std::vector<std::uint8_t>& shown, int width,
                          const std::vector<surface::Extent>& rows, std::size_t room, int gap)
{
    PlainChanges r;
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        std::vector<int> changed;
        for (int x = std::max(rows[y].left, 0); x < std::min(rows[y].right, width); ++x) {
            const auto at = static_cast<std::size_t>(y * width + x);
            if (now[at] != shown[at]) {
                changed.push_back(x);
            }
        }
        for (std::size_t k = 0; k < changed.size();) {
            int right = changed[k] + 1;
            std::size_t j = k + 1;
            while (j < changed.size() && changed[j] - right < gap) {
                right = changed[j++] + 1;
            }
            const surface::Box run{changed[k], y, right, y + 1};
            r.runs.push_back(run);
            k = j;
            auto grow = [&](surface::Box& b) {
                b = {std::min(b.left, run.left), std::min(b.top, y), std::max(b.right, run.right),
                     y + 1};
            };
            bool joined = false;
            for (surface::Box& b : r.boxes) {
                if (b.bottom >= y && run.left < b.right + gap && b.left < run.right + gap) {
                    grow(b);
                    joined = true;
                    break;
                }
            }
            if (!joined) {
                if (r.boxes.size() < room) {
                    r.boxes.push_back(run);
                } else {
                    grow(r.boxes.back());
                }
            }
        }
    }
    return r;
}

// Pictures of every width from 1 to 70 (narrower than eight, not a
// multiple of it), changes in clusters and alone, extents that cut through
// them, gaps from 1 to 20 and little room: the boxes and runs are the
// plain rule's.
TEST(ChangedBoxes, EveryPictureGivesThePlainRulesBoxesAndRuns)
{
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        const int width = 1 + static_cast<int>(next(70));
        const int height = 1 + static_cast<int>(next(12));
        std::vector<std::uint8_t> now(static_cast<std::size_t>(width * height));
        std::vector<std::uint8_t> shown(now.size());
        for (auto& p : now) {
            p = static_cast<std::uint8_t>(next(3));
        }
        shown = now;
        // Changes: a few clusters of a few pixels, and some alone.
        const std::uint32_t clusters = next(6);
        for (std::uint32_t c = 0; c < clusters; ++c) {
            const int cx = static_cast<int>(next(static_cast<std::uint32_t>(width)));
            const int cy = static_cast<int>(next(static_cast<std::uint32_t>(height)));
            const std::uint32_t spots = 1 + next(12);
            for (std::uint32_t k = 0; k < spots; ++k) {
                const int x = std::clamp(cx + static_cast<int>(next(21)) - 10, 0, width - 1);
                const int y = std::clamp(cy + static_cast<int>(next(5)) - 2, 0, height - 1);
                now[static_cast<std::size_t>(y * width + x)] ^= 4;
            }
        }
        std::vector<surface::Extent> rows(static_cast<std::size_t>(height));
        for (auto& e : rows) {
            const std::uint32_t kind = next(4);
            if (kind == 0) {
                e = surface::noColumns;
            } else if (kind == 1) {
                e = {0, width};
            } else {
                e = {static_cast<int>(next(static_cast<std::uint32_t>(width) + 1)) - 1,
                     static_cast<int>(next(static_cast<std::uint32_t>(width) + 4))};
            }
        }
        const int gap = 1 + static_cast<int>(next(20));
        const std::size_t room = 1 + next(8);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << width << " by " << height
                                          << ", gap " << gap << ", room " << room);
        const PlainChanges expected = plainChanges(now, shown, width, rows, room, gap);
        std::vector<surface::Box> out(room);
        std::vector<surface::Box> runRoom(64);
        surface::Runs runs{runRoom};
        const std::size_t count =
            surface::changedBoxes({now.data(), width, height}, shown.data(), rows, out, gap, &runs);
        ASSERT_EQ(std::vector<surface::Box>(out.begin(), out.begin() + static_cast<long>(count)),
                  expected.boxes);
        ASSERT_EQ(runs.count, expected.runs.size());
        const std::size_t listed = std::min(runs.count, runRoom.size());
        ASSERT_EQ(
            std::vector<surface::Box>(runRoom.begin(), runRoom.begin() + static_cast<long>(listed)),
            std::vector<surface::Box>(expected.runs.begin(),
                                      expected.runs.begin() + static_cast<long>(listed)));
    }
}

// More boxes reaching one row than changedBoxes keeps a list of: each run
// still joins the first box that takes it.
TEST(ChangedBoxes, ManyBoxesSideBySideEachTakeTheirOwnColumn)
{
    constexpr int width = 600, height = 3;
    std::vector<std::uint8_t> now(width * height, 0), shown(width * height, 0);
    // Every fourth column changes in rows 0 and 2, so with a gap of 2 each
    // is a box of its own: 150 boxes, growing down through row 1 to row 2
    // only where row 1 changes too (column 4k in row 1 for even k).
    for (int x = 0; x < width; x += 4) {
        now[static_cast<std::size_t>(x)] = 1;
        now[static_cast<std::size_t>(2 * width + x)] = 1;
        if (x % 8 == 0) {
            now[static_cast<std::size_t>(width + x)] = 1;
        }
    }
    const std::vector<surface::Extent> rows(height, surface::Extent{0, width});
    std::vector<surface::Box> out(400);
    const std::size_t count =
        surface::changedBoxes({now.data(), width, height}, shown.data(), rows, out, 2);
    const PlainChanges expected = plainChanges(now, shown, width, rows, out.size(), 2);
    EXPECT_EQ(std::vector<surface::Box>(out.begin(), out.begin() + static_cast<long>(count)),
              expected.boxes);
    // By hand: 75 boxes three rows high, 75 of row 0 alone, 75 of row 2.
    EXPECT_EQ(count, 225u);
}

// Damage boxes merged where the hull costs little more than the boxes; each
// outcome worked out by hand from the areas (cost: area + boxCost a box).
TEST(MergeBoxes, JoinBoxesWhoseHullCostsNoMoreThanTheyDo)
{
    using surface::Box;
    const struct Case {
        const char* name;
        std::vector<Box> boxes;
        std::int64_t boxCost;
        std::vector<Box> merged;
    } cases[] = {
        {"none", {}, 100, {}},
        {"one box stays", {{3, 4, 5, 6}}, 100, {{3, 4, 5, 6}}},
        // Hull 15x15 = 225 against 100 + 100: 25 more.
        {"overlapping", {{0, 0, 10, 10}, {5, 5, 15, 15}}, 100, {{0, 0, 15, 15}}},
        // Hull 110x110 = 12100 against 200.
        {"far apart",
         {{0, 0, 10, 10}, {100, 100, 110, 110}},
         100,
         {{0, 0, 10, 10}, {100, 100, 110, 110}}},
        // Hull 20x10 = 200 against 200: nothing more, even for free boxes.
        {"side by side", {{0, 0, 10, 10}, {10, 0, 20, 10}}, 0, {{0, 0, 20, 10}}},
        {"inside another", {{0, 0, 20, 20}, {5, 5, 10, 10}}, 0, {{0, 0, 20, 20}}},
        // Hull 30x10 = 300 against 200: 100 more, just what a box costs...
        {"gap worth a box", {{0, 0, 10, 10}, {20, 0, 30, 10}}, 100, {{0, 0, 30, 10}}},
        // ... and one pixel more than a box costs.
        {"gap dearer than a box",
         {{0, 0, 10, 10}, {20, 0, 30, 10}},
         99,
         {{0, 0, 10, 10}, {20, 0, 30, 10}}},
        // First and third: hull 220, 20 more (first and second 400, second and
        // third 280); then the hull 0..60 costs 600 against 220 + 100.
        {"cheapest pair first",
         {{0, 0, 10, 10}, {50, 0, 60, 10}, {12, 0, 22, 10}},
         100,
         {{0, 0, 22, 10}, {50, 0, 60, 10}}},
        // Four corners of a 30x30 square: each row pair or column pair adds
        // 100; the first pair found (the top row) goes first, the last box
        // takes the second one's place, then the bottom row joins (100 more);
        // the two rows make the square for 300 more, over 250.
        {"corners in two rows",
         {{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 20, 10, 30}, {20, 20, 30, 30}},
         250,
         {{0, 0, 30, 10}, {0, 20, 30, 30}}},
        {"corners in one square",
         {{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 20, 10, 30}, {20, 20, 30, 30}},
         300,
         {{0, 0, 30, 30}}},
        // The largest cost there is: anything goes, without overflowing.
        {"boxes that cost all there is",
         {{0, 0, 10, 10}, {100, 100, 110, 110}, {50, 0, 60, 10}},
         std::numeric_limits<std::int64_t>::max(),
         {{0, 0, 110, 110}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Box> boxes = c.boxes;
        const std::size_t count = surface::mergeBoxes(boxes, c.boxCost);
        EXPECT_EQ(std::vector<Box>(boxes.begin(), boxes.begin() + static_cast<long>(count)),
                  c.merged);
    }
}

TEST(Colours, IndicesOutsideThePaletteDrawNothing)
{
    Canvas canvas(16, 16);
    const std::int64_t xs[] = {0, 10, 0}, ys[] = {0, 0, 10};
    surface::fill(canvas.view(), 16);
    surface::disc(canvas.view(), 8, 8, 3, 255);
    surface::line(canvas.view(), 0, 0, 15, 15, 1000);
    surface::polygon(canvas.view(), xs, ys, 16, true);
    EXPECT_TRUE(canvas.lit().empty());

    surface::fill(canvas.view(), 15);
    EXPECT_EQ(canvas.lit().size(), 256u);
}

}  // namespace
