// What a frame costs, in counts that do not depend on the machine's load:
// the pixels that really change from one frame to the next, beside the
// pixels the program converts and the pixels in the boxes it puts on the
// screen; and, run under callgrind, the instructions of a frame's own work
// (the step, the drawing, finding what changed, converting it) beside the
// same frames replayed from memory (only the changed pixels written).
//
//   frame_cost pixels [FRAMES]           counts, frames 100 to 100 + FRAMES
//   frame_cost live|replay [FRAMES]      the work alone, for callgrind:
//     valgrind --tool=callgrind --collect-atstart=no --toggle-collect=frameWork ...
//
// The pixels count as the kit shows them to a screen that takes them from
// shared memory (X11 with MIT-SHM, Wayland, Windows, the page).

#include "bench/course_frames.h"
#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "platform/kit.h"
#include "platform/shown.h"
#include "sim/planeten.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int side = CourseFrames::side;
constexpr int firstFrame = 100;

std::int64_t area(const surface::Box& b)
{
    return std::int64_t{b.right - b.left} * (b.bottom - b.top);
}

// Kept out of line, so that callgrind can count what it runs alone.
[[gnu::noinline]] void frameWork(LiveFrames& live, std::vector<std::uint32_t>& window,
                                 std::int64_t& boxed, std::int64_t& converted,
                                 std::int64_t& boxCount, std::int64_t& runCount)
{
    const std::span<const surface::Box> boxes = live.next();
    boxCount += static_cast<std::int64_t>(boxes.size());
    if (const char* merged = std::getenv("MERGE")) {
        std::vector<surface::Box> copy(boxes.begin(), boxes.end());
        copy.resize(surface::mergeBoxes(copy, std::atoi(merged)));
        std::int64_t a = 0;
        for (const surface::Box& b : copy) {
            a += area(b);
        }
        static std::int64_t mergedArea = 0, mergedCount = 0, frames = 0;
        mergedArea += a;
        mergedCount += static_cast<std::int64_t>(copy.size());
        if (++frames % 1100 == 0) {
            std::printf("merged with %s: %.1f pixels in %.1f boxes a frame\n", merged,
                        double(mergedArea) / 1100, double(mergedCount) / 1100);
        }
    }
    runCount += static_cast<std::int64_t>(live.differing().size());
    for (const surface::Box& b : boxes) {
        boxed += area(b);
    }
    for (const surface::Box& b : live.differing()) {
        converted += area(b);
    }
    live.write(live.differing(), {window.data(), side});
    live.shown();
}

[[gnu::noinline]] void replayWork(const CourseFrames& course, std::size_t k,
                                  std::vector<std::uint32_t>& window)
{
    course.write(k, {window.data(), side});
}

// The palette indices of the frames as the program draws them, one after
// another, to count the pixels that differ between each two.
std::int64_t changedPixels(const std::uint8_t* a, const std::uint8_t* b)
{
    std::int64_t n = 0;
    for (std::size_t k = 0; k < std::size_t{side} * side; ++k) {
        n += a[k] != b[k] ? 1 : 0;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "pixels";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::vector<std::uint32_t> window(std::size_t{side} * side);
    if (mode == "replay") {
        const CourseFrames course(firstFrame + frames + 1);
        for (std::size_t k = firstFrame; k < static_cast<std::size_t>(firstFrame + frames); ++k) {
            replayWork(course, k, window);
        }
        return 0;
    }
    LiveFrames live;
    std::int64_t boxed = 0, converted = 0, boxCount = 0, runCount = 0;
    for (int k = 0; k < firstFrame; ++k) {
        frameWork(live, window, boxed, converted, boxCount, runCount);
    }
    boxed = converted = boxCount = runCount = 0;
    std::int64_t changed = 0;
    std::vector<std::uint8_t> before(std::size_t{side} * side);
    const surface::Surface now = Graph::CurrentSurface();
    for (int k = 0; k < frames; ++k) {
        if (mode == "pixels") {
            std::memcpy(before.data(), now.pixels, before.size());
        }
        frameWork(live, window, boxed, converted, boxCount, runCount);
        if (mode == "pixels") {
            changed += changedPixels(before.data(), now.pixels);
        }
    }
    if (mode == "pixels") {
        std::printf("frames %d to %d: changed %.1f, converted %.1f (%.2fx), in boxes %.1f (%.2fx) "
                    "pixels a frame; %.1f boxes, %.1f runs\n",
                    firstFrame, firstFrame + frames, double(changed) / frames,
                    double(converted) / frames, double(converted) / double(changed),
                    double(boxed) / frames, double(boxed) / double(changed),
                    double(boxCount) / frames, double(runCount) / frames);
    }
    return 0;
}
