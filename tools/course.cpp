/*
 * Draws the planets' courses into a pixel picture. Calls to include grow a bounding box over the
 * positions, begin fixes the scale from that box and allocates the picture, each add draws one
 * segment per planet from its last pixel, and finish marks start points and returns the picture.
 */
#include "tools/course.h"

#include <algorithm>
#include <cmath>

// Non-finite positions are skipped. The box only grows across calls, so begin should come after
// every state has been included.
void CoursePicture::include(const PlanetenRc& state)
{
    for (const PlaneetRc& p : state.body) {
        if (std::isfinite(p.pos.x) && std::isfinite(p.pos.y)) {
            minX_ = std::min(minX_, double{p.pos.x});
            maxX_ = std::max(maxX_, double{p.pos.x});
            minY_ = std::min(minY_, double{p.pos.y});
            maxY_ = std::max(maxY_, double{p.pos.y});
        }
    }
}

std::int64_t CoursePicture::column(float x) const
{
    // minX_ maps to column margin. On the wider axis the size becomes longSide.
    return margin + std::llround((double{x} - minX_) * scale_);
}

std::int64_t CoursePicture::row(float y) const
{
    return margin + std::llround((double{y} - minY_) * scale_);
}

CoursePicture::Pixel CoursePicture::place(PointRc p) const
{
    // An invalid pixel stops add from drawing to or from this point.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        return {0, 0, false};
    }
    return {column(p.x), row(p.y), true};
}

void CoursePicture::begin(const PlanetenRc& state)
{
    // One scale for both axes, so that the course keeps its shape.
    const double span = std::max(maxX_ - minX_, maxY_ - minY_);
    // Dividing by the larger span fits the wider axis exactly into longSide minus both margins.
    scale_ = (longSide - 2 * margin - 1) / span;
    const auto width = static_cast<int>(std::llround((maxX_ - minX_) * scale_)) + 2 * margin + 1;
    const auto height = static_cast<int>(std::llround((maxY_ - minY_) * scale_)) + 2 * margin + 1;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    picture_ = {pixels_.data(), width, height};

    // The outline of world square 0 to windowSide, in the same scale.
    const std::int64_t left = column(0.0f), top = row(0.0f);
    const std::int64_t right = column(static_cast<float>(windowSide));
    const std::int64_t bottom = row(static_cast<float>(windowSide));
    const std::int64_t xs[] = {left, right, right, left}, ys[] = {top, top, bottom, bottom};
    surface::polygon(picture_, xs, ys, windowColour, false);

    for (int i = 0; i < aantalPlaneten; ++i) {
        start_[i] = last_[i] = place(state.body[i].pos);
    }
}

void CoursePicture::add(const PlanetenRc& state)
{
    for (int i = 0; i < aantalPlaneten; ++i) {
        const Pixel now = place(state.body[i].pos);
        const Pixel before = last_[i];
        // A point in the same pixel adds nothing. After an invalid point the course restarts
        // without a joining segment.
        if (now.valid && before.valid && (now.x != before.x || now.y != before.y)) {
            surface::line(picture_, before.x, before.y, now.x, now.y, pathColour[i]);
        }
        last_[i] = now;
    }
}

surface::Surface CoursePicture::finish()
{
    for (int i = 0; i < aantalPlaneten; ++i) {
        if (start_[i].valid) {
            // Colour 15 at radius 7 under the course colour at radius 5 leaves a two-pixel ring.
            surface::disc(picture_, start_[i].x, start_[i].y, 7, 15);
            surface::disc(picture_, start_[i].x, start_[i].y, 5, pathColour[i]);
        }
    }
    // The returned surface points into pixels_.
    return picture_;
}
