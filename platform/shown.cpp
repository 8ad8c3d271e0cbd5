#include "platform/shown.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace surface {

namespace {

// Pieces a frame: beyond these, boxes are sent whole.
constexpr std::size_t pieceRoom = 4096;

// Runs of changed pixels a frame: beyond these, the boxes are what differs.
constexpr std::size_t runRoom = 4096;

}  // namespace

ShownPicture::ShownPicture(int joinGap, std::size_t maxBoxes)
    : joinGap_(std::max(joinGap, 1)), boxes_(std::max<std::size_t>(maxBoxes, 1)), runs_(runRoom)
{
}

void ShownPicture::setBoxCost(int pixels)
{
    boxCost_ = std::max(pixels, 0);
    pieces_.resize(boxCost_ > 0 ? pieceRoom : 0);
}

void ShownPicture::setCompared(bool on)
{
    if (on && !compared_) {
        // What is shown was not kept while nothing was compared.
        forget();
    }
    compared_ = on;
}

void ShownPicture::reset(int width, int height)
{
    width_ = width;
    picture_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    pending_.assign(static_cast<std::size_t>(height), noColumns);
    given_ = {};
    differing_ = {};
    forget();
}

void ShownPicture::forget()
{
    // No palette index matches this, so every pixel differs.
    std::fill(picture_.begin(), picture_.end(), std::uint8_t{0xff});
    std::fill(pending_.begin(), pending_.end(), Extent{0, width_});
    pendingRows_ = {0, static_cast<int>(pending_.size())};
}

void ShownPicture::exposed(Box box)
{
    const int height = static_cast<int>(pending_.size());
    box = {std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, width_),
           std::min(box.bottom, height)};
    if (box.left >= box.right || box.top >= box.bottom) {
        return;
    }
    const auto stride = static_cast<std::size_t>(width_);
    for (int y = box.top; y < box.bottom; ++y) {
        const auto at = static_cast<std::size_t>(y);
        if (compared_) {
            std::memset(picture_.data() + at * stride + static_cast<std::size_t>(box.left), 0,
                        static_cast<std::size_t>(box.right - box.left));
        }
    }
    pend(box);
}

void ShownPicture::pend(const Box& box)
{
    for (int y = box.top; y < box.bottom; ++y) {
        const auto at = static_cast<std::size_t>(y);
        pending_[at] = join(pending_[at], Extent{box.left, box.right});
    }
    pendingRows_ = pendingRows_.first < pendingRows_.second
                       ? std::pair{std::min(pendingRows_.first, box.top),
                                   std::max(pendingRows_.second, box.bottom)}
                       : std::pair{box.top, box.bottom};
}

std::span<const Box> ShownPicture::changes(const Surface& now, std::span<const Box> rows)
{
    if (boxCost_ > 0 && compared_) {
        return piecesFor(now, rows);
    }
    for (const Box& b : rows) {
        pend(b);
    }
    return changes(now, std::span<const Extent>(), {0, 0});
}

std::span<const Box> ShownPicture::piecesFor(const Surface& now, std::span<const Box> rows)
{
    if (unshown_) {
        // What the last frame found was not shown: it is looked for again.
        for (const Box& b : differing_) {
            pend(b);
        }
    }
    unshown_ = true;
    if (pendingRows_.first < pendingRows_.second) {
        // Rows left from before (not shown, uncovered, forgotten) with the
        // rows named now, one box a row.
        for (const Box& b : rows) {
            pend(b);
        }
        rows_.clear();
        const int last = std::min(pendingRows_.second, now.height);
        for (int y = pendingRows_.first; y < last; ++y) {
            Extent& e = pending_[static_cast<std::size_t>(y)];
            if (e.left < e.right) {
                rows_.push_back({e.left, y, e.right, y + 1});
                e = noColumns;
            }
        }
        pendingRows_ = {0, 0};
        rows = rows_;
    }
    looked_ = rows;
    // The runs of pixels that differ, going on over no more alike ones than
    // a box costs, and the pieces that hold them.
    const std::size_t runs = differingRuns(now, picture_.data(), rows, boxCost_ + 1, runs_);
    const std::size_t pieces =
        runs <= runs_.size() ? piecesOf(std::span<const Box>(runs_).first(runs), boxCost_, pieces_)
                             : pieces_.size() + 1;
    if (pieces <= pieces_.size()) {
        given_ = {pieces_.data(), pieces};
        differing_ = {runs_.data(), runs};
        return given_;
    }
    // Too many to list: the rows looked at, whole, in one box.
    boxes_[0] = Box{0, rows.front().top, width_, rows.back().bottom};
    given_ = {boxes_.data(), 1};
    differing_ = given_;
    return given_;
}

std::span<const Box> ShownPicture::changes(const Surface& now, std::span<const Extent> changed,
                                           std::pair<int, int> rows)
{
    const int height = static_cast<int>(std::min(pending_.size(), changed.size()));
    const int first = std::clamp(rows.first, 0, height);
    const int last = std::clamp(rows.second, first, height);
    for (int y = first; y < last; ++y) {
        const auto at = static_cast<std::size_t>(y);
        pending_[at] = join(pending_[at], changed[at]);
    }
    if (first < last) {
        pendingRows_ = pendingRows_.first < pendingRows_.second
                           ? std::pair{std::min(pendingRows_.first, first),
                                       std::max(pendingRows_.second, last)}
                           : std::pair{first, last};
    }
    if (boxCost_ > 0 && compared_) {
        // The rows are all pending now.
        return piecesFor(now, {});
    }
    // Only the pending rows are looked at: the boxes are found on the part
    // of the picture they span and moved down to where it lies.
    const int top = pendingRows_.first;
    const int bottom = std::min(pendingRows_.second, now.height);
    const std::size_t offset = static_cast<std::size_t>(top) * static_cast<std::size_t>(width_);
    const Surface part{now.pixels + offset, now.width, std::max(bottom - top, 0)};
    // A screen that pays for each box gets pieces, which stand in for the
    // runs: they are not listed for it.
    Runs runs{runs_};
    const std::size_t count =
        changedBoxes(part, compared_ ? picture_.data() + offset : nullptr,
                     std::span<const Extent>(pending_).subspan(static_cast<std::size_t>(top)),
                     boxes_, joinGap_, boxCost_ > 0 ? nullptr : &runs);
    for (std::size_t k = 0; k < count; ++k) {
        boxes_[k].top += top;
        boxes_[k].bottom += top;
    }
    given_ = {boxes_.data(), count};
    if (boxCost_ == 0 && runs.count <= runs_.size()) {
        for (std::size_t k = 0; k < runs.count; ++k) {
            runs_[k].top += top;
            runs_[k].bottom += top;
        }
        differing_ = {runs_.data(), runs.count};
    } else {
        differing_ = given_;
    }
    return given_;
}

void ShownPicture::shown(const Surface& now)
{
    const auto stride = static_cast<std::size_t>(width_);
    // Uncompared, what is shown is not kept: nothing reads it.
    if (compared_) {
        std::uint8_t* const copy = picture_.data();
        // Where pieces were looked for, the rows looked at: outside the runs
        // their pixels are alike, so copying them whole costs a call a row
        // rather than one a run.
        for (const Box& b : unshown_ ? looked_ : differing_) {
            const auto width = static_cast<std::size_t>(b.right - b.left);
            for (int y = b.top; y < b.bottom; ++y) {
                const std::size_t at =
                    static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(b.left);
                if (width <= 16 && width >= 8) {
                    // A run's few pixels, as most are: two overlapping words.
                    std::uint64_t head = 0, tail = 0;
                    std::memcpy(&head, now.pixels + at, 8);
                    std::memcpy(&tail, now.pixels + at + width - 8, 8);
                    std::memcpy(copy + at, &head, 8);
                    std::memcpy(copy + at + width - 8, &tail, 8);
                } else if (width < 8) {
                    for (std::size_t k = 0; k < width; ++k) {
                        copy[at + k] = now.pixels[at + k];
                    }
                } else {
                    std::memcpy(copy + at, now.pixels + at, width);
                }
            }
        }
    }
    unshown_ = false;
    looked_ = {};
    // Every pixel looked at is now either shown or was equal already.
    const auto [top, bottom] = pendingRows_;
    if (top < bottom) {
        std::fill(pending_.begin() + top, pending_.begin() + bottom, noColumns);
    }
    pendingRows_ = {0, 0};
    given_ = {};
    differing_ = {};
}

}  // namespace surface
