// The benchmarks' floors show the program's frames from a list of their
// changes (bench/course_frames.h). A fault there would make a floor show a
// picture other than the program's, at another cost, so the list is held
// against the frames drawn here, one by one.

#include "bench/course_frames.h"
#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "platform/kit.h"
#include "platform/shown.h"
#include "sim/planeten.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int side = CourseFrames::side;
constexpr std::size_t area = std::size_t{side} * side;

struct Frames {
    // Frames 0 to count - 1 as 0x00RRGGBB pictures.
    std::vector<std::vector<std::uint32_t>> pictures;
    // The boxes the window puts each frame from 1 on in, as the kit finds
    // them (its join gap and room for boxes).
    std::vector<std::vector<surface::Box>> boxes;
};

// The program's first frames, drawn and shown the way its loop does.
Frames Drawn(int count)
{
    Frames frames;
    EXPECT_TRUE(Graph::OpenSurface(side, side));
    planeten = PlanetenRc{};
    Initialisatie();
    const surface::Surface s = Graph::CurrentSurface();
    surface::ShownPicture window(kit::joinGap, kit::maxBoxes);
    window.reset(side, side);
    std::vector<surface::Extent> changes(side);
    for (int k = 0; k < count; ++k) {
        Graph::ClearScreen(0);
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
            TekenPlaneet(planeten[i], false);
        }
        const auto rows = Graph::TakeChanges(changes);
        const auto boxes = window.changes(s, changes, rows);
        frames.boxes.emplace_back(boxes.begin(), boxes.end());
        window.shown(s);
        std::vector<std::uint32_t> picture(area);
        for (std::size_t p = 0; p < area; ++p) {
            const surface::Rgb c = surface::standardPalette[s.pixels[p]];
            picture[p] = std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
        }
        frames.pictures.push_back(std::move(picture));
    }
    return frames;
}

std::size_t Differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    std::size_t n = 0;
    for (std::size_t p = 0; p < area; ++p) {
        n += a[p] != b[p];
    }
    return n;
}

TEST(CourseFrames, EachChangeBringsTheNextFrameAndTheLastLeadsBackToTheFirst)
{
    constexpr int count = 120;
    const CourseFrames course(count);
    const Frames frames = Drawn(count);
    const auto& drawn = frames.pictures;
    ASSERT_EQ(course.count(), std::size_t{count});

    // Written with a stride wider than a row, as a shared image may have.
    constexpr std::size_t stride = side + 8;
    std::vector<std::uint32_t> target(stride * side, 0xdeadbeef);
    auto shown = [&]() {
        std::vector<std::uint32_t> picture(area);
        for (std::size_t y = 0; y < side; ++y) {
            std::copy_n(target.begin() + static_cast<std::ptrdiff_t>(y * stride), side,
                        picture.begin() + static_cast<std::ptrdiff_t>(y * side));
        }
        return picture;
    };
    course.first({target.data(), stride});
    ASSERT_EQ(Differing(shown(), drawn[0]), 0u);
    std::size_t k = 0;
    for (int frame = 1; frame <= count; ++frame) {
        // The window's boxes; they hold every pixel the change makes.
        if (frame < count) {
            const auto boxes = course.boxes(k);
            ASSERT_EQ(std::vector<surface::Box>(boxes.begin(), boxes.end()),
                      frames.boxes[static_cast<std::size_t>(frame)])
                << "frame " << frame;
        }
        const std::vector<std::uint32_t> before = shown();
        course.write(k, {target.data(), stride});
        const std::vector<std::uint32_t> after = shown();
        for (std::size_t p = 0; p < area; ++p) {
            if (before[p] == after[p]) {
                continue;
            }
            const int x = static_cast<int>(p % side), y = static_cast<int>(p / side);
            bool held = false;
            for (const surface::Box& b : course.boxes(k)) {
                held = held || (x >= b.left && x < b.right && y >= b.top && y < b.bottom);
            }
            ASSERT_TRUE(held) << "change " << k << ", pixel " << x << "," << y;
        }
        ASSERT_EQ(Differing(after, drawn[static_cast<std::size_t>(frame % count)]), 0u)
            << "frame " << frame;
        // Nothing past the rows' ends is written.
        for (std::size_t y = 0; y < side; ++y) {
            for (std::size_t x = side; x < stride; ++x) {
                ASSERT_EQ(target[y * stride + x], 0xdeadbeefu);
            }
        }
        k = course.next(k);
    }
    EXPECT_EQ(k, 0u);
}

TEST(CourseFrames, NoFramesHoldNoChanges)
{
    EXPECT_TRUE(CourseFrames().empty());
    EXPECT_TRUE(CourseFrames(0).empty());
    // One frame: the change from it leads back to itself and changes nothing.
    const CourseFrames one(1);
    ASSERT_EQ(one.count(), 1u);
    EXPECT_EQ(one.next(0), 0u);
    EXPECT_TRUE(one.boxes(0).empty());
}

}  // namespace
