#include "platform/shown.h"

#include <algorithm>
#include <cstring>

namespace surface {

ShownPicture::ShownPicture(int joinGap, std::size_t maxBoxes)
    : joinGap_(std::max(joinGap, 1)), boxes_(std::max<std::size_t>(maxBoxes, 1))
{
}

void ShownPicture::reset(int width, int height)
{
    width_ = width;
    picture_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    pending_.assign(static_cast<std::size_t>(height), noColumns);
    count_ = 0;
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
    count_ = changedBoxes(now, picture_.data(), pending_, boxes_, joinGap_);
    return {boxes_.data(), count_};
}

void ShownPicture::shown(const Surface& now)
{
    const auto stride = static_cast<std::size_t>(width_);
    for (std::size_t k = 0; k < count_; ++k) {
        const Box& b = boxes_[k];
        for (int y = b.top; y < b.bottom; ++y) {
            const std::size_t at =
                static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(b.left);
            std::memcpy(picture_.data() + at, now.pixels + at,
                        static_cast<std::size_t>(b.right - b.left));
        }
    }
    // Every pixel looked at is now either shown or was equal already.
    std::fill(pending_.begin(), pending_.end(), noColumns);
    count_ = 0;
}

}  // namespace surface
