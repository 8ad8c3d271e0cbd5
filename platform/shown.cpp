#include "platform/shown.h"

#include <algorithm>
#include <cstring>

namespace surface {

namespace {

// Runs a frame: beyond these, boxes are sent whole.
constexpr std::size_t runRoom = 4096;

}  // namespace

std::size_t cheapestCut(Surface now, const std::uint8_t* shown, const Box& box, int boxCost,
                        std::span<Box> out)
{
    if (out.empty() || box.left >= box.right || box.top >= box.bottom) {
        return 0;
    }
    const std::int64_t cost = std::max(boxCost, 0);
    const auto stride = static_cast<std::size_t>(now.width);
    std::size_t count = 0;
    std::int64_t runsCost = 0;
    bool fits = true;
    for (int y = box.top; y < box.bottom; ++y) {
        const std::uint8_t* picture = now.pixels + static_cast<std::size_t>(y) * stride;
        const std::uint8_t* old = shown + static_cast<std::size_t>(y) * stride;
        int x = box.left;
        while (x < box.right) {
            while (x < box.right && picture[x] == old[x]) {
                ++x;
            }
            if (x == box.right) {
                break;
            }
            const int left = x;
            int right = x + 1;
            for (x = right; x < box.right && x - right <= cost; ++x) {
                if (picture[x] != old[x]) {
                    right = x + 1;
                }
            }
            x = right;
            runsCost += right - left + cost;
            if (count < out.size()) {
                out[count] = Box{left, y, right, y + 1};
            } else {
                fits = false;
            }
            ++count;
        }
    }
    const std::int64_t boxArea =
        std::int64_t{box.right - box.left} * std::int64_t{box.bottom - box.top};
    if (count == 0) {
        return 0;
    }
    if (fits && runsCost < boxArea + cost) {
        return count;
    }
    out[0] = box;
    return 1;
}

ShownPicture::ShownPicture(int joinGap, std::size_t maxBoxes)
    : joinGap_(std::max(joinGap, 1)), boxes_(std::max<std::size_t>(maxBoxes, 1))
{
}

void ShownPicture::setBoxCost(int pixels)
{
    boxCost_ = std::max(pixels, 0);
    runs_.resize(boxCost_ > 0 ? runRoom : 0);
}

void ShownPicture::reset(int width, int height)
{
    width_ = width;
    picture_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    pending_.assign(static_cast<std::size_t>(height), noColumns);
    given_ = {};
    forget();
}

void ShownPicture::forget()
{
    // No palette index matches this, so every pixel differs.
    std::fill(picture_.begin(), picture_.end(), std::uint8_t{0xff});
    std::fill(pending_.begin(), pending_.end(), Extent{0, width_});
}

std::span<const Box> ShownPicture::changes(const Surface& now, std::span<const Extent> changed)
{
    const std::size_t rows = std::min(pending_.size(), changed.size());
    for (std::size_t y = 0; y < rows; ++y) {
        pending_[y] = join(pending_[y], changed[y]);
    }
    const std::size_t count = changedBoxes(now, picture_.data(), pending_, boxes_, joinGap_);
    given_ = {boxes_.data(), count};
    if (boxCost_ > 0) {
        std::size_t runs = 0;
        for (std::size_t k = 0; k < count; ++k) {
            runs += cheapestCut(now, picture_.data(), boxes_[k], boxCost_,
                                std::span<Box>(runs_).subspan(runs));
            if (runs == runs_.size()) {
                // No room left: the rest go as the boxes they are.
                given_ = {boxes_.data(), count};
                return given_;
            }
        }
        given_ = {runs_.data(), runs};
    }
    return given_;
}

void ShownPicture::shown(const Surface& now)
{
    const auto stride = static_cast<std::size_t>(width_);
    for (const Box& b : given_) {
        for (int y = b.top; y < b.bottom; ++y) {
            const std::size_t at =
                static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(b.left);
            std::memcpy(picture_.data() + at, now.pixels + at,
                        static_cast<std::size_t>(b.right - b.left));
        }
    }
    // Every pixel looked at is now either shown or was equal already.
    std::fill(pending_.begin(), pending_.end(), noColumns);
    given_ = {};
}

}  // namespace surface
