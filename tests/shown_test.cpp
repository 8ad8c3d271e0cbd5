// What a window shows of the surface, and what is sent to bring it up to
// date: worked out by hand on small pictures.

#include "platform/shown.h"

#include <gtest/gtest.h>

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

TEST_F(Shown, PixelsChangedBackToWhatIsShownAreNotSent)
{
    Picture now;
    ShowAll(now);
    now.set(3, 1, 4);
    now.set(3, 1, 0);
    EXPECT_TRUE(shown.changes(now.view(), everyColumn).empty());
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

}  // namespace
