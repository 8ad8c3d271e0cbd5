// What a window shows of the surface, and what is sent to bring it up to
// date: worked out by hand on small pictures.

#include "platform/shown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int width = 12, height = 4;

struct Picture {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(width * height, 0);
    surface::Surface view() { return {pixels.data(), width, height}; }
    void set(int x, int y, std::uint8_t colour)
    {
        pixels[static_cast<std::size_t>(y * width + x)] = colour;
    }
};

const std::vector<surface::Extent> everyColumn(height, surface::Extent{0, width});
const std::vector<surface::Extent> noColumn(height, surface::noColumns);

std::vector<surface::Box> Boxes(std::span<const surface::Box> boxes)
{
    return {boxes.begin(), boxes.end()};
}

class Shown : public ::testing::Test {
  protected:
    void SetUp() override { shown.reset(width, height); }

    // Brings the shown picture up to date with `now`, as a window that
    // showed every box would.
    void ShowAll(Picture& now)
    {
        shown.changes(now.view(), everyColumn);
        shown.shown(now.view());
    }

    surface::ShownPicture shown{2, 4};
};

TEST_F(Shown, NewScreenGetsTheWholePictureEvenWhereNothingWasDrawn)
{
    Picture now;
    EXPECT_EQ(Boxes(shown.changes(now.view(), noColumn)),
              (std::vector<surface::Box>{{0, 0, width, height}}));
}

TEST_F(Shown, ShownBoxesAreNotSentAgain)
{
    Picture now;
    ShowAll(now);
    now.set(3, 1, 4);
    EXPECT_EQ(Boxes(shown.changes(now.view(), everyColumn)),
              (std::vector<surface::Box>{{3, 1, 4, 2}}));
    shown.shown(now.view());
    EXPECT_TRUE(shown.changes(now.view(), everyColumn).empty());
}

TEST_F(Shown, BoxesNotShownAreLookedForAgainWithTheNextFrame)
{
    Picture now;
    ShowAll(now);
    now.set(3, 1, 4);
    ASSERT_EQ(shown.changes(now.view(), everyColumn).size(), 1u);
    // Not shown; the next frame's drawing touches another row only.
    now.set(9, 3, 2);
    const std::vector<surface::Extent> onlyRow3{
        surface::noColumns, surface::noColumns, surface::noColumns, {9, 10}};
    EXPECT_EQ(Boxes(shown.changes(now.view(), onlyRow3)),
              (std::vector<surface::Box>{{3, 1, 4, 2}, {9, 3, 10, 4}}));
}

TEST_F(Shown, LooksOnlyWhereTheDrawingSaysThingsMayHaveChanged)
{
    Picture now;
    ShowAll(now);
    now.set(3, 1, 4);
    now.set(8, 1, 4);
    const std::vector<surface::Extent> rows{
        surface::noColumns, {0, 5}, surface::noColumns, surface::noColumns};
    EXPECT_EQ(Boxes(shown.changes(now.view(), rows)), (std::vector<surface::Box>{{3, 1, 4, 2}}));
}

TEST_F(Shown, ForgottenScreenGetsTheWholePictureAgain)
{
    Picture now;
    now.set(5, 2, 1);
    ShowAll(now);
    shown.forget();
    EXPECT_EQ(Boxes(shown.changes(now.view(), noColumn)),
              (std::vector<surface::Box>{{0, 0, width, height}}));
}

// An uncovered box shows the background: of what is there, only pixels of
// other colours go again, also where the screen showed another colour before
// it was uncovered; nothing outside the box, and nothing outside the
// picture. Uncompared, the box goes as it is.
TEST_F(Shown, ExposedBoxGoesAgainWhereItIsNotTheBackground)
{
    Picture now;
    now.set(3, 1, 4);
    now.set(9, 2, 4);
    ShowAll(now);
    shown.exposed({2, 0, 7, 4});
    EXPECT_EQ(Boxes(shown.changes(now.view(), noColumn)),
              (std::vector<surface::Box>{{3, 1, 4, 2}}));
    shown.shown(now.view());

    // Cleared while covered: the screen shows the background there already.
    now.set(3, 1, 0);
    shown.exposed({0, 0, 5, 3});
    EXPECT_TRUE(shown.changes(now.view(), noColumn).empty());
    shown.shown(now.view());

    // Drawn, and not yet said to be: the uncovered part of it goes.
    now.set(11, 3, 2);
    now.set(0, 0, 2);
    shown.exposed({10, 3, 40, 40});
    EXPECT_EQ(Boxes(shown.changes(now.view(), noColumn)),
              (std::vector<surface::Box>{{11, 3, 12, 4}}));

    surface::ShownPicture uncompared{2, 4};
    uncompared.reset(width, height);
    uncompared.setCompared(false);
    uncompared.changes(now.view(), everyColumn);
    uncompared.shown(now.view());
    uncompared.exposed({5, 1, 10, 3});
    uncompared.exposed({-5, -5, 1, 1});
    EXPECT_EQ(Boxes(uncompared.changes(now.view(), noColumn)),
              (std::vector<surface::Box>{{0, 0, 1, 1}, {5, 1, 10, 3}}));
}

TEST_F(Shown, PixelsChangedBackToWhatIsShownAreNotSent)
{
    Picture now;
    ShowAll(now);
    now.set(3, 1, 4);
    now.set(3, 1, 0);
    EXPECT_TRUE(shown.changes(now.view(), everyColumn).empty());
}

TEST_F(Shown, RowsNamedByTheDrawingAreJoinedToThoseLeftUnsent)
{
    Picture now;
    ShowAll(now);
    // Drawn on row 3 only, and not shown.
    now.set(3, 3, 4);
    const std::vector<surface::Extent> row3{
        surface::noColumns, surface::noColumns, surface::noColumns, {3, 4}};
    EXPECT_EQ(Boxes(shown.changes(now.view(), row3, {3, 4})),
              (std::vector<surface::Box>{{3, 3, 4, 4}}));
    // The next frame names row 1 only: row 3 is still unsent.
    now.set(7, 1, 2);
    const std::vector<surface::Extent> row1{
        surface::noColumns, {7, 8}, surface::noColumns, surface::noColumns};
    EXPECT_EQ(Boxes(shown.changes(now.view(), row1, {1, 2})),
              (std::vector<surface::Box>{{7, 1, 8, 2}, {3, 3, 4, 4}}));
    shown.shown(now.view());
    // Shown: a frame that names no rows sends nothing, and one that names
    // row 2 sends only what changed there.
    EXPECT_TRUE(shown.changes(now.view(), noColumn, {0, 0}).empty());
    now.set(0, 2, 5);
    const std::vector<surface::Extent> row2{
        surface::noColumns, surface::noColumns, {0, 1}, surface::noColumns};
    EXPECT_EQ(Boxes(shown.changes(now.view(), row2, {2, 3})),
              (std::vector<surface::Box>{{0, 2, 1, 3}}));
}

// A screen that takes the pixels from memory: what the drawing names is sent
// as it is, unchanged pixels too, in boxes by the join rule (gap 2), and each
// row's extent is what differs. Comparing turned on again starts over.
TEST_F(Shown, UncomparedTheColumnsNamedAreSentAsTheyAre)
{
    Picture now;  // nothing drawn: every pixel as the screen shows it
    shown.setCompared(false);
    // A new screen: all of it.
    EXPECT_EQ(Boxes(shown.changes(now.view(), noColumn)),
              (std::vector<surface::Box>{{0, 0, width, height}}));
    shown.shown(now.view());
    std::vector<surface::Extent> named(height, surface::noColumns);
    named[0] = {1, 3};
    named[1] = {2, 4};
    named[3] = {8, 10};
    EXPECT_EQ(Boxes(shown.changes(now.view(), named)),
              (std::vector<surface::Box>{{1, 0, 4, 2}, {8, 3, 10, 4}}));
    EXPECT_EQ(Boxes(shown.differing()),
              (std::vector<surface::Box>{{1, 0, 3, 1}, {2, 1, 4, 2}, {8, 3, 10, 4}}));
    shown.shown(now.view());
    EXPECT_TRUE(shown.changes(now.view(), noColumn).empty());
    shown.shown(now.view());
    shown.setCompared(true);
    EXPECT_EQ(Boxes(shown.changes(now.view(), noColumn)),
              (std::vector<surface::Box>{{0, 0, width, height}}));
}

TEST(ShownPicture, WithRoomForOneBoxItIsTheSmallestHoldingEveryChange)
{
    surface::ShownPicture one(2, 1);
    one.reset(width, height);
    Picture now;
    one.changes(now.view(), everyColumn);
    one.shown(now.view());
    now.set(1, 0, 3);
    now.set(10, 2, 3);
    now.set(6, 3, 3);
    EXPECT_EQ(Boxes(one.changes(now.view(), everyColumn)),
              (std::vector<surface::Box>{{1, 0, 11, 4}}));
}

// A screen that pays for each box: the runs of pixels that differ within
// where the drawing looked, and the pieces they are gathered into, worked out
// by hand. '#' is a pixel that differs from what is shown.
TEST(PiecesOf, RunsGatheredRowByRowWhereAPieceGrownCostsNoMore)
{
    using Boxes = std::vector<surface::Box>;
    const surface::Box all{0, 0, width, height};
    const struct Case {
        const char* name;
        std::vector<const char*> rows;  // `height` rows of `width` pixels
        surface::Box lookedAt;          // the extents of its rows
        int boxCost;
        std::size_t room;
        std::size_t count;
        Boxes pieces;  // the first `room` of them
    } cases[] = {
        {"nothing_changed",
         {"............", "............", "............", "............"},
         all,
         2,
         8,
         0,
         {}},
        // Gaps of 7: a piece of its own each costs 3, one piece 17.
        {"far_apart_on_a_row",
         {"............", ".#.......#..", "............", "............"},
         all,
         2,
         8,
         2,
         {{1, 1, 2, 2}, {9, 1, 10, 2}}},
        // A gap of 2 costs what a new piece does and goes with the run; one
        // of 3 does not.
        {"gap_no_wider_than_the_cost",
         {"............", ".#..#...#...", "............", "............"},
         all,
         2,
         8,
         2,
         {{1, 1, 5, 2}, {8, 1, 9, 2}}},
        // Row 1 adds nothing to the piece of row 0; row 2 would add 3 > 2.
        {"runs_below_each_other_grow_a_piece",
         {".....#......", ".....#......", "......#.....", "............"},
         all,
         2,
         8,
         2,
         {{5, 0, 6, 2}, {6, 2, 7, 3}}},
        // A row without a change ends the piece above it.
        {"an_unchanged_row_ends_a_piece",
         {"..#.........", "............", "..#.........", "............"},
         all,
         2,
         8,
         2,
         {{2, 0, 3, 1}, {2, 2, 3, 3}}},
        // The run of row 1 grows the second piece of row 0, not the first.
        {"onto_a_piece_it_reaches",
         {"#.....#.....", "......#.....", "............", "............"},
         all,
         2,
         8,
         2,
         {{0, 0, 1, 1}, {6, 0, 7, 2}}},
        // The outline of a square: each side grown would add 3 > 1.
        {"a_ring_stays_in_pieces",
         {"####........", "#..#........", "####........", "............"},
         all,
         1,
         8,
         4,
         {{0, 0, 4, 1}, {0, 1, 1, 2}, {3, 1, 4, 2}, {0, 2, 4, 3}}},
        // Only what the drawing named is looked at.
        {"within_the_columns_looked_at_only",
         {"#...........", ".#.......#..", "............", "...........#"},
         {1, 1, 9, 3},
         2,
         8,
         1,
         {{1, 1, 2, 2}}},
        {"more_than_there_is_room_for",
         {"............", ".#.......#..", "............", "............"},
         all,
         2,
         1,
         2,
         {{1, 1, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture now;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (c.rows[static_cast<std::size_t>(y)][x] == '#') {
                    now.set(x, y, 5);
                }
            }
        }
        std::vector<surface::Extent> rows(height, surface::noColumns);
        for (int y = c.lookedAt.top; y < c.lookedAt.bottom; ++y) {
            rows[static_cast<std::size_t>(y)] = {c.lookedAt.left, c.lookedAt.right};
        }
        const std::vector<std::uint8_t> shownPixels(width * height, 0);
        Boxes runs(64);
        runs.resize(surface::differingRuns(now.view(), shownPixels.data(), rows, 0, height,
                                           c.boxCost + 1, runs));
        Boxes out(c.room);
        const std::size_t count = surface::piecesOf(runs, c.boxCost, out);
        EXPECT_EQ(count, c.count);
        out.resize(std::min(count, c.room));
        EXPECT_EQ(out, c.pieces);
    }
}

TEST_F(Shown, ScreenThatPaysForEachBoxGetsPiecesAndTheyCountAsShown)
{
    Picture now;
    ShowAll(now);
    shown.setBoxCost(2);
    now.set(1, 1, 4);
    now.set(3, 2, 4);
    // Without the cost, one box {1, 1, 4, 3}.
    EXPECT_EQ(Boxes(shown.changes(now.view(), everyColumn)),
              (std::vector<surface::Box>{{1, 1, 2, 2}, {3, 2, 4, 3}}));
    shown.shown(now.view());
    EXPECT_TRUE(shown.changes(now.view(), everyColumn).empty());
}

}  // namespace

namespace {

// A screen that keeps its pixels and rewrites only those it is told differ,
// within the boxes it is sent.
struct KeepingScreen {
    std::vector<std::uint8_t> pixels;
    int width;

    void take(const surface::Surface& now, std::span<const surface::Box> boxes,
              std::span<const surface::Box> differing)
    {
        for (const surface::Box& d : differing) {
            bool within = false;
            for (const surface::Box& b : boxes) {
                within = within || (d.left >= b.left && d.right <= b.right && d.top >= b.top &&
                                    d.bottom <= b.bottom);
            }
            ASSERT_TRUE(within) << "a run outside the boxes sent";
            for (int y = d.top; y < d.bottom; ++y) {
                for (int x = d.left; x < d.right; ++x) {
                    const auto at = static_cast<std::size_t>(y * width + x);
                    pixels[at] = now.pixels[at];
                }
            }
        }
    }
};

}  // namespace

// Frames of a wide picture whose changes are listed as runs, as a few
// rows, or as more runs than there is room for (every 20th pixel of every
// row: some 21,000); a screen that writes only what differs ends up with
// each frame, and what differs is less than the boxes where it can be.
TEST(ShownDiffering, AScreenThatRewritesOnlyWhatDiffersShowsEveryFrame)
{
    constexpr int side = 600;
    std::vector<std::uint8_t> now(side * side, 0);
    const surface::Surface view{now.data(), side, side};
    const std::vector<surface::Extent> all(side, surface::Extent{0, side});
    surface::ShownPicture shown(16, 64);
    shown.reset(side, side);
    KeepingScreen screen{std::vector<std::uint8_t>(now.size(), 0xee), side};

    struct Frame {
        const char* name;
        void (*draw)(std::vector<std::uint8_t>&);
    } frames[] = {
        {"the first, whole", [](std::vector<std::uint8_t>&) {}},
        {"a small square",
         [](std::vector<std::uint8_t>& p) {
             for (int y = 100; y < 110; ++y) {
                 for (int x = 200; x < 210; ++x) {
                     p[static_cast<std::size_t>(y * side + x)] = 4;
                 }
             }
         }},
        {"a slanted line",
         [](std::vector<std::uint8_t>& p) {
             for (int k = 0; k < 300; ++k) {
                 p[static_cast<std::size_t>((150 + k) * side + 10 + k)] = 2;
             }
         }},
        {"too many runs to list",
         [](std::vector<std::uint8_t>& p) {
             for (int y = 0; y < side; ++y) {
                 for (int x = y % 20; x < side; x += 20) {
                     p[static_cast<std::size_t>(y * side + x)] ^= 9;
                 }
             }
         }},
        {"one pixel back as it was shown", [](std::vector<std::uint8_t>& p) { p[0] ^= 9; }},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.name);
        f.draw(now);
        const std::span<const surface::Box> boxes = shown.changes(view, all);
        screen.take(view, boxes, shown.differing());
        shown.shown(view);
        ASSERT_EQ(screen.pixels, now);
    }
    // Nothing changed: nothing to send, nothing differs.
    EXPECT_TRUE(shown.changes(view, all).empty());
    EXPECT_TRUE(shown.differing().empty());
}
