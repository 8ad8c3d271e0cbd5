// What the program sends a display without shared memory (an Xvfb without
// MIT-SHM, reached over TCP through the tests' byte-counting relay), beside
// the floor: the bytes of the pixels that change between consecutive frames
// of the same run as the recorder draws it (four a pixel, as the display
// takes them), over the same frames; and the frame period.
//
//   remote_bytes PLANETEN PLANETEN_RECORD [SECONDS]   (default 10)

#include "tests/support/common.h"
#include "tests/support/program.h"
#include "tests/support/recorded_frames.h"
#include "tests/support/relay.h"
#include "tests/support/x_server.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: remote_bytes PLANETEN PLANETEN_RECORD [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 3 ? std::stoi(argv[3]) : 10;
    const XServer remote({.extra = {"-extension", "MIT-SHM"}});
    if (remote.display() == nullptr) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    Relay relay(remote.number(), SpareDisplayNumber(), Relay::Via::tcp);
    if (!relay.listening()) {
        std::fprintf(stderr, "the relay does not listen\n");
        return 1;
    }
    Program program({argv[1]}, relay.display());
    if (!program.readUntil(prompt)) {
        std::fprintf(stderr, "the program did not start: %s\n", program.errors().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    program.type("x");
    program.wait();

    // Frame k of the run is the k-th burst, the whole picture first.
    const std::vector<Burst> bursts = Bursts(relay.sent());
    std::vector<std::size_t> bytes;
    std::vector<double> periods;
    std::size_t first = 0;
    for (std::size_t k = 0; k < bursts.size(); ++k) {
        if (bursts[k].start < from) {
            first = k + 1;
            continue;
        }
        bytes.push_back(bursts[k].bytes);
        if (k > first) {
            periods.push_back(
                std::chrono::duration<double, std::milli>(bursts[k].start - bursts[k - 1].start)
                    .count());
        }
    }
    if (bytes.size() < 10) {
        std::fprintf(stderr, "too few frames: %zu\n", bytes.size());
        return 1;
    }
    const RecordedFrames frames(argv[2], static_cast<int>(first + bytes.size() + 1));
    const std::vector<std::size_t> changed = frames.changedPixels();
    if (changed.size() < first + bytes.size()) {
        std::fprintf(stderr, "the recorder gave too few frames\n");
        return 1;
    }
    const std::vector<std::size_t> same(changed.begin() + static_cast<std::ptrdiff_t>(first),
                                        changed.begin() +
                                            static_cast<std::ptrdiff_t>(first + bytes.size()));
    const std::size_t sent = Median(bytes);
    const std::size_t pixels = Median(same);
    std::printf("  frames %zu to %zu: %zu bytes a frame (median), changed pixels %zu a frame "
                "(%zu bytes): %.2fx; a frame every %.1f ms (median)\n",
                first, first + bytes.size(), sent, pixels, 4 * pixels,
                static_cast<double>(sent) / static_cast<double>(4 * pixels), Median(periods));
    return 0;
}
