// The real program on Wayland with no X server: a headless sway.

#include "platform/surface.h"
#include "tests/support/compositor.h"
#include "tests/support/program.h"
#include "tests/support/recorded_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace e2e;

const std::vector<std::string> planeten{PROGRAM_PATH};

// The size of the first floating window in sway's tree (swaymsg -t
// get_tree), in logical pixels: the number after `key` ("width", "height")
// in the window_rect that follows it; -1 when there is none.
int FloatingSize(const std::string& tree, const std::string& key)
{
    const auto floating = tree.find("\"type\": \"floating_con\"");
    const auto rect = tree.find("\"window_rect\"", floating);
    const auto at = tree.find("\"" + key + "\":", rect);
    return floating == std::string::npos || rect == std::string::npos || at == std::string::npos
               ? -1
               : std::atoi(tree.c_str() + at + key.size() + 3);
}

class OnWayland : public ::testing::Test {
  protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        compositor = std::make_unique<Compositor>();
        ASSERT_TRUE(compositor->running()) << "sway did not start";
    }

    Program::Options options() const { return {.environment = compositor->environment()}; }

    // Types keys into the focused window; wtype needs its pauses to deliver
    // them reliably.
    void Type(const std::string& arguments)
    {
        compositor->run("wtype -s 300 " + arguments + " -s 100");
    }

    std::unique_ptr<Compositor> compositor;
};

TEST_F(OnWayland, WindowOpensAndAKeyInItEndsTheRun)
{
    const struct Case {
        const char* name;
        std::string keys;
    } cases[] = {
        {"letter", "x"},
        {"Return", "-k Return"},
        {"cursor key", "-k Left"},
        // Characters the keyboard layout has no key code for arrive as text.
        {"cyrillic letter", "\u044f"},
        {"euro sign", "\u20ac"},
        {"emoji", "\U0001f600"},
        // Dead keys, as on a German keyboard (^ left of 1, ´ left of
        // Backspace): a key press of their own, though they give no
        // character.
        {"dead circumflex", "-k dead_circumflex"},
        {"dead acute", "-k dead_acute"},
        // A key the keymap gives no keysym at all (NoSymbol) is a key all
        // the same: wtype types a character on a key of its own keymap that
        // has the character's keysym, and a noncharacter (U+FFFF) has none.
        {"key without a keysym", "\uffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(planeten, "", options());
        ASSERT_TRUE(program.readUntil(prompt)) << program.output() << program.errors();
        ASSERT_TRUE(compositor->awaitWindow("Graph"));
        // Lone modifiers and lock keys do not count: held as modifiers, or
        // pressed as keys of their own (each lock twice, to leave it as it
        // was).
        Type("-M shift -m shift -M ctrl -m ctrl");
        Type("-k Shift_L -k Control_L -k Caps_Lock -k Caps_Lock -k Num_Lock -k Num_Lock");
        // Level 5, as the Neo layout has it.
        Type("-k ISO_Level5_Shift -k ISO_Level5_Lock -k ISO_Level5_Lock");
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(program.running());
        Type(c.keys);
        const auto e = program.wait();
        ASSERT_TRUE(e.has_value()) << "the key did not end the run";
        EXPECT_EQ(e->code, 0) << program.errors();
        EXPECT_EQ(program.output(), ending);
    }
}

TEST_F(OnWayland, WindowFloatsAtItsSizeAndShowsExactlyOneOfTheRecordedFrames)
{
    const RecordedFrames frames(RECORDER_PATH, 400);
    ASSERT_EQ(frames.count(), 400);

    Program program(planeten, "", options());
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    ASSERT_TRUE(compositor->awaitWindow("Graph"));
    // A tiling compositor floats a window of fixed size; only a floating one
    // can be put at a place of the output.
    const std::string tree = compositor->run("swaymsg -t get_tree");
    ASSERT_NE(tree.find("\"type\": \"floating_con\""), std::string::npos) << tree;
    EXPECT_EQ(FloatingSize(tree, "width"), 600) << tree;
    EXPECT_EQ(FloatingSize(tree, "height"), 600) << tree;
    compositor->run("swaymsg '[title=\"Graph\"] move position 0 0'");
    // Read until the place shows a recorded frame: the window moved there
    // and drawn, as soon as a busy machine gets to it.
    Picture first = compositor->screenshot(0, 0, 600, 600);
    for (const auto end = Clock::now() + 10s;
         frames.match(first).frame == 0 && Clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        first = compositor->screenshot(0, 0, 600, 600);
    }

    // Each picture shown is one whole recorded frame, and they follow the
    // course: a buffer that missed a change would show an older frame again.
    // Each is taken once the picture has changed, however long the program
    // takes to draw its next frame.
    std::vector<Picture> pictures{first};
    for (int shot = 1; shot < 6; ++shot) {
        ASSERT_EQ(pictures.back().size(), 600u * 600u) << "screenshot " << shot - 1;
        Picture next = compositor->screenshot(0, 0, 600, 600);
        for (const auto end = Clock::now() + 5s; next == pictures.back() && Clock::now() < end;) {
            std::this_thread::sleep_for(20ms);
            next = compositor->screenshot(0, 0, 600, 600);
        }
        pictures.push_back(std::move(next));
    }
    ASSERT_EQ(pictures.back().size(), 600u * 600u) << "screenshot 5";
    const auto matches = frames.match(pictures);
    int last = 0;
    for (std::size_t shot = 0; shot < matches.size(); ++shot) {
        SCOPED_TRACE("screenshot " + std::to_string(shot));
        const int frame = matches[shot].frame;
        ASSERT_GT(frame, 0) << "the window shows none of the first 400 recorded frames";
        EXPECT_GT(frame, last) << "after frame " << last;
        last = frame;
    }
    Type("x");
    ASSERT_TRUE(program.wait().has_value());
}

// Under sudo, su or systemd-run there is no runtime directory, and the
// display is named by its socket's absolute path.
TEST_F(OnWayland, AbsoluteDisplayPathWithoutARuntimeDirectoryOpensTheWindow)
{
    Program program(planeten, "", {.environment = {{"WAYLAND_DISPLAY", compositor->socketPath()}}});
    ASSERT_TRUE(program.readUntil(prompt)) << program.output() << program.errors();
    ASSERT_TRUE(compositor->awaitWindow("Graph")) << program.output() << program.errors();
    Type("x");
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value()) << "the key did not end the run";
    EXPECT_EQ(e->code, 0) << program.errors();
    EXPECT_EQ(program.output(), ending);
}

// The window is plain shared memory: no OpenGL, EGL or shader compiler is
// loaded for it (they cost some sixty megabytes resident).
TEST_F(OnWayland, NoGraphicsLibraryIsLoaded)
{
    Program program(planeten, "", options());
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    ASSERT_TRUE(compositor->awaitWindow("Graph"));
    // Read once the window shows the animation, which has then been drawn.
    compositor->run("swaymsg '[title=\"Graph\"] move position 0 0'");
    const Picture start = compositor->screenshot(0, 0, 600, 600);
    for (const auto end = Clock::now() + 10s;
         compositor->screenshot(0, 0, 600, 600) == start && Clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
    }
    std::ifstream maps("/proc/" + std::to_string(program.pid()) + "/maps");
    std::string line, libraries;
    while (std::getline(maps, line)) {
        libraries += line.substr(std::min(line.size(), line.find('/'))) + "\n";
    }
    ASSERT_NE(libraries.find("libwayland-client"), std::string::npos) << libraries;
    for (const char* library : {"libGL", "libEGL", "libLLVM", "libgallium", "dri.so"}) {
        EXPECT_EQ(libraries.find(library), std::string::npos) << library << " in\n" << libraries;
    }
    Type("x");
    ASSERT_TRUE(program.wait().has_value());
}

TEST_F(OnWayland, CloseRequestIsIgnored)
{
    Program program(planeten, "", options());
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    ASSERT_TRUE(compositor->awaitWindow("Graph"));
    compositor->run("swaymsg '[title=\"Graph\"] kill'");
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(program.running());
    EXPECT_TRUE(compositor->awaitWindow("Graph", 1s));
    Type("x");
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->code, 0);
}

TEST_F(OnWayland, CompositorGoingAwayIsReportedOnALineOfItsOwn)
{
    Program program(planeten, "", options());
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    ASSERT_TRUE(compositor->awaitWindow("Graph"));
    compositor.reset();
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value()) << "the program outlived its compositor: " << program.errors();
    EXPECT_EQ(e->code, 1);
    EXPECT_EQ(program.output(), ending);
    EXPECT_NE(program.errors(), "");
}

// Where the compositor draws no title bar and libdecor finds no plugin to
// draw one, libdecor's complaint stays off the user's console, and the
// window still has its title.
TEST(OnWeston, NoDecorationPluginLeavesTheConsoleToTheProgram)
{
    // Weston offers no xdg-decoration, so the window's title bar is
    // libdecor's.
    const Compositor weston(Compositor::Kind::weston);
    ASSERT_TRUE(weston.running()) << "weston did not start";
    const std::string noPlugins = weston.dir() + "/no-plugins";
    ASSERT_EQ(mkdir(noPlugins.c_str(), 0700), 0);
    Environment environment = weston.environment();
    environment.emplace_back("LIBDECOR_PLUGIN_DIR", noPlugins);
    Program program(planeten, "",
                    {.onTerminal = true, .errorsToOutput = true, .environment = environment});
    ASSERT_TRUE(program.readUntil(prompt)) << program.output();
    ASSERT_TRUE(weston.awaitLog(".set_title(\"Graph\")")) << weston.log();
    // The case holds only where the compositor offers no title bar of its
    // own.
    EXPECT_EQ(weston.log().find("zxdg_decoration_manager_v1"), std::string::npos);
    program.type("x");
    const auto e = program.wait();
    ASSERT_TRUE(e.has_value()) << "the key did not end the run";
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(program.output(), endingOnTerminal);
}

// The buffers a client's protocol trace (WAYLAND_DEBUG=client, on standard
// error) shows the compositor holding: from a commit of a surface with the
// buffer attached to the buffer's release. Fed as the trace comes, it notes
// every attach of a buffer still held.
class HeldBuffers {
  public:
    void feed(const std::string& text)
    {
        partial_ += text;
        for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
            line(partial_.substr(0, end));
            partial_.erase(0, end + 1);
        }
    }

    int releases() const { return releases_; }
    int commits() const { return commits_; }
    // How many attaches were of a buffer the compositor held, and the first,
    // with the line before it.
    int faults() const { return faults_; }
    const std::string& firstFault() const { return firstFault_; }

  private:
    // The object named after `at` in `line`: "wl_buffer@12".
    static std::string object(const std::string& line, std::size_t at)
    {
        const auto end = line.find_first_of(".,)", at);
        return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }

    void line(const std::string& text)
    {
        const bool request = text.find(" -> ") != std::string::npos;
        const auto surface = text.find("wl_surface@");
        const auto buffer = text.find("wl_buffer@");
        if (request && surface != std::string::npos &&
            text.find(".attach(", surface) != std::string::npos) {
            // nil detaches: nothing is held for it.
            const std::string b = buffer == std::string::npos ? "" : object(text, buffer);
            if (held_.contains(b) && faults_++ == 0) {
                firstFault_ = last_ + "\n" + text;
            }
            pending_[object(text, surface)] = b;
        } else if (request && surface != std::string::npos &&
                   text.find(".commit(", surface) != std::string::npos) {
            ++commits_;
            if (const auto p = pending_.find(object(text, surface)); p != pending_.end()) {
                if (!p->second.empty()) {
                    held_.insert(p->second);
                }
                pending_.erase(p);
            }
        } else if (!request && buffer != std::string::npos &&
                   text.find(".release(", buffer) != std::string::npos) {
            ++releases_;
            held_.erase(object(text, buffer));
        }
        last_ = text;
    }

    std::string partial_, last_, firstFault_;
    std::map<std::string, std::string> pending_;  // a surface's buffer attached since its commit
    std::set<std::string> held_;
    int releases_ = 0;
    int commits_ = 0;
    int faults_ = 0;
};

// Sway holds a buffer until it has shown the next: a buffer is drawn into and
// attached again only once the compositor has let go of it.
TEST_F(OnWayland, NoBufferIsAttachedWhileTheCompositorHoldsIt)
{
    Environment environment = compositor->environment();
    environment.emplace_back("WAYLAND_DEBUG", "client");
    Program program(planeten, "", {.environment = environment});
    ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
    ASSERT_TRUE(compositor->awaitWindow("Graph"));
    // A hundred buffers let go of, five seconds of animation (longer on a
    // busy machine): each buffer taken again many times. The trace is read as
    // it comes, lest its pipe fill and stop the program.
    HeldBuffers trace;
    for (const auto end = Clock::now() + 60s;
         trace.releases() < 100 && trace.faults() == 0 && Clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        trace.feed(program.errors());
    }
    Type("x");
    const auto e = program.wait();
    trace.feed(program.errors());
    ASSERT_TRUE(e.has_value()) << "the key did not end the run";
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(trace.faults(), 0) << "the first:\n" << trace.firstFault();
    EXPECT_GE(trace.releases(), 100) << trace.commits() << " commits";
}

// On an output of more device pixels than logical ones, each pixel of the
// picture is a whole block of them, every one a palette colour: nothing is
// left for the compositor to blend. Weston's desktop shell places the window
// where it likes, found as the black square it shows; sway's floats it to
// the output's corner.
struct ScaledCase {
    const char* name;
    Compositor::Kind kind;
    double scale;
    int logical;   // the window's size in logical pixels (README, Desktops)
    int factor;    // device pixels a side of a picture pixel
    int turn = 0;  // degrees the output is turned (sway)
};

void ExpectWholeBlocksOfPaletteColour(std::span<const ScaledCase> cases)
{
    signal(SIGPIPE, SIG_IGN);
    const RecordedFrames frames(RECORDER_PATH, 800);
    ASSERT_EQ(frames.count(), 800);
    for (const ScaledCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool weston = c.kind == Compositor::Kind::weston;
        Compositor compositor(c.kind, weston ? static_cast<int>(c.scale) : 1);
        ASSERT_TRUE(compositor.running());
        if (!weston) {
            // An output that holds the window, and whose logical size is
            // whole at each scale: the screenshot's scale is the output's
            // pixels over its logical ones, and a logical size cut to whole
            // pixels (1024 at 1.5: 682) would have it resample the picture.
            compositor.run("swaymsg output HEADLESS-1 resolution 2400x1800 scale " +
                           std::to_string(c.scale) + " transform " +
                           (c.turn == 0 ? std::string("normal") : std::to_string(c.turn)));
        }
        Program program(planeten, "", {.environment = compositor.environment()});
        ASSERT_TRUE(program.readUntil(prompt)) << program.errors();
        const auto size = static_cast<int>(std::lround(c.logical * c.scale));
        const int width = weston ? 1024 * c.factor : size;
        // The window's square of device pixels in a screenshot, sampled at
        // every block: the picture it shows.
        Picture shot;
        std::size_t left = 0, top = 0;
        const auto sampled = [&] {
            Picture picture;
            for (std::size_t y = 0; y < 600; ++y) {
                for (std::size_t x = 0; x < 600; ++x) {
                    picture.push_back(shot[(top + y * static_cast<std::size_t>(c.factor)) *
                                               static_cast<std::size_t>(width) +
                                           left + x * static_cast<std::size_t>(c.factor)]);
                }
            }
            return picture;
        };
        // Taken once the window shows the run some seconds on, when
        // whatever a compositor leaves of the bodies' past places is there.
        int frame = 0;
        for (const auto end = Clock::now() + 60s; frame < 100 && Clock::now() < end;) {
            if (weston) {
                shot = compositor.screenshot(0, 0, 1024, 768);
                // Weston's background and panel have no pure black.
                std::size_t right = 0, bottom = 0;
                left = top = shot.size();
                for (std::size_t k = 0; k < shot.size(); ++k) {
                    if (shot[k] == 0) {
                        const std::size_t x = k % static_cast<std::size_t>(width);
                        left = std::min(left, x);
                        right = std::max(right, x + 1);
                        top = std::min(top, k / static_cast<std::size_t>(width));
                        bottom = k / static_cast<std::size_t>(width) + 1;
                    }
                }
                if (right - left != static_cast<std::size_t>(size) ||
                    bottom - top != static_cast<std::size_t>(size)) {
                    continue;
                }
            } else {
                if (!compositor.awaitWindow("Graph", 1s)) {
                    continue;
                }
                compositor.run("swaymsg '[title=\"Graph\"] move position 0 0'");
                shot = compositor.screenshot(0, 0, c.logical, c.logical, c.scale);
                if (shot.size() !=
                    static_cast<std::size_t>(size) * static_cast<std::size_t>(size)) {
                    continue;
                }
            }
            frame = frames.match(sampled()).frame;
        }
        ASSERT_FALSE(shot.empty()) << "no screenshot";
        std::size_t offPalette = 0;
        std::size_t notWhole = 0;
        for (std::size_t y = 0; y < static_cast<std::size_t>(size); ++y) {
            for (std::size_t x = 0; x < static_cast<std::size_t>(size); ++x) {
                const std::uint32_t p =
                    shot[(top + y) * static_cast<std::size_t>(width) + left + x];
                const auto& palette = surface::standardPalette;
                offPalette += std::none_of(palette.begin(), palette.end(),
                                           [p](const surface::Rgb& rgb) {
                                               return p == (std::uint32_t{rgb.r} << 16 |
                                                            std::uint32_t{rgb.g} << 8 | rgb.b);
                                           })
                                  ? 1
                                  : 0;
                const std::size_t f = static_cast<std::size_t>(c.factor);
                notWhole += p != shot[(top + y / f * f) * static_cast<std::size_t>(width) + left +
                                      x / f * f]
                                ? 1
                                : 0;
            }
        }
        EXPECT_EQ(offPalette, 0u) << "device pixels of no palette colour";
        EXPECT_EQ(notWhole, 0u) << "device pixels unlike their block's first";
        EXPECT_GE(frame, 100) << "the window shows none of the recorded frames from 100 on";
        if (!weston) {
            const std::string tree = compositor.run("swaymsg -t get_tree");
            EXPECT_EQ(FloatingSize(tree, "width"), c.logical) << tree;
            EXPECT_EQ(FloatingSize(tree, "height"), c.logical) << tree;
        }
        program.type("x");
        ASSERT_TRUE(program.wait().has_value());
    }
}

TEST(OnWaylandScaled, EachPixelIsAWholeBlockOfPaletteColour)
{
    const ScaledCase cases[] = {
        {"weston at 2", Compositor::Kind::weston, 2, 600, 2},
        {"sway at 2", Compositor::Kind::sway, 2, 600, 2},
    };
    ExpectWholeBlocksOfPaletteColour(cases);
}

// At 1.5 the blocks are 2 a side, and the window 800 logical pixels wide
// and high to hold them. The window learns the scale where the compositor
// says it (fractional-scale-v1, sway from 1.8) or where it tells each
// output's logical size (xdg-output, sway 1.7 too, which says 2 as the
// output's scale), and shows a buffer at another size through a viewport.
TEST(OnWaylandScaled, AtAFractionalScaleEachPixelIsAWholeBlockOfPaletteColour)
{
    {
        const Compositor sway;
        ASSERT_TRUE(sway.running());
        const std::string globals = sway.run("weston-info");
        const auto offers = [&](const char* name) {
            return globals.find(std::string("'") + name + "'") != std::string::npos;
        };
        if (!offers("wp_viewporter") ||
            (!offers("wp_fractional_scale_manager_v1") && !offers("zxdg_output_manager_v1"))) {
            GTEST_SKIP() << "sway says no fractional scale";
        }
    }
    // On an output turned a quarter, the mode's width is the height of its
    // logical size.
    const ScaledCase cases[] = {{"sway at 1.5", Compositor::Kind::sway, 1.5, 800, 2},
                                {"sway at 1.5, turned", Compositor::Kind::sway, 1.5, 800, 2, 90}};
    ExpectWholeBlocksOfPaletteColour(cases);
}

}  // namespace
