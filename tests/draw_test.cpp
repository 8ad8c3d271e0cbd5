// A body and its arrows on the window's surface.

#include "draw/standardlib.h"
#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "platform/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace {

using Pixel = std::pair<std::int64_t, std::int64_t>;

class Surface600 : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Graph::OpenSurface(600, 600)); }

    static std::uint8_t At(int x, int y)
    {
        const surface::Surface s = Graph::CurrentSurface();
        return s.pixels[y * s.width + x];
    }

    // Lit pixels by colour.
    static std::map<unsigned, std::set<Pixel>> ByColour(unsigned background = 0)
    {
        std::map<unsigned, std::set<Pixel>> out;
        const surface::Surface s = Graph::CurrentSurface();
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                if (s.pixels[y * s.width + x] != background) {
                    out[s.pixels[y * s.width + x]].insert({x, y});
                }
            }
        }
        return out;
    }

    static std::set<Pixel> Lit(unsigned background = 0)
    {
        std::set<Pixel> all;
        for (const auto& [colour, pixels] : ByColour(background)) {
            all.insert(pixels.begin(), pixels.end());
        }
        return all;
    }

    static PlaneetRc Body(PointRc pos, PointRc snelheid, PointRc kracht, float grootte = 7.0f)
    {
        PlaneetRc p{};
        p.massa = 4.0f;
        p.grootte = grootte;
        p.pos = pos;
        p.snelheid = snelheid;
        p.kracht = kracht;
        return p;
    }
};

TEST_F(Surface600, ArrowExampleDrawsTheShaftAndTheStatedHead)
{
    StandardLib::Arrow(100, 100, 150, 100, 10, 2);

    // The head (150, 100), (141, 98), (141, 102) worked out by hand:
    // 10 cos 0.3 = 9.55 -> 9, 10 sin 0.3 = 2.96 -> 2.
    std::vector<std::uint8_t> expected(600 * 600, 0);
    const surface::Surface reference{expected.data(), 600, 600};
    surface::line(reference, 100, 100, 150, 100, 2);
    const std::int64_t xs[] = {150, 141, 141}, ys[] = {100, 98, 102};
    surface::polygon(reference, xs, ys, 2, true);

    const surface::Surface drawn = Graph::CurrentSurface();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), drawn.pixels));
    EXPECT_EQ(ByColour().size(), 1u);  // all in green
    for (Pixel corner : {Pixel{150, 100}, Pixel{141, 98}, Pixel{141, 102}, Pixel{100, 100}}) {
        EXPECT_EQ(At(corner.first, corner.second), 2);
    }
    EXPECT_EQ(At(141, 97), 0);
    EXPECT_EQ(At(141, 103), 0);
    EXPECT_EQ(At(151, 100), 0);
    EXPECT_EQ(At(99, 100), 0);
}

TEST_F(Surface600, BodyArrowHeadsHaveTheProgramsSize)
{
    // A body of size 0 (one pixel) at (200, 300), velocity (8, 0) and force
    // (0, 6): a green arrow to (240, 300) and a blue one to (200, 330), each
    // with a head of 10 pixels.
    TekenPlaneet(Body({200.0f, 300.0f}, {8.0f, 0.0f}, {0.0f, 6.0f}, 0.0f), false);
    const auto colours = ByColour();

    // The green head, worked out by hand: 10 cos 0.3 = 9.55 -> 9 and
    // 10 sin 0.3 = 2.96 -> 2 give the corners (231, 298) and (231, 302).
    // Rows 298 to 302: the outline (231,298)-(240,300) lights 231-233 on
    // row 298, 234-237 on 299 and 238-240 on 300; its mirror 231-233 on 302
    // and 234-237 on 301 (the tie at 233 goes to the larger row, 302); the
    // back edge is column 231. The fill at the centre rows 298.5 to 301.5
    // covers, from column 231, up to the crossings 233.25, 237.75, 237.75
    // and 233.25. Column 233 of row 301 is in neither.
    std::set<Pixel> head;
    const struct {
        std::int64_t row;
        std::vector<std::int64_t> columns;
    } rows[] = {
        {298, {231, 232, 233}},
        {299, {231, 232, 233, 234, 235, 236, 237}},
        {300,
         {225, 226, 227, 228, 229, 230,  // the shaft
          231, 232, 233, 234, 235, 236, 237, 238, 239, 240}},
        {301, {231, 232, 234, 235, 236, 237}},
        {302, {231, 232, 233}},
    };
    for (const auto& r : rows) {
        for (std::int64_t x : r.columns) {
            head.insert({x, r.row});
        }
    }
    std::set<Pixel> green;
    for (Pixel p : colours.at(2)) {
        if (p.first >= 225) {
            green.insert(p);
        }
    }
    EXPECT_EQ(green, head);

    // The blue head points down: alfa 1.57, 10 cos 1.87 = -2.95 -> -2,
    // 10 sin 1.87 = 9.56 -> 9, and 10 cos 1.27 = 2.96 -> 2: corners
    // (202, 321) and (198, 321); nothing above row 321 but the shaft.
    for (Pixel lit : {Pixel{202, 321}, Pixel{198, 321}, Pixel{200, 330}, Pixel{201, 325}}) {
        EXPECT_EQ(At(static_cast<int>(lit.first), static_cast<int>(lit.second)), 1)
            << lit.first << "," << lit.second;
    }
    for (Pixel dark :
         {Pixel{203, 321}, Pixel{197, 321}, Pixel{201, 320}, Pixel{199, 320}, Pixel{200, 331}}) {
        EXPECT_EQ(At(static_cast<int>(dark.first), static_cast<int>(dark.second)), 0)
            << dark.first << "," << dark.second;
    }
}

TEST(ArrowDirection, VerticalAndSlantedShafts)
{
    struct Case {
        std::uint32_t x0, y0, x1, y1;
        float alfa;
    } cases[] = {
        {10, 10, 10, 50, 1.57f},   // down the surface
        {10, 50, 10, 10, -1.57f},  // up
        {10, 10, 10, 10, -1.57f},  // no length
        {10, 10, 50, 10, 0.0f},
        {50, 10, 10, 10, 3.14f},  // left: atan 0 plus the half turn 3.14
        // 45 degrees up-left: atan(1) as a float, then + 3.14, as a float.
        {50, 50, 10, 10,
         static_cast<float>(double{static_cast<float>(std::atan(1.0))} + double{3.14f})},
        // Unsigned coordinates still give signed differences.
        {10, 50, 50, 10, static_cast<float>(std::atan(-1.0))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StandardLib::Richting(c.x0, c.y0, c.x1, c.y1), c.alfa)
            << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    }
}

TEST_F(Surface600, BodyIsDiscThenVelocityThenForceArrow)
{
    // Velocity to the right, force downward; arrows overlap the disc.
    TekenPlaneet(Body({300.5f, 200.9f}, {6.0f, 0.0f}, {0.0f, 8.0f}), false);
    const auto colours = ByColour();
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(At(300, 200), 1);  // the force arrow's start lies on top
    EXPECT_EQ(At(304, 196), 4);  // disc
    EXPECT_EQ(At(305, 195), 0);  // just outside its rim
    EXPECT_EQ(At(329, 200), 2);  // velocity shaft to 300 + 30
    EXPECT_EQ(At(330, 200), 2);  // its tip
    EXPECT_EQ(At(300, 239), 1);  // force shaft to 200.9 + 40 -> 240
    EXPECT_EQ(At(300, 240), 1);
    EXPECT_EQ(At(300, 241), 0);
    EXPECT_EQ(At(308, 200), 2);  // velocity over the disc
}

TEST_F(Surface600, BodyAtOrLeftOfTheEdgeLeavesNoTrace)
{
    const float outside[] = {0.0f, -0.0f, -3.0f, -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    for (float v : outside) {
        SCOPED_TRACE(v);
        Graph::ClearScreen(0);
        // The disc of size 19 would reach well into the surface.
        TekenPlaneet(Body({v, 300.0f}, {10.0f, 0.0f}, {10.0f, 10.0f}, 19.0f), false);
        TekenPlaneet(Body({300.0f, v}, {10.0f, 0.0f}, {10.0f, 10.0f}, 19.0f), false);
        EXPECT_TRUE(Lit().empty());
    }
}

TEST_F(Surface600, ArrowWhoseTipIsAtOrPastTheEdgeIsLeftOutAlone)
{
    // From x = 50, a vector of -10 puts the tip at exactly 0.
    struct Case {
        PointRc snelheid, kracht;
        std::set<unsigned> colours;
    } cases[] = {
        {{-10.0f, 0.0f}, {5.0f, 5.0f}, {4, 1}}, {{0.0f, -11.0f}, {5.0f, 5.0f}, {4, 1}},
        {{5.0f, 5.0f}, {-10.0f, 0.0f}, {4, 2}}, {{5.0f, 5.0f}, {3.0f, -20.0f}, {4, 2}},
        {{-10.0f, 0.0f}, {3.0f, -20.0f}, {4}},
    };
    for (const Case& c : cases) {
        Graph::ClearScreen(0);
        TekenPlaneet(Body({50.0f, 50.0f}, c.snelheid, c.kracht), false);
        std::set<unsigned> seen;
        for (const auto& [colour, pixels] : ByColour()) {
            seen.insert(colour);
        }
        EXPECT_EQ(seen, c.colours);
    }
}

TEST_F(Surface600, WipingDrawsTheSameShapesInBlack)
{
    const PlaneetRc body = Body({300.0f, 300.0f}, {-13.0f, 7.5f}, {20.0f, -9.0f}, 19.0f);
    TekenPlaneet(body, false);
    const std::set<Pixel> drawn = Lit();

    Graph::Disc(300, 300, 1000, 15);  // white all over
    TekenPlaneet(body, true);
    EXPECT_EQ(Lit(15), drawn);
    EXPECT_EQ(ByColour(15).begin()->first, 0u);
}

TEST_F(Surface600, HeadReachingPastTheTopEdgeIsClipped)
{
    // A force arrow pointing down from just below the top edge: its head's
    // back corners lie at y = -4, above the surface.
    TekenPlaneet(Body({300.5f, 1.5f}, {0.0f, 0.0f}, {0.0f, 0.8f}, 0.0f), false);
    const auto colours = ByColour();
    ASSERT_EQ(colours.count(1), 1u);
    for (auto [x, y] : colours.at(1)) {
        EXPECT_TRUE(x >= 297 && x <= 303 && y <= 5) << x << "," << y;
    }
    // Clipped, not dropped: the part of the head on the surface is there.
    EXPECT_EQ(At(301, 0), 1);
    EXPECT_EQ(At(299, 0), 1);
}

TEST_F(Surface600, HugeAndInfiniteTipsDrawTheVisibleShaftInItsDirection)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        PointRc snelheid;
        std::vector<Pixel> onShaft;
    } cases[] = {
        {{1e30f, 0.0f}, {{310, 300}, {599, 300}}},
        {{inf, 0.0f}, {{310, 300}, {599, 300}}},
        {{0.0f, 3e9f}, {{300, 310}, {300, 599}}},  // tip past 2^32
        {{inf, inf}, {{320, 320}, {599, 599}}},
        {{1e9f, 1e9f}, {{320, 320}, {599, 599}}},  // tip past 2^31
    };
    for (const Case& c : cases) {
        Graph::ClearScreen(0);
        const auto start = std::chrono::steady_clock::now();
        TekenPlaneet(Body({300.0f, 300.0f}, c.snelheid, {0.0f, 0.0f}), false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        for (Pixel p : c.onShaft) {
            EXPECT_EQ(At(p.first, p.second), 2) << p.first << "," << p.second;
        }
        // Nothing above the row or left of the column of the body but the disc.
        const auto colours = ByColour();
        for (auto [x, y] : colours.at(2)) {
            EXPECT_TRUE(x >= 300 && y >= 300) << x << "," << y;
        }
    }
}

TEST_F(Surface600, NonFiniteFieldsNeverPaintGarbage)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    TekenPlaneet(Body({300.0f, 300.0f}, {nan, 1.0f}, {1.0f, nan}, nan), false);
    EXPECT_EQ(Lit(), (std::set<Pixel>{{300, 300}}));  // the disc of radius 0 only

    Graph::ClearScreen(0);
    TekenPlaneet(Body({inf, 300.0f}, {-inf, 0.0f}, {-1e38f, 0.0f}, 19.0f), false);
    TekenPlaneet(Body({5e9f, 5e9f}, {-1e9f, -1e9f}, {0.0f, 0.0f}, 4e9f), false);
    EXPECT_TRUE(Lit().empty());
}

TEST_F(Surface600, ClearScreenAreaZeroOnly)
{
    Graph::Disc(300, 300, 1000, 4);
    Graph::ClearScreen(1);
    EXPECT_EQ(At(0, 0), 4);
    Graph::ClearScreen(0);
    EXPECT_TRUE(Lit().empty());
}

TEST_F(Surface600, ChangesCoverEveryChangedPixelAndClearingRestoresBlack)
{
    // Frames of the real course, and far-out shapes: after each, every pixel
    // that differs from the picture before lies in its row's reported change.
    const std::int64_t hx[] = {300, 302, 298}, hy[] = {5, -4, -4};
    std::vector<std::uint8_t> before(600 * 600, 0);
    std::vector<surface::Extent> changes(600);
    const surface::Surface s = Graph::CurrentSurface();
    Graph::TakeChanges(changes);  // a new surface: all of it
    EXPECT_TRUE(std::all_of(changes.begin(), changes.end(),
                            [](surface::Extent e) { return e.left == 0 && e.right == 600; }));

    planeten = PlanetenRc{};
    Initialisatie();
    for (int frame = 0; frame < 300; ++frame) {
        std::copy(s.pixels, s.pixels + before.size(), before.begin());
        Graph::ClearScreen(0);
        ASSERT_TRUE(std::all_of(s.pixels, s.pixels + before.size(), [](auto p) { return p == 0; }))
            << "frame " << frame << " not cleared";
        for (int i = 1; i <= 3; ++i) {
            Stap(i);
            TekenPlaneet(planeten[i], false);
        }
        if (frame % 50 == 0) {
            Graph::Polygon(hx, hy, 1, true);
            Graph::Line(590, 4294967295u, 10, 20, 2);
            Graph::Disc(4294967295u, 300, 4294967295u - 580, 4);
        }
        Graph::TakeChanges(changes);
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 600; ++x) {
                if (s.pixels[y * 600 + x] != before[y * 600 + x]) {
                    ASSERT_TRUE(x >= changes[y].left && x < changes[y].right)
                        << "frame " << frame << " pixel " << x << "," << y;
                }
            }
        }
    }
    Graph::ClearScreen(0);
    EXPECT_TRUE(Lit().empty());
}

}  // namespace

namespace {

TEST_F(Surface600, TakenRowsHoldEveryChangeAndTheRestAreWrittenEmpty)
{
    // The caller's rows hold stale extents before each take: every row
    // outside the changed ones must come back empty.
    std::vector<surface::Extent> changes(600);
    auto changedRows = [&]() {
        std::fill(changes.begin(), changes.end(), surface::Extent{0, 600});
        const auto [first, last] = Graph::TakeChanges(changes);
        std::vector<int> rows;
        for (int y = 0; y < 600; ++y) {
            if (changes[y].left < changes[y].right) {
                EXPECT_TRUE(y >= first && y < last) << "row " << y << " outside the rows given";
                rows.push_back(y);
            }
        }
        return rows;
    };
    const std::vector<int> disc200{197, 198, 199, 200, 201, 202};
    const std::vector<int> disc400{397, 398, 399, 400, 401, 402};
    std::vector<int> both = disc200;
    both.insert(both.end(), disc400.begin(), disc400.end());

    EXPECT_EQ(changedRows().size(), 600u);  // a new surface: all of it
    // A disc of radius 3 at (100, 200) lights rows 197 to 202.
    Graph::Disc(100, 200, 3, 4);
    EXPECT_EQ(changedRows(), disc200);
    // Cleared, and another drawn lower down: the rows grow to hold both.
    Graph::ClearScreen(0);
    Graph::Disc(100, 400, 3, 4);
    EXPECT_EQ(changedRows(), both);
    // Cleared: the lower rows only, then nothing.
    Graph::ClearScreen(0);
    EXPECT_EQ(changedRows(), disc400);
    EXPECT_TRUE(changedRows().empty());
    // Cleared twice before a take: the rows of both clearings.
    Graph::Disc(100, 200, 3, 4);
    Graph::ClearScreen(0);
    Graph::Disc(100, 400, 3, 4);
    Graph::ClearScreen(0);
    EXPECT_EQ(changedRows(), both);
    // Drawn twice before a take, a line upward from the bottom edge and a
    // disc above the top edge reaching into it.
    Graph::Line(5, 599, 9, 596, 2);
    Graph::Disc(50, 0, 2, 3);
    EXPECT_EQ(changedRows(), (std::vector<int>{0, 1, 596, 597, 598, 599}));
}

// The rows that changed as a list: one box a row, top to bottom, and none
// for the rows between shapes, which a frame then does not walk.
TEST_F(Surface600, ChangedRowsAreListedTopToBottomWithoutTheRowsBetween)
{
    Graph::TakeChangedRows();  // a new surface: all of it
    // Discs of radius 1 at (100, 400) and (50, 200): rows 399, 400 and
    // 199, 200, columns 99 to 100 and 49 to 50.
    Graph::Disc(100, 400, 1, 4);
    Graph::Disc(50, 200, 1, 4);
    const std::vector<surface::Box> drawn{
        {49, 199, 51, 200}, {49, 200, 51, 201}, {99, 399, 101, 400}, {99, 400, 101, 401}};
    const auto taken = Graph::TakeChangedRows();
    EXPECT_EQ(std::vector<surface::Box>(taken.begin(), taken.end()), drawn);
    EXPECT_TRUE(Graph::TakeChangedRows().empty());
    // Cleared, and one of them drawn again a column to the right: the
    // columns of both.
    Graph::ClearScreen(0);
    Graph::Disc(51, 200, 1, 4);
    const std::vector<surface::Box> moved{
        {49, 199, 52, 200}, {49, 200, 52, 201}, {99, 399, 101, 400}, {99, 400, 101, 401}};
    const auto again = Graph::TakeChangedRows();
    EXPECT_EQ(std::vector<surface::Box>(again.begin(), again.end()), moved);
}

TEST_F(Surface600, ChangesOnceTakenAreNotReportedAgain)
{
    std::vector<surface::Extent> changes(600);
    auto reported = [&]() {
        Graph::TakeChanges(changes);
        return std::count_if(changes.begin(), changes.end(),
                             [](surface::Extent e) { return e.left < e.right; });
    };
    EXPECT_EQ(reported(), 600);  // a new surface: all of it
    EXPECT_EQ(reported(), 0);
    // A disc of radius 3 at (100, 200): rows 197 to 202, columns 97 to 102.
    Graph::Disc(100, 200, 3, 4);
    Graph::TakeChanges(changes);
    EXPECT_EQ(changes[197].left, 98);
    EXPECT_EQ(changes[199].left, 97);
    EXPECT_EQ(changes[199].right, 103);
    EXPECT_EQ(reported(), 0);
    // Another drawn without clearing: its rows only (397 to 402).
    Graph::Disc(100, 400, 3, 4);
    EXPECT_EQ(reported(), 6);
    EXPECT_EQ(changes[199].left, changes[199].right);
    // Cleared: both discs' columns changed back, reported once.
    Graph::ClearScreen(0);
    EXPECT_EQ(reported(), 12);
    EXPECT_EQ(changes[199].left, 97);
    EXPECT_EQ(changes[199].right, 103);
    EXPECT_EQ(reported(), 0);
    // Clearing a surface with nothing drawn on it changes nothing.
    Graph::ClearScreen(0);
    EXPECT_EQ(reported(), 0);
}

}  // namespace
