#include "bench/course_frames.h"

#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "platform/kit.h"
#include "sim/planeten.h"

#include <algorithm>

namespace {

// The palette as 0x00RRGGBB.
void paletteColours(std::uint32_t (&colour)[surface::paletteSize])
{
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        const surface::Rgb c = surface::standardPalette[k];
        colour[k] = std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
    }
}

// The next frame of the course drawn on Graph's surface.
void drawNext()
{
    Graph::ClearScreen(0);
    for (int i = 1; i <= aantalPlaneten; ++i) {
        Stap(i);
        TekenPlaneet(planeten[i], false);
    }
}

}  // namespace

CourseFrames::CourseFrames(int count, int boxCost)
{
    paletteColours(colour_);
    Graph::OpenSurface(side, side);
    planeten = PlanetenRc{};  // as the program starts
    Initialisatie();
    const surface::Surface now = Graph::CurrentSurface();
    const std::size_t area = std::size_t{side} * side;
    std::vector<std::uint8_t> last(area);
    const std::vector<surface::Extent> every(side, surface::Extent{0, side});
    // Room for every run and piece a frame can hold: a changed column and
    // one alike.
    std::vector<surface::Box> runs(area / 2);
    std::vector<surface::Box> boxes(area / 2);
    auto changesTo = [&](const std::uint8_t* picture) {
        frames_.push_back({runs_.size(), boxes_.size()});
        const surface::Surface view{const_cast<std::uint8_t*>(picture), side, side};
        runs.resize(area / 2);
        std::size_t n = 0;
        if (boxCost > 0) {
            // The runs and the pieces as the kit finds them for a screen
            // that pays for each box.
            runs.resize(
                surface::differingRuns(view, last.data(), every, 0, side, boxCost + 1, runs));
            n = surface::piecesOf(runs, boxCost, boxes);
        } else {
            // The boxes by the kit's join rule, and the runs in them.
            surface::Runs found{runs};
            n = surface::changedBoxes(view, last.data(), every,
                                      std::span<surface::Box>(boxes).first(kit::maxBoxes),
                                      kit::joinGap, &found);
            runs.resize(found.count);
        }
        boxes_.insert(boxes_.end(), boxes.begin(), boxes.begin() + static_cast<std::ptrdiff_t>(n));
        // The runs the window rewrites, as the kit finds them.
        for (const surface::Box& r : runs) {
            const std::uint8_t* row = picture + static_cast<std::size_t>(r.top) * side;
            runs_.push_back({r.top, r.left, r.right, pixels_.size()});
            pixels_.insert(pixels_.end(), row + r.left, row + r.right);
        }
        std::copy(picture, picture + area, last.begin());
    };
    for (int k = 0; k < count; ++k) {
        drawNext();
        if (k == 0) {
            first_.assign(now.pixels, now.pixels + area);
            last = first_;
        } else {
            changesTo(now.pixels);
        }
    }
    if (count > 0) {
        changesTo(first_.data());
        frames_.push_back({runs_.size(), boxes_.size()});
    }
}

void CourseFrames::first(Target out) const
{
    for (std::size_t k = 0; k < first_.size(); ++k) {
        out.pixels[k / side * out.stride + k % side] = colour_[first_[k]];
    }
}

void CourseFrames::write(std::size_t k, Target out) const
{
    for (std::size_t r = frames_[k].runs; r < frames_[k + 1].runs; ++r) {
        const Run& run = runs_[r];
        std::uint32_t* row = out.pixels + static_cast<std::size_t>(run.row) * out.stride;
        const std::uint8_t* from = pixels_.data() + run.at - static_cast<std::size_t>(run.left);
        for (int x = run.left; x < run.right; ++x) {
            row[x] = colour_[from[x]];
        }
    }
}

std::span<const surface::Box> CourseFrames::boxes(std::size_t k) const
{
    return std::span<const surface::Box>(boxes_).subspan(frames_[k].boxes,
                                                         frames_[k + 1].boxes - frames_[k].boxes);
}

LiveFrames::LiveFrames(int boxCost) : shown_(kit::joinGap, kit::maxBoxes)
{
    paletteColours(colour_);
    Graph::OpenSurface(CourseFrames::side, CourseFrames::side);
    shown_.reset(CourseFrames::side, CourseFrames::side);
    // As the kit does for the screen.
    shown_.setBoxCost(boxCost);
    shown_.setCompared(boxCost > 0);
    planeten = PlanetenRc{};  // as the program starts
    Initialisatie();
}

std::span<const surface::Box> LiveFrames::next()
{
    drawNext();
    return shown_.changes(Graph::CurrentSurface(), Graph::TakeChangedRows());
}

void LiveFrames::write(std::span<const surface::Box> boxes, CourseFrames::Target out) const
{
    surface::convertBoxes(Graph::CurrentSurface(), boxes, {out.pixels, out.stride, colour_});
}

void LiveFrames::shown()
{
    shown_.shown(Graph::CurrentSurface());
}
