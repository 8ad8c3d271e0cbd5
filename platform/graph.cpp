#include "platform/graph.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace Graph {

namespace {

constexpr std::uint32_t maxSide = 4096;
constexpr unsigned backgroundColour = 0;

// A set of rows, so that a frame walks only the rows its shapes reached
// and not those between them.
class RowSet {
  public:
    // Rows [top, bottom] (both included, in any range) in the set, those of
    // a surface of `height` rows.
    void add(std::int64_t top, std::int64_t bottom, int height)
    {
        top = std::max<std::int64_t>(top, 0);
        bottom = std::min<std::int64_t>(bottom, std::int64_t{height} - 1);
        if (top > bottom) {
            return;
        }
        const auto first = static_cast<std::size_t>(top);
        const auto last = static_cast<std::size_t>(bottom);
        for (std::size_t w = first / 64; w <= last / 64; ++w) {
            const std::size_t from = w == first / 64 ? first % 64 : 0;
            const std::size_t to = w == last / 64 ? last % 64 : 63;
            words_[w] |= (~std::uint64_t{0} >> (63 - (to - from))) << from;
        }
        low_ = std::min(low_, first / 64);
        high_ = std::max(high_, last / 64 + 1);
    }

    void add(const RowSet& other)
    {
        for (std::size_t w = other.low_; w < other.high_; ++w) {
            words_[w] |= other.words_[w];
        }
        low_ = std::min(low_, other.low_);
        high_ = std::max(high_, other.high_);
    }

    // Calls `visit(y)` for each row in the set, top to bottom.
    template <typename Visit> void forEach(Visit visit) const
    {
        for (std::size_t w = low_; w < high_; ++w) {
            for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
                visit(static_cast<int>(w * 64) + std::countr_zero(bits));
            }
        }
    }

    void clear()
    {
        for (std::size_t w = low_; w < high_; ++w) {
            words_[w] = 0;
        }
        low_ = words_.size();
        high_ = 0;
    }

  private:
    std::array<std::uint64_t, maxSide / 64> words_{};
    // The words that may have a row: [low_, high_).
    std::size_t low_ = maxSide / 64;
    std::size_t high_ = 0;
};

std::vector<std::uint8_t> pixels;
surface::Surface current{nullptr, 0, 0};

// Per row, the columns drawn on since the last clear (the extents the
// rasterizer widens; all other columns hold the background) and the
// columns cleared since changes were last taken, with the rows where they
// may be not empty. Clearing and showing only these keeps a frame's cost
// to what its shapes cover.
std::vector<surface::Extent> drawn;
std::vector<surface::Extent> cleared;
RowSet drawnRows;
RowSet clearedRows;
// The rows drawn on since changes were last taken.
RowSet freshRows;
// The rows taken, one box a row.
std::vector<surface::Box> taken;

// A shape is about to be drawn within rows [top, bottom] (both included, in
// any range).
void reaching(std::int64_t top, std::int64_t bottom)
{
    drawnRows.add(top, bottom, current.height);
    freshRows.add(top, bottom, current.height);
}

// The surface as the rasterizer sees it: writing widens `drawn`.
surface::Surface target()
{
    surface::Surface s = current;
    s.damage = drawn.data();
    return s;
}

// Sets columns [left, right) of `row` to the background: the short spans
// of a shape's rows, the most common, in a few stores rather than a call.
void clearColumns(std::uint8_t* row, int left, int right)
{
    const auto n = static_cast<std::size_t>(right - left);
    std::uint8_t* p = row + left;
    constexpr std::uint64_t background = 0x0101010101010101u * backgroundColour;
    if (n >= 8 && n <= 32) {
        for (std::size_t k = 0; k + 8 < n; k += 8) {
            std::memcpy(p + k, &background, 8);
        }
        std::memcpy(p + n - 8, &background, 8);
    } else {
        std::memset(p, backgroundColour, n);
    }
}

}  // namespace

bool OpenSurface(std::uint32_t width, std::uint32_t depth)
{
    if (width == 0 || depth == 0 || width > maxSide || depth > maxSide) {
        return false;
    }
    pixels.assign(std::size_t{width} * depth, backgroundColour);
    current = {pixels.data(), static_cast<int>(width), static_cast<int>(depth)};
    drawn.assign(depth, surface::noColumns);
    drawnRows.clear();
    freshRows.clear();
    // A new surface has never been shown: all of it counts as changed.
    cleared.assign(depth, surface::Extent{0, static_cast<int>(width)});
    clearedRows.clear();
    clearedRows.add(0, std::int64_t{depth} - 1, current.height);
    taken.assign(depth, surface::Box{});
    return true;
}

surface::Surface CurrentSurface()
{
    return current;
}

std::span<const surface::Box> TakeChangedRows()
{
    std::size_t count = 0;
    clearedRows.add(freshRows);
    clearedRows.forEach([&](int y) {
        const auto at = static_cast<std::size_t>(y);
        const surface::Extent e = surface::join(cleared[at], drawn[at]);
        cleared[at] = surface::noColumns;
        if (e.left < e.right) {
            taken[count++] = surface::Box{e.left, y, e.right, y + 1};
        }
    });
    clearedRows.clear();
    freshRows.clear();
    return {taken.data(), count};
}

std::pair<int, int> TakeChanges(std::span<surface::Extent> rows)
{
    std::fill(rows.begin(), rows.end(), surface::noColumns);
    const std::span<const surface::Box> taken = TakeChangedRows();
    const int height = static_cast<int>(rows.size());
    for (const surface::Box& b : taken) {
        if (b.top < height) {
            rows[static_cast<std::size_t>(b.top)] = {b.left, b.right};
        }
    }
    if (taken.empty()) {
        return {0, 0};
    }
    return {std::min(taken.front().top, height), std::min(taken.back().bottom, height)};
}

void ClearScreen(unsigned area)
{
    if (area != 0 || current.pixels == nullptr) {
        return;
    }
    drawnRows.forEach([](int y) {
        const auto at = static_cast<std::size_t>(y);
        const surface::Extent e = drawn[at];
        if (e.left < e.right) {
            clearColumns(pixels.data() + at * static_cast<std::size_t>(current.width), e.left,
                         e.right);
            cleared[at] = surface::join(cleared[at], e);
            drawn[at] = surface::noColumns;
        }
    });
    clearedRows.add(drawnRows);
    drawnRows.clear();
    freshRows.clear();
}

void Line(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, unsigned colour)
{
    if (current.pixels != nullptr) {
        reaching(std::min(y0, y1), std::max(y0, y1));
        surface::line(target(), x0, y0, x1, y1, colour);
    }
}

void Disc(std::uint32_t x, std::uint32_t y, std::uint32_t r, unsigned colour)
{
    if (current.pixels != nullptr) {
        reaching(std::int64_t{y} - r, std::int64_t{y} + r);
        surface::disc(target(), x, y, r, colour);
    }
}

void Polygon(std::span<const std::int64_t> px, std::span<const std::int64_t> py, unsigned colour,
             bool fill)
{
    if (current.pixels != nullptr && !py.empty()) {
        const auto [top, bottom] = std::minmax_element(py.begin(), py.end());
        reaching(*top, *bottom);
        surface::polygon(target(), px, py, colour, fill);
    }
}

}  // namespace Graph
