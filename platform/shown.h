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
//   - Boxes count as shown only once the caller says they reached the
//     screen. Boxes that could not be put there are looked for again with
//     the next frame, so no frame is ever lost.
//   - A screen that lost what it showed (a new framebuffer) gets the whole
//     picture with the next frame.
#pragma once

#include "platform/surface.h"

#include <cstddef>
#include <cstdint>
#include <span>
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

    // Boxes covering every pixel of `now` that differs from what is shown,
    // looked for within `changed` (one extent per row) and within whatever
    // earlier frames left unsent. `now` has the size given to reset.
    std::span<const Box> changes(const Surface& now, std::span<const Extent> changed);

    // The boxes last given reached the screen: they count as shown.
    void shown(const Surface& now);

  private:
    int joinGap_;
    std::vector<Box> boxes_;
    std::size_t count_ = 0;
    int width_ = 0;
    std::vector<std::uint8_t> picture_;
    // Per row, the columns that may differ from the shown picture.
    std::vector<Extent> pending_;
};

}  // namespace surface
