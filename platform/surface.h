// The drawing surface and its rasterizer: plain functions over a block of
// palette indices in memory, shared by the window, the recorder and the tests.
//
// Pixel rules, stated once:
//   - Pixel (px, py) is the unit square [px, px+1) x [py, py+1); its centre
//     is (px + 0.5, py + 0.5). x grows to the right, y downward, origin at
//     the top-left corner. Shapes are clipped to the surface. Coordinates are
//     exact anywhere in [-2^40, 2^40], which holds every unsigned 32-bit pixel
//     value and everything derived from one; a shape with a coordinate (or a
//     radius) beyond that is not drawn. Sums and products that outgrow 64 bits
//     are taken exactly in 128 bits (wide.h), so no input overflows.
//   - disc(x, y, r): the circle centred on the pixel corner (x, y) with radius
//     r, inscribed in the box [x - r, x + r) x [y - r, y + r). A pixel is lit
//     when its centre lies inside or on the circle. With r = 0 it is the single
//     pixel (x, y).
//   - line: one pixel per step along the major axis (|dx| >= |dy| is x-major),
//     both end points lit. For x-major lines taken with x0 < x1, the pixel in
//     column x is row y0 + floor((2 * (x - x0) * dy + dx) / (2 * dx)): the true
//     row rounded to nearest, a tie going to the larger row. y-major lines
//     likewise with the axes swapped. The end points are put in that fixed
//     order first, so A to B and B to A light the same pixels. Clipping never
//     moves an end point: the pixels lit on the surface are exactly those the
//     unclipped line lights there, and the cost is bounded by the surface size.
//   - polygon: the outline is the closed chain of lines above. The fill is the
//     even-odd rule sampled at pixel centres: on each row, the crossings of the
//     edges with the horizontal through the centres are paired in x order, and
//     a pixel is lit when its centre x lies in [left, right) of a pair. An edge
//     counts on a row when its top end is at or above the centre line and its
//     bottom end is below it, so a shared vertex is counted once.
//   - polygon takes at most maxPolygonVertices vertices; more draw nothing.
//   - A colour index outside the palette draws nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace surface {

// Columns [left, right) of one row; empty when left >= right.
struct Extent {
    int left;
    int right;
};

inline constexpr Extent noColumns{0, 0};

// The columns of both: the smallest extent that holds each.
inline constexpr Extent join(Extent a, Extent b)
{
    if (a.left >= a.right) {
        return b;
    }
    if (b.left >= b.right) {
        return a;
    }
    return {a.left < b.left ? a.left : b.left, a.right > b.right ? a.right : b.right};
}

struct Surface {
    std::uint8_t* pixels;  // row-major, width * height indices
    int width;
    int height;
    // When given, one extent per row, widened by every drawing function to
    // cover each pixel it writes, so that users of the surface can clear and
    // show only what was drawn.
    Extent* damage = nullptr;
};

inline constexpr std::int64_t coordinateLimit = std::int64_t{1} << 40;
inline constexpr std::size_t maxPolygonVertices = 64;

struct Rgb {
    std::uint8_t r, g, b;
};

// The standard palette the window installs; surfaces hold indices into it.
inline constexpr std::array<Rgb, 16> standardPalette{{
    {0, 0, 0},
    {0, 0, 176},
    {0, 176, 0},
    {0, 128, 128},
    {176, 0, 0},
    {128, 0, 128},
    {176, 96, 0},
    {192, 192, 192},
    {128, 128, 128},
    {0, 0, 255},
    {0, 255, 0},
    {0, 255, 255},
    {255, 0, 0},
    {255, 0, 255},
    {255, 255, 0},
    {255, 255, 255},
}};
inline constexpr unsigned paletteSize = standardPalette.size();

void fill(Surface s, unsigned colour);
void disc(Surface s, std::int64_t x, std::int64_t y, std::int64_t r, unsigned colour);
void line(Surface s, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
          unsigned colour);
void polygon(Surface s, std::span<const std::int64_t> xs, std::span<const std::int64_t> ys,
             unsigned colour, bool filled);

// A picture of 8-, 16- or 32-bit pixels that shows a surface: `pixels` has
// `stride` pixels a row, and palette index k shows as colour[k] (a screen's
// own pixel value, in the program's byte order).
template <typename Pixel> struct PixelTarget {
    Pixel* pixels;
    std::size_t stride;
    const Pixel* colour;
};
using Rgb32Target = PixelTarget<std::uint32_t>;

// Converts, for every row of `now`, the columns of its extent in `rows` (one
// per row) into `out`. Returns the rows with a non-empty extent, [first, last)
// (empty: first >= last).
std::pair<int, int> convertExtents(Surface now, std::span<const Extent> rows, Rgb32Target out);

// A rectangle of a picture: columns [left, right) of rows [top, bottom).
struct Box {
    int left, top, right, bottom;
    bool operator==(const Box&) const = default;
};

// Widens the extents of the rows of `b` (one per row, from row 0) to cover
// its columns; an empty extent becomes the box's.
void widen(std::span<Extent> rows, const Box& b);

// Boxes covering what differs between `now` and `shown` (same size,
// row-major), compared within the extents of `rows` (one per row) only.
// Unchanged columns narrower than `joinGap` between changed ones do not
// split a box, nor do rows whose changes overlap within `joinGap`. When
// `out` is too small its last box grows to cover the rest. Returns the
// number of boxes. With no `shown` picture (nullptr), every column of the
// extents counts as changed.
//
// When `runs` is given, the runs of changed columns the boxes are made of
// (one row each, going on through fewer than `joinGap` unchanged columns)
// are written to its room as well, left to right and top to bottom; its
// count goes on past the room when they do not all fit.
struct Runs {
    std::span<Box> room;
    std::size_t count = 0;
};
std::size_t changedBoxes(Surface now, const std::uint8_t* shown, std::span<const Extent> rows,
                         std::span<Box> out, int joinGap, Runs* runs = nullptr);

// The runs of pixels of `now` that differ from `shown` (same size,
// row-major), looked for within `rows` (one box a row, top to bottom, each
// row once): each run one row, going on through fewer than `joinGap` alike
// pixels, left to right and top to bottom. Written to `out` as far as its
// room goes; returns how many there are.
std::size_t differingRuns(Surface now, const std::uint8_t* shown, std::span<const Box> rows,
                          int joinGap, std::span<Box> out);

// The same within the extents of rows [first, last) of `rows` (one per
// row, from row 0).
std::size_t differingRuns(Surface now, const std::uint8_t* shown, std::span<const Extent> rows,
                          int first, int last, int joinGap, std::span<Box> out);

// The runs (as differingRuns gives them) gathered into pieces for a screen
// that pays `boxCost` pixels' worth for each box besides its pixels: row by
// row, a run grows the piece that reached the row above into the rectangle
// that holds both where that adds no more than `boxCost` pixels to the two
// (the piece it adds least to, the earlier on a tie), else it starts a
// piece; where a box costs no more than a pixel, the runs are the pieces.
// Written to `out` as far as its room goes; returns how many pieces there
// are.
std::size_t piecesOf(std::span<const Box> runs, int boxCost, std::span<Box> out);

// Merges boxes whose union costs little more than they do, in place, for a
// screen that pays for each box besides its pixels (a compositor's damage):
// a box costs its area plus `boxCost`, and two boxes become the one
// rectangle that holds both whenever that costs no more than the two
// (union area <= their areas + boxCost). The cheapest such pair goes first,
// the earlier pair on a tie; the union takes the first one's place and the
// last box the second one's.
// Every pixel of the boxes stays covered. Returns the number of boxes left at
// the front of `boxes`.
std::size_t mergeBoxes(std::span<Box> boxes, std::int64_t boxCost);

// Converts the pixels of `boxes` of `now` into `out`, for screens of 32, 16
// and 8 bits a pixel.
void convertBoxes(Surface now, std::span<const Box> boxes, PixelTarget<std::uint32_t> out);
void convertBoxes(Surface now, std::span<const Box> boxes, PixelTarget<std::uint16_t> out);
void convertBoxes(Surface now, std::span<const Box> boxes, PixelTarget<std::uint8_t> out);

// Converts the pixels of `boxes` of `now` into `out` at a whole factor: pixel
// (x, y) becomes the `factor` by `factor` block of `out` from
// (x * factor, y * factor), for a screen of that many pixels to one of the
// picture's (factor >= 1; `out` holds the picture `factor` times as wide and
// high). Parts of a box outside the picture are left out.
void convertBoxes(Surface now, std::span<const Box> boxes, Rgb32Target out, int factor);

}  // namespace surface
