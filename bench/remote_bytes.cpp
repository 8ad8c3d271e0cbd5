// What the program sends a display without shared memory (an Xvfb without
// MIT-SHM, reached over TCP through the tests' byte-counting relay), beside
// the floor: the bytes of the pixels that change between consecutive frames
// of the same run as the recorder draws it (four a pixel, as the display
// takes them), over the same frames; and the frame period. Then what it
// sends in the first second of its connection (the window and the first
// picture), and what uncovering part of its window costs over 2 s: a 40 by
// 40 window of another client's (override-redirect, so no window manager is
// needed) mapped over a body for a second and destroyed; and its window
// unmapped by another client for half a second and mapped again, as a
// desktop minimises and restores it. What a frame sends follows how far the
// bodies move, so one 2 s and another differ by tens of kilobytes: each is
// set against the same frames of a twin, the program started at the same
// moment on a display of its own and left alone.
//
//   remote_bytes PLANETEN PLANETEN_RECORD [SECONDS]   (default 10)

#include "tests/support/common.h"
#include "tests/support/program.h"
#include "tests/support/recorded_frames.h"
#include "tests/support/relay.h"
#include "tests/support/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;

namespace {

using Sent = std::vector<std::pair<Clock::time_point, std::size_t>>;

// Bytes written from `from` for `span`.
std::size_t BytesIn(const Sent& sent, Clock::time_point from, Clock::duration span)
{
    std::size_t bytes = 0;
    for (const auto& [when, count] : sent) {
        if (when >= from && when < from + span) {
            bytes += count;
        }
    }
    return bytes;
}

// How much later `late`'s frames come than `early`'s: the median over
// `late`'s bursts in [from, to) of the time from the nearest of `early`'s.
Clock::duration Lag(const std::vector<Burst>& early, const std::vector<Burst>& late,
                    Clock::time_point from, Clock::time_point to)
{
    std::vector<Clock::duration::rep> lags;
    for (const Burst& b : late) {
        if (b.start < from || b.start >= to) {
            continue;
        }
        const auto nearest =
            std::min_element(early.begin(), early.end(), [&](const Burst& x, const Burst& y) {
                return std::chrono::abs(x.start - b.start) < std::chrono::abs(y.start - b.start);
            });
        if (nearest != early.end()) {
            lags.push_back((b.start - nearest->start).count());
        }
    }
    return Clock::duration(lags.empty() ? 0 : Median(lags));
}

// The middle of a body in the window as the server holds it (a red disc: the
// red pixels near the first one); the window's middle when none shows.
std::pair<int, int> BodyAt(Display* d, Window w)
{
    XImage* image = XGetImage(d, w, 0, 0, windowSize, windowSize, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {windowSize / 2, windowSize / 2};
    }
    const auto red = [&](int x, int y) {
        const unsigned long p = XGetPixel(image, x, y);
        return (p & image->red_mask) != 0 && (p & (image->green_mask | image->blue_mask)) == 0;
    };
    const auto find = [&]() -> std::pair<int, int> {
        for (int y = 0; y < windowSize; ++y) {
            for (int x = 0; x < windowSize; ++x) {
                if (!red(x, y)) {
                    continue;
                }
                int left = x, right = x, bottom = y;
                for (int v = y; v < std::min(y + 40, windowSize); ++v) {
                    for (int u = std::max(x - 40, 0); u < std::min(x + 40, windowSize); ++u) {
                        if (red(u, v)) {
                            left = std::min(left, u);
                            right = std::max(right, u);
                            bottom = std::max(bottom, v);
                        }
                    }
                }
                return {(left + right) / 2, (y + bottom) / 2};
            }
        }
        return {windowSize / 2, windowSize / 2};
    };
    const std::pair<int, int> at = find();
    XDestroyImage(image);
    return at;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: remote_bytes PLANETEN PLANETEN_RECORD [SECONDS]\n");
        return 2;
    }
    const int seconds = argc > 3 ? std::stoi(argv[3]) : 10;
    const XServer remote({.extra = {"-extension", "MIT-SHM"}});
    const XServer twinRemote({.extra = {"-extension", "MIT-SHM"}});
    if (remote.display() == nullptr || twinRemote.display() == nullptr) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    Relay relay(remote.number(), SpareDisplayNumber(), Relay::Via::tcp);
    Relay twinRelay(twinRemote.number(), SpareDisplayNumber(), Relay::Via::tcp);
    if (!relay.listening() || !twinRelay.listening()) {
        std::fprintf(stderr, "the relay does not listen\n");
        return 1;
    }
    const auto started = Clock::now();
    Program program({argv[1]}, relay.display());
    Program twin({argv[1]}, twinRelay.display());
    if (!program.readUntil(prompt) || !twin.readUntil(prompt)) {
        std::fprintf(stderr, "the program did not start: %s\n", program.errors().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::this_thread::sleep_until(started + std::chrono::milliseconds(1500));
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto to = Clock::now();

    // Uncovering, each over 2 s, five times in turn.
    Display* d = remote.display();
    const Window window = FindByTitle(d, DefaultRootWindow(d), windowTitle);
    constexpr auto span = std::chrono::seconds(2);
    constexpr int times = 5;
    std::vector<Clock::time_point> covered, hidden, shown;
    for (int k = 0; k < times && window != 0; ++k) {
        covered.push_back(Clock::now());
        Window child;
        int x = 0, y = 0;
        const auto [bx, by] = BodyAt(d, window);
        XTranslateCoordinates(d, window, DefaultRootWindow(d), bx - 20, by - 20, &x, &y, &child);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
        const Window cover =
            XCreateWindow(d, DefaultRootWindow(d), x, y, 40, 40, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(d, cover);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        XDestroyWindow(d, cover);
        XSync(d, False);
        std::this_thread::sleep_until(covered.back() + span);

        hidden.push_back(Clock::now());
        XUnmapWindow(d, window);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shown.push_back(Clock::now());
        XMapWindow(d, window);
        XSync(d, False);
        std::this_thread::sleep_until(hidden.back() + span);
    }
    program.type("x");
    twin.type("x");
    program.wait();
    twin.wait();
    if (window == 0) {
        std::fprintf(stderr, "the program's window was not found\n");
        return 1;
    }

    const Sent sent = relay.sent();
    // Frame k of the run is the k-th burst, the whole picture first.
    const std::vector<Burst> bursts = Bursts(sent);
    std::vector<std::size_t> bytes;
    std::vector<double> periods;
    std::size_t first = 0;
    for (std::size_t k = 0; k < bursts.size(); ++k) {
        if (bursts[k].start < from) {
            first = k + 1;
            continue;
        }
        if (bursts[k].start >= to) {
            break;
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
    const std::size_t perFrame = Median(bytes);
    const std::size_t pixels = Median(same);
    std::printf("  frames %zu to %zu: %zu bytes a frame (median), changed pixels %zu a frame "
                "(%zu bytes): %.2fx; a frame every %.1f ms (median)\n",
                first, first + bytes.size(), perFrame, pixels, 4 * pixels,
                static_cast<double>(perFrame) / static_cast<double>(4 * pixels), Median(periods));
    const Sent twinSent = twinRelay.sent();
    const std::vector<Burst> twinBursts = Bursts(twinSent);
    // The first second of the connection: how long a program takes to open
    // it is no matter of bytes.
    const auto firstSecond = [&](const Sent& of) {
        const Clock::time_point opened = of.empty() ? started : of.front().first;
        std::printf(" %zu bytes (opened after %.0f ms)",
                    BytesIn(of, opened, std::chrono::seconds(1)),
                    std::chrono::duration<double, std::milli>(opened - started).count());
    };
    std::printf("  the first second:");
    firstSecond(sent);
    std::printf("; its twin's:");
    firstSecond(twinSent);
    std::printf("\n");
    // Each time's bytes less the twin's over the same frames (the two drift
    // apart by a frame or so over the run, so matched over each span); their
    // median.
    const auto against = [&](const char* what, const std::vector<Clock::time_point>& at,
                             Clock::duration over) {
        std::vector<long long> extra;
        std::string each;
        for (const Clock::time_point t : at) {
            const auto here = static_cast<long long>(BytesIn(sent, t, over));
            const Clock::duration lag = Lag(twinBursts, bursts, t, t + over);
            const auto alone = static_cast<long long>(BytesIn(twinSent, t - lag, over));
            extra.push_back(here - alone);
            char text[48];
            std::snprintf(text, sizeof text, " %lld - %lld;", here, alone);
            each += text;
        }
        std::printf("  %s: %+lld bytes beside the twin left alone (median;%s)\n", what,
                    Median(extra), each.c_str());
    };
    std::vector<Clock::time_point> still;
    for (auto t = from; t + span <= to && still.size() < times; t += span) {
        still.push_back(t);
    }
    against("2 s of nothing done (what this way of measuring errs by)", still, span);
    against("2 s of a 40x40 window over a body for 1 s, then destroyed", covered, span);
    against("2 s of the window unmapped for 0.5 s and mapped again", hidden, span);
    against("  of which the 1.5 s from the mapping on", shown,
            span - std::chrono::milliseconds(500));
    return 0;
}
