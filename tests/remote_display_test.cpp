// The real program on a display far away: an Xvfb without shared memory,
// reached over TCP through a relay that counts what the program sends and
// can be made as slow as a thin link. What the program sends to repaint, to
// start and to keep up is held against what the recorded frames hold; the
// screen is read from the server itself, not through the relay.

#include "tests/support/call_counter.h"
#include "tests/support/program.h"
#include "tests/support/recorded_frames.h"
#include "tests/support/relay.h"
#include "tests/support/x_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace e2e;

const std::vector<std::string> planeten{PROGRAM_PATH};
const std::string recorder = RECORDER_PATH;

// More frames than any of these runs reaches: a minute of them.
constexpr int recordedCount = 1200;

// The bodies' red (palette colour 4).
constexpr std::uint32_t red = 0xb00000;

// What a PutImage of one run of pixels costs beyond its pixels: its header,
// and its data padded to whole words.
constexpr std::size_t pieceHeader = 24 + 4;

// A server with no shared memory for its clients: the program can only send
// its pixels in its requests, as to any display across a network.
class OnRemoteDisplay : public OnXServer {
  protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        StartServer({.extra = {"-extension", "MIT-SHM"}});
    }
};

bool HasBodies(const Picture& picture)
{
    return std::any_of(picture.begin(), picture.end(), [](std::uint32_t p) { return p != 0; });
}

// The program with its frames counted as it sleeps before each.
Program::Options CountingFrames(const CallCounter& sleeps)
{
    return {.environment = {{"LD_PRELOAD", CALL_COUNTS_PATH},
                            {"PLANETEN_FRAME_SLEEPS", sleeps.path()}}};
}

// Waits until the program has begun `count` frame sleeps, up to `limit`.
bool AwaitSleeps(const CallCounter& sleeps, long count, std::chrono::milliseconds limit = 10s)
{
    const auto end = Clock::now() + limit;
    while (*sleeps.count() < count) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A stretch of the run: what the program sent the relay in it, and the
// frames it began.
struct Stretch {
    Clock::time_point from, to;
    long firstSleep = 0, lastSleep = 0;

    long frames() const { return lastSleep - firstSleep; }

    std::size_t bytes(Relay& relay) const
    {
        std::size_t sum = 0;
        for (const auto& [when, count] : relay.sent()) {
            sum += when >= from && when < to ? count : 0;
        }
        return sum;
    }

    std::size_t pixels(Relay& relay) const
    {
        std::size_t sum = 0;
        for (const Relay::Image& i : relay.images()) {
            sum += i.when >= from && i.when < to ? i.pixels() : 0;
        }
        return sum;
    }
};

// The stretch `action` takes.
template <typename Action> Stretch Measure(const CallCounter& sleeps, Action action)
{
    Stretch s;
    s.firstSleep = *sleeps.count();
    s.from = Clock::now();
    action();
    s.lastSleep = *sleeps.count();
    s.to = Clock::now();
    return s;
}

// What `disturbed` cost beyond the frames it held, at the rate of the
// undisturbed stretches either side of it (so that a course that draws
// more or less as it goes cancels out); `cost` is bytes or pixels.
template <typename Cost>
double Extra(const Stretch& before, const Stretch& disturbed, const Stretch& after, Cost cost)
{
    const double quiet = static_cast<double>(cost(before) + cost(after));
    const double quietFrames = static_cast<double>(before.frames() + after.frames());
    return static_cast<double>(cost(disturbed)) -
           static_cast<double>(disturbed.frames()) * quiet / std::max(quietFrames, 1.0);
}

// Where on the window a body is: the middle of the red around the first
// red pixel.
std::optional<std::pair<int, int>> ABody(const Picture& picture)
{
    const auto first = std::find(picture.begin(), picture.end(), red);
    if (first == picture.end()) {
        return std::nullopt;
    }
    const int at = static_cast<int>(first - picture.begin());
    const int x0 = at % windowSize, y0 = at / windowSize;
    long sx = 0, sy = 0, n = 0;
    for (int y = y0; y < std::min(y0 + 30, windowSize); ++y) {
        for (int x = std::max(x0 - 30, 0); x < std::min(x0 + 30, windowSize); ++x) {
            if (picture[static_cast<std::size_t>(y) * windowSize + static_cast<std::size_t>(x)] ==
                red) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    return std::pair{static_cast<int>(sx / n), static_cast<int>(sy / n)};
}

// The most a picture of the first frames holds: what a client sends that
// sends only the drawn pixels, one piece a run, to repaint all of it.
std::size_t PictureBytes(const std::vector<RecordedFrames::Drawn>& drawn)
{
    std::size_t most = 0;
    for (const RecordedFrames::Drawn& d : drawn) {
        most = std::max(most, 4 * d.pixels + pieceHeader * d.runs);
    }
    return most;
}

std::size_t PicturePixels(const std::vector<RecordedFrames::Drawn>& drawn)
{
    std::size_t most = 0;
    for (const RecordedFrames::Drawn& d : drawn) {
        most = std::max(most, d.pixels);
    }
    return most;
}

// ------------------------------------------------------------ exposures

// A window of another client over the picture and gone again costs what
// it uncovered, not the whole picture: at most four bytes a pixel it
// uncovered and a piece a row of it (the program sends only what is drawn
// there), beyond the frames' own changes; and the picture is whole again
// afterwards, the cover's white gone.
TEST_F(OnRemoteDisplay, ExposuresCostWhatTheyExpose)
{
    const RecordedFrames frames(recorder, recordedCount);
    ASSERT_EQ(frames.count(), recordedCount);
    const CallCounter sleeps;
    ASSERT_TRUE(sleeps.ready());
    Relay relay(server->number(), SpareDisplayNumber(), Relay::Via::tcp);
    ASSERT_TRUE(relay.listening());
    Program program(planeten, relay.display(), CountingFrames(sleeps));
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u) << program.errors();
    auto recorded = [&frames](const Picture& p) { return frames.match(p).frame > 0; };
    // A second of frames, past the start-up.
    ASSERT_TRUE(AwaitSleeps(sleeps, 20));
    ASSERT_TRUE(recorded(AwaitScreenshot(w, recorded)));

    const struct Case {
        const char* name;  // also the measurements' prefix in the test report
        int size;          // a square window's side
        int steps;         // moved this many times, a frame apart
        int step;          // px to the right each time
    } cases[] = {
        {"cover_40", 40, 0, 0},
        {"cover_100_moved", 100, 30, 10},
    };
    Display* d = display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Over a body, so that what is uncovered has something drawn.
        const auto body =
            ABody(AwaitScreenshot(w, [](const Picture& p) { return ABody(p).has_value(); }));
        ASSERT_TRUE(body.has_value());
        const int span = c.size + c.steps * c.step;
        const int x = std::clamp(body->first - c.size / 2, 0, windowSize - span);
        const int y = std::clamp(body->second - c.size / 2, 0, windowSize - c.size);
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);

        const Stretch before = Measure(sleeps, [] { std::this_thread::sleep_for(1s); });
        const Stretch disturbed = Measure(sleeps, [&] {
            XSetWindowAttributes a{};
            a.override_redirect = True;
            a.background_pixel = 0xffffff;
            const Window cover =
                XCreateWindow(d, DefaultRootWindow(d), rootX, rootY, static_cast<unsigned>(c.size),
                              static_cast<unsigned>(c.size), 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
            XMapRaised(d, cover);
            XSync(d, False);
            // A frame apart, so that each step is uncovered on its own.
            ASSERT_TRUE(AwaitSleeps(sleeps, *sleeps.count() + 2));
            for (int k = 1; k <= c.steps; ++k) {
                XMoveWindow(d, cover, rootX + k * c.step, rootY);
                XSync(d, False);
                ASSERT_TRUE(AwaitSleeps(sleeps, *sleeps.count() + 1));
            }
            XDestroyWindow(d, cover);
            XSync(d, False);
            // Until the program has painted it again the cover's white stays.
            EXPECT_TRUE(recorded(AwaitScreenshot(w, recorded)))
                << "where the cover was, the window shows no recorded frame";
        });
        const Stretch after = Measure(sleeps, [] { std::this_thread::sleep_for(1s); });
        ASSERT_GE(before.frames() + after.frames(), 10);

        const auto size = static_cast<std::size_t>(c.size);
        const auto steps = static_cast<std::size_t>(c.steps);
        const std::size_t uncovered = size * size + steps * static_cast<std::size_t>(c.step) * size;
        const std::size_t rows = (steps + 1) * size;
        // Beyond that, two frames' worth of changes, by which two stretches'
        // frames may differ from their average.
        const double bound = static_cast<double>(4 * uncovered + pieceHeader * rows + 12000);
        const double extra =
            Extra(before, disturbed, after, [&](const Stretch& s) { return s.bytes(relay); });
        const double quietRate =
            static_cast<double>(before.bytes(relay) + after.bytes(relay)) /
            std::chrono::duration<double>(before.to - before.from + after.to - after.from).count();
        EXPECT_LE(extra, bound) << disturbed.bytes(relay) << " bytes in " << disturbed.frames()
                                << " frames disturbed, against " << quietRate
                                << " bytes a second undisturbed";
        RecordProperty(std::string(c.name) + "_extra_bytes", static_cast<int>(extra));
        RecordProperty(std::string(c.name) + "_bound_bytes", static_cast<int>(bound));
        RecordProperty(std::string(c.name) + "_disturbed_bytes",
                       static_cast<int>(disturbed.bytes(relay)));
        RecordProperty(std::string(c.name) + "_disturbed_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            disturbed.to - disturbed.from)
                                            .count()));
        RecordProperty(std::string(c.name) + "_undisturbed_bytes_a_second",
                       static_cast<int>(quietRate));
    }
    program.type("x");
    ASSERT_TRUE(program.wait().has_value());
}

// ------------------------------------------------------------ whole pictures

// At the start the window is sent one picture: up to and with the first
// frame that has the bodies, no more pixels than a few times what such a
// frame draws (a whole picture is 360,000).
TEST_F(OnRemoteDisplay, StartUpSendsOnePicture)
{
    const RecordedFrames frames(recorder, 20);
    const auto drawn = frames.drawn();
    ASSERT_EQ(drawn.size(), 20u);
    const std::size_t bound = 8 * PicturePixels(drawn);
    Relay relay(server->number(), SpareDisplayNumber(), Relay::Via::tcp);
    ASSERT_TRUE(relay.listening());
    Program program(planeten, relay.display());
    ASSERT_TRUE(relay.awaitImage([](const Relay::Image& i) { return i.nonBlack; }, 30s))
        << "no frame with the bodies was sent: " << program.errors();
    // Its last piece: the first image more than a frame's burst after it is
    // no part of it.
    std::vector<std::pair<Clock::time_point, std::size_t>> sentImages;
    Clock::time_point bodies{};
    for (const Relay::Image& i : relay.images()) {
        sentImages.emplace_back(i.when, i.pixels());
        if (bodies == Clock::time_point{} && i.nonBlack) {
            bodies = i.when;
        }
    }
    program.type("x");
    ASSERT_TRUE(program.wait().has_value());
    std::size_t pixels = 0;
    for (const Burst& b : Bursts(sentImages)) {
        if (b.start <= bodies) {
            pixels += b.bytes;
        }
    }
    EXPECT_LE(pixels, bound) << "a whole picture is " << windowSize * windowSize << " pixels";
    RecordProperty("pixels", static_cast<int>(pixels));
    RecordProperty("bound_pixels", static_cast<int>(bound));
}

bool Unmapped(Display* d, Window w)
{
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) == 0 || a.map_state == IsUnmapped;
}

// Minimised and restored, as a window manager does it (unmapped and mapped
// again; with none, the test does as one would), the window is sent one
// picture, and shows a whole frame again.
TEST_F(OnRemoteDisplay, MinimiseAndRestoreSendsOnePicture)
{
    const RecordedFrames frames(recorder, recordedCount);
    ASSERT_EQ(frames.count(), recordedCount);
    const auto drawn = frames.drawn();
    const CallCounter sleeps;
    ASSERT_TRUE(sleeps.ready());
    Relay relay(server->number(), SpareDisplayNumber(), Relay::Via::tcp);
    ASSERT_TRUE(relay.listening());
    Program program(planeten, relay.display(), CountingFrames(sleeps));
    const Window w = AwaitWindow();
    ASSERT_NE(w, 0u) << program.errors();
    auto recorded = [&frames](const Picture& p) { return frames.match(p).frame > 0; };
    ASSERT_TRUE(AwaitSleeps(sleeps, 20));
    ASSERT_TRUE(recorded(AwaitScreenshot(w, recorded)));

    Display* d = display();
    const Stretch before = Measure(sleeps, [] { std::this_thread::sleep_for(1s); });
    const Stretch disturbed = Measure(sleeps, [&] {
        if (server->managed()) {
            XIconifyWindow(d, w, DefaultScreen(d));
        } else {
            XUnmapWindow(d, w);
        }
        XSync(d, False);
        const auto end = Clock::now() + 10s;
        while (!Unmapped(d, w) && Clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(Unmapped(d, w)) << "the window was not minimised";
        // Down for a few frames, as a window a user minimised is.
        ASSERT_TRUE(AwaitSleeps(sleeps, *sleeps.count() + 3));
        XMapWindow(d, w);
        XSync(d, False);
        // Sent again as soon as it is uncovered, within the sleep it comes
        // in: over two frames later. The stretch is kept that short, so
        // that how frames' changes differ from their average weighs little.
        ASSERT_TRUE(AwaitSleeps(sleeps, *sleeps.count() + 2));
    });
    EXPECT_TRUE(recorded(AwaitScreenshot(w, recorded)))
        << "restored, the window shows no recorded frame";
    const Stretch after = Measure(sleeps, [] { std::this_thread::sleep_for(1s); });
    program.type("x");
    ASSERT_TRUE(program.wait().has_value());
    ASSERT_GE(before.frames() + after.frames(), 10);

    // One picture, and two frames' worth of changes by which the stretches'
    // frames may differ from their average.
    const double bound = static_cast<double>(PictureBytes(drawn) + 12000);
    const double extra =
        Extra(before, disturbed, after, [&](const Stretch& s) { return s.bytes(relay); });
    EXPECT_LE(extra, bound) << disturbed.bytes(relay) << " bytes in " << disturbed.frames()
                            << " frames minimised and restored";
    RecordProperty("extra_bytes", static_cast<int>(extra));
    RecordProperty("bound_bytes", static_cast<int>(bound));
}

// ------------------------------------------------------------ a slow link

bool Stopped(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) {
        return false;
    }
    char state = 0;
    // pid (name) state: the name has no spaces here.
    const bool read = std::fscanf(f, "%*d %*s %c", &state) == 1;
    std::fclose(f);
    return read && state == 'T';
}

std::size_t Total(Relay& relay)
{
    std::size_t sum = 0;
    for (const auto& [when, count] : relay.sent()) {
        sum += count;
    }
    return sum;
}

// A program whose frames cannot all go over its link does not queue them:
// the window shows its first frame soon after the start, then never more
// than two frames behind the program; on a link too slow for every frame,
// beyond what the link itself takes to carry what it holds and a picture
// (which no client can shorten); and
// stopped, the program has left no more to send than that. The frames
// shown are counted as the program sleeps before each: when it has begun
// its sleep n, its frames up to n - 1 are drawn and handed to the display,
// which are the recorder's frames 1 to n - 1 (the recorder draws its frame
// n after n steps, as the program does after its sleep n).
TEST_F(OnRemoteDisplay, ASlowLinkNeverFallsBehind)
{
    const RecordedFrames frames(recorder, recordedCount);
    ASSERT_EQ(frames.count(), recordedCount);
    const auto drawn = frames.drawn();
    const std::size_t picture = PictureBytes(drawn);
    const struct Case {
        const char* name;  // also the measurements' prefix in the test report
        std::size_t rate;  // bytes a second
        // Whether every frame fits, so that the link is idle between
        // frames and the window shows whole ones most of the time.
        bool framesFit;
    } cases[] = {
        // Some 6 kB a frame, 120 kB/s, go with room.
        {"link_250kBps", 250000, true},
        {"link_40kBps", 40000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto carried = std::chrono::duration<double>(
            static_cast<double>(Relay::slowLinkBuffer + picture) / static_cast<double>(c.rate));
        // Where every frame fits, the link carries each within its period.
        const long behind = c.framesFit ? 2 : 2 + static_cast<long>(carried / 50ms);
        const std::size_t queued = Relay::slowLinkBuffer + 2 * picture;
        const CallCounter sleeps;
        ASSERT_TRUE(sleeps.ready());
        Relay relay(server->number(), SpareDisplayNumber(), Relay::Via::tcp, 0ms, c.rate);
        ASSERT_TRUE(relay.listening());
        Program program(planeten, relay.display(), CountingFrames(sleeps));
        const Window w = AwaitWindow();
        ASSERT_NE(w, 0u) << program.errors();

        // From the program's first request: the time it took to start before
        // is the machine's.
        const Picture first = AwaitScreenshot(w, HasBodies, 8s);
        const auto firstShown = Clock::now() - relay.sent().front().first;
        EXPECT_TRUE(HasBodies(first)) << "no frame with the bodies came in 8 s";
        // On a link too slow for every frame, beyond what it takes to carry
        // the window's set-up (its icon is some 14 kB) and a picture.
        EXPECT_LE(firstShown, c.framesFit ? 1s : 1s + 2 * carried);

        // What the window shows, as the program goes on.
        long worst = 0, shown = 0, matched = 0;
        int firstFrame = 0;
        for (const auto end = Clock::now() + 3s; Clock::now() < end;) {
            std::vector<long> reached;
            std::vector<Picture> shots;
            for (int k = 0; k < 8; ++k) {
                reached.push_back(*sleeps.count() - 1);
                shots.push_back(Screenshot(w));
                std::this_thread::sleep_for(20ms);
            }
            const auto matches = frames.match(shots);
            for (std::size_t k = 0; k < matches.size(); ++k) {
                ++shown;
                if (matches[k].frame == 0) {
                    continue;  // between two frames, or only part of one there
                }
                ++matched;
                firstFrame = firstFrame == 0 ? matches[k].frame : firstFrame;
                worst = std::max(worst, reached[k] - matches[k].frame);
            }
        }
        EXPECT_LE(worst, behind) << matched << " of " << shown << " screenshots show a frame";
        if (c.framesFit) {
            EXPECT_GE(4 * matched, shown) << "the window seldom shows a whole frame";
        }

        // Stopped, it has nothing more to send than the link holds and the
        // frame on its way; the window ends up showing that frame.
        kill(program.pid(), SIGSTOP);
        const auto stopping = Clock::now() + 10s;
        while (!Stopped(program.pid()) && Clock::now() < stopping) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(Stopped(program.pid()));
        const long reached = *sleeps.count() - 1;
        const std::size_t sentBefore = Total(relay);
        // Settled: the same recorded frame twice, nothing sent between.
        RecordedFrames::Match last;
        Picture shot = Screenshot(w);
        std::size_t total = Total(relay);
        for (const auto end = Clock::now() + 5s; Clock::now() < end;) {
            std::this_thread::sleep_for(200ms);
            const Picture again = Screenshot(w);
            const std::size_t now = Total(relay);
            const bool settled = again == shot && now == total;
            shot = again;
            total = now;
            if (settled && (last = frames.match(shot)).frame > 0) {
                break;
            }
        }
        const std::size_t left = Total(relay) - sentBefore;
        // Ended here: a program that queued its frames would take the link
        // long to carry them first.
        kill(program.pid(), SIGCONT);
        EXPECT_GT(last.frame, 0) << "stopped, the window settled on no recorded frame";
        EXPECT_LE(left, queued);
        EXPECT_GE(last.frame, reached - behind) << "the program had reached frame " << reached;
        EXPECT_GT(last.frame, firstFrame) << "the frames shown did not go on";

        const std::string name = c.name;
        RecordProperty(
            name + "_first_frame_ms",
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(firstShown).count()));
        RecordProperty(name + "_most_frames_behind", static_cast<int>(worst));
        RecordProperty(name + "_bound_frames_behind", static_cast<int>(behind));
        RecordProperty(name + "_screenshots", static_cast<int>(shown));
        RecordProperty(name + "_screenshots_showing_a_frame", static_cast<int>(matched));
        RecordProperty(name + "_left_to_send_bytes", static_cast<int>(left));
        RecordProperty(name + "_bound_left_bytes", static_cast<int>(queued));
        RecordProperty(name + "_reached_frame", static_cast<int>(reached));
        RecordProperty(name + "_settled_frame", last.frame);
    }
}

}  // namespace
