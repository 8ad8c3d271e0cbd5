// The program's frames as a floor shows them at the least cost: worked out
// before the first frame is shown, each frame is only the runs of pixels
// that change from the one before and the boxes the program puts them in,
// as the kit finds them (its join gap and room for boxes), so that a
// frame costs a floor no more than writing those pixels and putting those
// boxes. The last frame leads back to the first, so they can be shown over
// and over. Frames are 600 by 600, as the program's window.
#pragma once

#include "platform/kit.h"
#include "platform/shown.h"
#include "platform/surface.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CourseFrames {
  public:
    static constexpr int side = 600;

    CourseFrames() = default;
    // The first `count` frames of the run, in boxes as the kit finds them for
    // a screen that pays `boxCost` pixels' worth for a box (kit::boxCost): 0,
    // a screen that shares memory with the program.
    explicit CourseFrames(int count, int boxCost = 0);

    bool empty() const { return count() == 0; }
    // Changes held: frame k's lead from frame k to k + 1 (the last to 0).
    std::size_t count() const { return frames_.empty() ? 0 : frames_.size() - 1; }

    // A 32-bit picture, `stride` pixels a row, 0x00RRGGBB.
    struct Target {
        std::uint32_t* pixels;
        std::size_t stride;
    };
    // The change after change k: the first after the last.
    std::size_t next(std::size_t k) const { return k + 1 < count() ? k + 1 : 0; }
    // Writes frame 0 whole.
    void first(Target out) const;
    // Writes the pixels change k brings.
    void write(std::size_t k, Target out) const;
    // The boxes change k is put in.
    std::span<const surface::Box> boxes(std::size_t k) const;

  private:
    struct Run {
        int row, left, right;
        std::size_t at;  // its pixels, in pixels_
    };
    struct Change {
        std::size_t runs, boxes;  // where its own begin
    };
    std::vector<std::uint8_t> first_;
    std::vector<std::uint8_t> pixels_;
    std::vector<Run> runs_;
    std::vector<surface::Box> boxes_;
    std::vector<Change> frames_;  // one past the last as well
    std::uint32_t colour_[surface::paletteSize]{};
};

// The program's frames made as the program makes them, one at a time: the
// step and the drawing, what changed found by the kit's rule (shown.h), and
// the changed pixels written into a 32-bit picture. What a client showing the
// course must do at the least, beside what CourseFrames worked out before.
class LiveFrames {
  public:
    // The course from its start, on a surface of CourseFrames::side square,
    // in boxes for a screen that pays `boxCost` pixels' worth for a box (0:
    // one that shares memory with the program).
    explicit LiveFrames(int boxCost = 0);

    // Draws the next frame. Returns the boxes that hold what changed from
    // what is shown.
    std::span<const surface::Box> next();
    // Within those boxes, the runs of pixels that changed.
    std::span<const surface::Box> differing() const { return shown_.differing(); }
    // Writes `boxes` of the frame into `out`.
    void write(std::span<const surface::Box> boxes, CourseFrames::Target out) const;
    // The boxes next gave were put: they count as shown.
    void shown();

  private:
    surface::ShownPicture shown_;
    std::uint32_t colour_[surface::paletteSize]{};
};
