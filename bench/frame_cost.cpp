// What a frame costs, in counts that do not depend on the machine's load:
// the pixels that really change from one frame to the next, beside the
// pixels each kind of screen has converted and sent; and, run under
// callgrind, the instructions of a frame's own work (the step, the drawing,
// finding what changed, converting it) beside the same frames replayed from
// memory (only the changed pixels written).
//
//   frame_cost pixels [FRAMES]           counts, frames 100 to 100 + FRAMES
//   frame_cost live|replay [FRAMES [BOX_COST]]   the work alone, for callgrind:
//     valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*frameWork*' ...
//
// Each screen gets the boxes the kit finds at the cost its backend says a
// box has (kit::boxCost).

#include "bench/course_frames.h"
#include "platform/graph.h"
#include "platform/kit.h"
#include "platform/shown.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int side = CourseFrames::side;
constexpr int firstFrame = 100;

std::int64_t area(std::span<const surface::Box> boxes)
{
    std::int64_t a = 0;
    for (const surface::Box& b : boxes) {
        a += std::int64_t{b.right - b.left} * (b.bottom - b.top);
    }
    return a;
}

struct Counts {
    std::int64_t changed = 0, runs = 0, runPixels = 0, pieces = 0, piecePixels = 0;
};

// Kept out of line, so that callgrind can count what it runs alone.
[[gnu::noinline]] void frameWork(LiveFrames& live, std::vector<std::uint32_t>& window)
{
    live.next();
    live.write(live.differing(), {window.data(), side});
    live.shown();
}

[[gnu::noinline]] void replayWork(const CourseFrames& course, std::size_t k,
                                  std::vector<std::uint32_t>& window)
{
    course.write(k, {window.data(), side});
}

Counts count(int boxCost, int frames)
{
    LiveFrames live(boxCost);
    std::vector<std::uint32_t> window(std::size_t{side} * side);
    for (int k = 0; k < firstFrame; ++k) {
        frameWork(live, window);
    }
    Counts c;
    std::vector<std::uint8_t> before(std::size_t{side} * side);
    const surface::Surface now = Graph::CurrentSurface();
    for (int k = 0; k < frames; ++k) {
        std::memcpy(before.data(), now.pixels, before.size());
        const std::span<const surface::Box> pieces = live.next();
        c.pieces += static_cast<std::int64_t>(pieces.size());
        c.piecePixels += area(pieces);
        c.runs += static_cast<std::int64_t>(live.differing().size());
        c.runPixels += area(live.differing());
        live.write(live.differing(), {window.data(), side});
        live.shown();
        for (std::size_t p = 0; p < before.size(); ++p) {
            c.changed += before[p] != now.pixels[p] ? 1 : 0;
        }
    }
    return c;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "pixels";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::vector<std::uint32_t> window(std::size_t{side} * side);
    if (mode == "replay") {
        const CourseFrames course(firstFrame + frames + 1);
        for (int k = firstFrame; k < firstFrame + frames; ++k) {
            replayWork(course, static_cast<std::size_t>(k), window);
        }
        return 0;
    }
    if (mode == "live") {
        LiveFrames live(argc > 3 ? std::atoi(argv[3]) : 0);
        for (int k = 0; k < firstFrame + frames; ++k) {
            frameWork(live, window);
        }
        return 0;
    }
    // The kit's rule for each screen (kit::boxCost): the columns drawn or
    // cleared, uncompared, in a few boxes, for a screen that shares memory
    // with the program (X11 with MIT-SHM, Windows, Wayland, the page; each
    // converts the columns, Windows none); the runs that differ in pieces
    // for a display reached through a socket (the pieces converted); and,
    // for the measure, what comparing would give a screen that shares
    // memory, at a box costing a pixel (a clip rectangle) or four.
    const struct Screen {
        const char* name;
        int boxCost;
    } screens[] = {
        {"shared memory, as the kit sends to it", 0},
        {"X11 through a socket, 32 bits", 6},
        {"shared memory, compared, a box a pixel", 1},
        {"shared memory, compared, a box four pixels", 4},
    };
    std::printf("frames %d to %d, pixels a frame:\n", firstFrame, firstFrame + frames);
    for (const Screen& s : screens) {
        const Counts c = count(s.boxCost, frames);
        const double changed = double(c.changed) / frames;
        const double runs = double(c.runPixels) / frames;
        const double boxes = double(c.piecePixels) / frames;
        std::printf("  %s: changed %.1f; columns or runs %.1f (%.2fx) in %.1f; boxes %.1f (%.2fx) "
                    "in %.1f\n",
                    s.name, changed, runs, runs / changed, double(c.runs) / frames, boxes,
                    boxes / changed, double(c.pieces) / frames);
    }
    return 0;
}
