// What a window (or an animation file) shows, kept beside the surface, and
// the rule for bringing it up to date, stated once for every user:
//
//   - The shown picture is a copy of the palette indices last put on the
//     screen. Only pixels that differ from it are sent again.
//   - Where to look is given per row by the drawing (the columns it touched
//     or cleared since the last frame); nothing outside those is compared.
//   - What differs is covered by boxes; unchanged pixels narrower than the
//     join gap do not split a box, since a request costs more than a few
//     pixels. With room for one box, the box is the smallest rectangle that
//     holds every change.
//   - Besides the boxes, the runs of pixels that differ are given: a screen
//     that keeps what it showed rewrites only those.
//   - Boxes count as shown only once the caller says they reached the
//     screen. Boxes that could not be put there are looked for again with
//     the next frame, so no frame is ever lost.
//   - A screen that lost what it showed (a new framebuffer) gets the whole
//     picture with the next frame.
//   - A screen that pays for each box besides its pixels (every screen does:
//     a request's header, a clip or damage rectangle) gets the runs of
//     pixels that differ, each going on over at most that cost in alike
//     pixels, gathered into pieces row by row wherever a piece grown costs
//     no more than a new one (piecesOf); the runs are what differs. Where a
//     box costs no more than a pixel (a clip rectangle), the runs are the
//     pieces.
//   - Comparing can be turned off: the screen then gets the columns the
//     drawing touched or cleared, as they are, in boxes by the join rule.
#pragma once

#include "platform/surface.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace surface {

class ShownPicture {
  public:
    // `joinGap`: unchanged columns that do not split a box; `maxBoxes`: at
    // most this many boxes a frame, the last one growing to hold the rest.
    ShownPicture(int joinGap, std::size_t maxBoxes);

    // A new screen of this size: it shows nothing yet, so the next frame is
    // sent whole.
    void reset(int width, int height);

    // The screen lost what it showed: the next frame is sent whole.
    void forget();

    // The screen shows colour 0 in `box` now, whatever it showed there
    // before: the box is looked at again with the next frame.
    void exposed(Box box);

    // Whether pixels are compared with what is shown (they are at first).
    // Turned on, the screen is taken to show nothing yet.
    void setCompared(bool on);

    // Each box sent costs the screen `pixels` pixels' worth besides its
    // pixels: what differs is then sent in pieces (piecesOf). 0: in boxes
    // by the join rule.
    void setBoxCost(int pixels);

    // Boxes covering every pixel of `now` that differs from what is shown,
    // looked for within `changed` (one extent per row) and within whatever
    // earlier frames left unsent. `now` has the size given to reset.
    // `rows`: the rows [first, last) outside which `changed` is empty.
    std::span<const Box> changes(const Surface& now, std::span<const Extent> changed,
                                 std::pair<int, int> rows = {0, std::numeric_limits<int>::max()});

    // The same, where the rows that may differ are given as one box a row,
    // top to bottom, rows with none left out (Graph::TakeChangedRows); they
    // are read again by shown().
    std::span<const Box> changes(const Surface& now, std::span<const Box> rows);

    // Within the boxes the last call of changes gave, boxes that hold every
    // pixel that differs from what is shown (most of them runs of one row):
    // all a screen that keeps its pixels needs to write.
    std::span<const Box> differing() const { return differing_; }

    // The boxes last given reached the screen: they count as shown.
    void shown(const Surface& now);

  private:
    int joinGap_;
    int boxCost_ = 0;
    bool compared_ = true;
    std::vector<Box> boxes_;
    // The pieces the runs were gathered into, with room for many a frame.
    std::vector<Box> pieces_;
    // The runs of changed pixels the boxes were made of.
    std::vector<Box> runs_;
    // What the last call of changes gave.
    std::span<const Box> given_;
    std::span<const Box> differing_;
    int width_ = 0;
    std::vector<std::uint8_t> picture_;
    // Per row, the columns that may differ from the shown picture besides
    // those the next call of changes names.
    std::vector<Extent> pending_;
    // The rows [first, last) outside which `pending_` is empty.
    std::pair<int, int> pendingRows_{0, 0};
    // The rows looked at, one box a row, when `pending_` has some.
    std::vector<Box> rows_;
    // Pieces only: the last changes given were not shown (yet), and the
    // rows they were looked for in.
    bool unshown_ = false;
    std::span<const Box> looked_;

    // Pieces: the rows' runs and the pieces that hold them.
    std::span<const Box> piecesFor(const Surface& now, std::span<const Box> rows);
    // Adds the rows of `box` to what is pending.
    void pend(const Box& box);
};

}  // namespace surface
