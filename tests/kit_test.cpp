// The kit's operations on the fake backend: the key queue, the characters
// keys give, line-end tracking, when frames are shown and with what, how
// Lib.Delay waits, and what a lost display does.

#include "platform/fake/fake.h"
#include "platform/graph.h"
#include "platform/io.h"
#include "platform/lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using fake::Call;

class Kit : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }

    // A small window, opened.
    static void Open() { ASSERT_TRUE(Graph::Init(1, 1, 40, 30)); }

    static std::vector<Call::Kind> Kinds()
    {
        std::vector<Call::Kind> kinds;
        for (const Call& c : fake::calls()) {
            kinds.push_back(c.kind);
        }
        return kinds;
    }

    // The screen equals the surface.
    static bool ScreenShowsSurface()
    {
        const surface::Surface s = Graph::CurrentSurface();
        return std::equal(fake::screen().begin(), fake::screen().end(), s.pixels);
    }
};

// ---------------------------------------------------------------- keys

struct CharacterCase {
    const char* name;
    kit::Keystroke key;
    char character;
};

void PrintTo(const CharacterCase& c, std::ostream* out)
{
    *out << c.name;
}

class Characters : public Kit, public ::testing::WithParamInterface<CharacterCase> {};

TEST_P(Characters, KeyGivesTheCharacterATerminalWouldSend)
{
    const CharacterCase& c = GetParam();
    Open();
    fake::pressInWindow(c.key);
    ASSERT_TRUE(IO::KeyPressed());
    EXPECT_EQ(static_cast<int>(IO::RdKey()), static_cast<int>(c.character));
}

INSTANTIATE_TEST_SUITE_P(
    Kit, Characters,
    ::testing::Values(CharacterCase{"letter", {.character = U'x'}, 'x'},
                      CharacterCase{"upperCase", {.character = U'Q'}, 'Q'},
                      CharacterCase{"digit", {.character = U'7'}, '7'},
                      CharacterCase{"enter", {.character = U'\r'}, '\r'},
                      CharacterCase{"controlC", {.character = U'c', .control = true}, 3},
                      CharacterCase{"controlShiftC", {.character = U'C', .control = true}, 3},
                      CharacterCase{"controlZ", {.character = U'z', .control = true}, 26},
                      // Ctrl only makes control codes of letters.
                      CharacterCase{"controlDigit", {.character = U'5', .control = true}, '5'},
                      CharacterCase{"alreadyAControlCode", {.character = 3, .control = true}, 3},
                      CharacterCase{"cursorKey", {.character = 0}, 0},
                      CharacterCase{"latinOne", {.character = U'\u00fc'}, 0},
                      CharacterCase{
                          "controlWithLatinOne", {.character = U'\u00e9', .control = true}, 0},
                      CharacterCase{"cyrillic", {.character = U'\u044f'}, 0},
                      CharacterCase{"emoji", {.character = U'\U0001f600'}, 0},
                      CharacterCase{"delete", {.character = 0x7f}, 0x7f}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
    const char* name;
    kit::KeyKind kind;
    bool counts;
};

void PrintTo(const KindCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeyKinds : public Kit, public ::testing::WithParamInterface<KindCase> {};

// A lone modifier or lock key leaves nothing in the queue, not even a 0, and
// takes no room there; its kind decides, whatever character it comes with.
TEST_P(KeyKinds, OnlyAnOrdinaryKeyIsAKeyPress)
{
    const KindCase& c = GetParam();
    Open();
    fake::pressInWindow({.character = U'm', .kind = c.kind});
    EXPECT_EQ(IO::KeyPressed(), c.counts);
    fake::pressInWindow({.character = U'x'});
    std::string taken;
    while (IO::KeyPressed()) {
        taken += IO::RdKey();
    }
    EXPECT_EQ(taken, c.counts ? "mx" : "x");
}

INSTANTIATE_TEST_SUITE_P(Kit, KeyKinds,
                         ::testing::Values(KindCase{"ordinary", kit::KeyKind::ordinary, true},
                                           KindCase{"shift", kit::KeyKind::shift, false},
                                           KindCase{"control", kit::KeyKind::control, false},
                                           KindCase{"alt", kit::KeyKind::alt, false},
                                           KindCase{"altGraph", kit::KeyKind::altGraph, false},
                                           KindCase{"meta", kit::KeyKind::meta, false},
                                           KindCase{"super", kit::KeyKind::super, false},
                                           KindCase{"hyperKey", kit::KeyKind::hyperKey, false},
                                           KindCase{"groupShift", kit::KeyKind::groupShift, false},
                                           KindCase{"fn", kit::KeyKind::fn, false},
                                           KindCase{"symbol", kit::KeyKind::symbol, false},
                                           KindCase{"latch", kit::KeyKind::latch, false},
                                           KindCase{"capsLock", kit::KeyKind::capsLock, false},
                                           KindCase{"shiftLock", kit::KeyKind::shiftLock, false},
                                           KindCase{"numLock", kit::KeyKind::numLock, false},
                                           KindCase{"scrollLock", kit::KeyKind::scrollLock, false},
                                           KindCase{"fnLock", kit::KeyKind::fnLock, false},
                                           KindCase{"symbolLock", kit::KeyKind::symbolLock, false},
                                           KindCase{"levelLock", kit::KeyKind::levelLock, false},
                                           KindCase{"groupLock", kit::KeyKind::groupLock, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kit, KeysComeOutInTheOrderPressedFromWindowAndConsole)
{
    Open();
    fake::pressInWindow({.character = U'a'});
    fake::typeInConsole("b", 10ms);
    fake::pressInWindow({.character = U'c'}, 20ms);
    std::string taken;
    for (int k = 0; k < 3; ++k) {
        Lib::Delay(10);
        while (IO::KeyPressed()) {
            taken += IO::RdKey();
        }
    }
    EXPECT_EQ(taken, "abc");
}

TEST_F(Kit, QueueHoldsTwoHundredFiftySixKeysAndDropsTheRest)
{
    Open();
    for (int k = 0; k < 300; ++k) {
        fake::pressInWindow({.character = static_cast<char32_t>(U'a' + k % 26)});
    }
    ASSERT_TRUE(IO::KeyPressed());
    std::string taken;
    while (IO::KeyPressed()) {
        taken += IO::RdKey();
    }
    ASSERT_EQ(taken.size(), 256u);
    for (std::size_t k = 0; k < taken.size(); ++k) {
        EXPECT_EQ(taken[k], static_cast<char>('a' + k % 26)) << k;
    }
    // Room again once taken.
    fake::pressInWindow({.character = U'z'}, fake::clock());
    EXPECT_TRUE(IO::KeyPressed());
    EXPECT_EQ(IO::RdKey(), 'z');
}

TEST_F(Kit, ConsoleIsReadOnlyWhileNothingIsQueuedAndOneKeyAtATime)
{
    Open();
    fake::pressInWindow({.character = U'w'});
    fake::typeInConsole("xy\x1b[A");
    ASSERT_TRUE(IO::KeyPressed());
    // A key was queued from the window: the console was not read.
    EXPECT_EQ(fake::callsOf(Call::pollConsole).size(), 0u);
    EXPECT_EQ(fake::unreadConsole(), "xy\x1b[A");
    EXPECT_EQ(IO::RdKey(), 'w');
    // Then one key at a time, and nothing past the key taken.
    ASSERT_TRUE(IO::KeyPressed());
    EXPECT_EQ(fake::unreadConsole(), "y\x1b[A");
    EXPECT_EQ(IO::RdKey(), 'x');
    EXPECT_EQ(fake::unreadConsole(), "y\x1b[A");
    EXPECT_EQ(IO::RdKey(), 'y');
    EXPECT_EQ(IO::RdKey(), 0);
    EXPECT_EQ(fake::unreadConsole(), "");
}

TEST_F(Kit, ReadingAKeyWaitsForIt)
{
    Open();
    fake::pressInWindow({.character = U'k'}, 2500ms);
    EXPECT_EQ(IO::RdKey(), 'k');
    EXPECT_EQ(fake::clock(), 2500ms);
    for (const Call& c : fake::callsOf(Call::wait)) {
        EXPECT_EQ(c.ms, 1000);
    }
}

// ---------------------------------------------------------------- text

struct LineCase {
    const char* name;
    std::vector<std::string> texts;  // written in turn, "\n" by IO.WrLn
    std::string console;             // all the console shows in the end
};

void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class LostDisplay : public Kit, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LostDisplay, EndsTheOpenLineSaysSoAndEndsTheRun)
{
    const LineCase& c = GetParam();
    const std::string message = "planeten: the connection to the display is lost\n";
    // The console's text goes to standard error too, so that the death
    // test sees it in order with the message.
    fake::echoConsole();
    EXPECT_EXIT(
        {
            for (const std::string& text : c.texts) {
                text == "\n" ? IO::WrLn() : IO::WrStr(text.c_str());
            }
            Open();
            fake::loseDisplay(10ms);
            Lib::Delay(50);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), ::testing::Eq(c.console + message));
}

INSTANTIATE_TEST_SUITE_P(Kit, LostDisplay,
                         ::testing::Values(LineCase{"nothingWritten", {}, ""},
                                           LineCase{"promptOpen", {"\n", "Press"}, "\nPress\n"},
                                           LineCase{
                                               "lineEnded", {"\n", "Press", "\n"}, "\nPress\n"},
                                           LineCase{"endsWithItsOwnNewline", {"a\n"}, "a\n"},
                                           LineCase{"emptyTextKeepsItOpen", {"a", ""}, "a\n"},
                                           LineCase{"newlineThenText", {"a\nb"}, "a\nb\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- frames

TEST_F(Kit, InitShowsTheClearedSurfaceWhole)
{
    Open();
    const std::vector<Call> shows = fake::callsOf(Call::show);
    ASSERT_EQ(shows.size(), 1u);
    ASSERT_EQ(shows[0].boxes.size(), 1u);
    const surface::Box b = shows[0].boxes[0];
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, 40);
    EXPECT_EQ(b.bottom, 30);
    EXPECT_TRUE(ScreenShowsSurface());
}

TEST_F(Kit, RefusedWindowLeavesNothingToShow)
{
    fake::refuseWindow();
    EXPECT_FALSE(Graph::Init(1, 1, 40, 30));
    EXPECT_FALSE(IO::KeyPressed());
    EXPECT_TRUE(fake::callsOf(Call::show).empty());
    EXPECT_TRUE(fake::callsOf(Call::pollWindow).empty());
}

TEST_F(Kit, FrameIsShownCompleteBeforeKeysAreGathered)
{
    Open();
    fake::pressInWindow({.character = U'q'});
    Graph::ClearScreen(0);
    Graph::Disc(10, 10, 3, 4);
    Graph::Line(0, 29, 39, 0, 2);
    const std::size_t before = fake::calls().size();
    ASSERT_TRUE(IO::KeyPressed());
    const std::vector<Call>& calls = fake::calls();
    ASSERT_GE(calls.size(), before + 2);
    EXPECT_EQ(calls[before].kind, Call::show);
    EXPECT_EQ(calls[before + 1].kind, Call::pollWindow);
    EXPECT_TRUE(ScreenShowsSurface());
}

// What is drawn or cleared is sent; only a screen that pays for what it is
// sent has it compared with what it shows, so that a frame drawn again alike
// costs it nothing, while a screen that takes the pixels from memory gets the
// drawn columns as they are. A frame that draws and clears nothing sends
// nothing to either.
TEST_F(Kit, WhatIsDrawnOrClearedIsSentComparedOnlyForAScreenThatPaysForIt)
{
    const surface::Box disc{28, 18, 32, 22};  // disc (30, 20) of radius 2
    struct Case {
        const char* name;
        int boxCost;
        std::vector<std::vector<surface::Box>> shows;  // after the first, each frame's
    };
    const Case cases[] = {
        {"memory", 0, {{disc}, {disc}}},
        {"socket", 2, {{disc}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::payForBoxes(c.boxCost);
        Open();
        Graph::Disc(30, 20, 2, 4);
        IO::KeyPressed();
        EXPECT_TRUE(ScreenShowsSurface());
        // The same frame again: cleared and drawn alike.
        Graph::ClearScreen(0);
        Graph::Disc(30, 20, 2, 4);
        IO::KeyPressed();
        EXPECT_TRUE(ScreenShowsSurface());
        // Nothing drawn or cleared.
        IO::KeyPressed();
        const std::vector<Call> shows = fake::callsOf(Call::show);
        ASSERT_EQ(shows.size(), c.shows.size() + 1);
        for (std::size_t k = 0; k < c.shows.size(); ++k) {
            EXPECT_EQ(shows[k + 1].boxes, c.shows[k]) << "frame " << k + 1;
        }
        EXPECT_TRUE(ScreenShowsSurface());
    }
}

TEST_F(Kit, FrameTheWindowCouldNotShowGoesWithTheNext)
{
    Open();
    Graph::Disc(10, 10, 3, 4);
    fake::failShows(1);
    IO::KeyPressed();
    EXPECT_FALSE(ScreenShowsSurface());
    // The next frame draws elsewhere; the disc must still reach the screen.
    Graph::Disc(30, 20, 2, 2);
    IO::KeyPressed();
    EXPECT_TRUE(ScreenShowsSurface());
    // And a frame that changes nothing afterwards sends nothing.
    const std::size_t shows = fake::callsOf(Call::show).size();
    IO::KeyPressed();
    EXPECT_EQ(fake::callsOf(Call::show).size(), shows);
}

// An uncovered part of the window is sent again while the program sleeps,
// not with the next frame: to a screen that takes pixels from memory, as it
// is (clipped to the picture); to one that pays for what it is sent, only
// where it is not the background it shows there now (the disc's rows).
TEST_F(Kit, UncoveredPartIsSentAgainWhileTheProgramSleeps)
{
    const surface::Box disc{7, 7, 14, 14};  // disc (10, 10) of radius 3
    const struct Case {
        const char* name;
        int boxCost;
        surface::Box exposed;
        bool onlyTheDisc;  // else exactly the exposed box, clipped
    } cases[] = {
        {"memory", 0, {5, 5, 20, 20}, false},
        {"memory, reaching outside the picture", 0, {30, 20, 60, 50}, false},
        {"socket", 2, {5, 5, 20, 20}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::payForBoxes(c.boxCost);
        Open();
        Graph::Disc(10, 10, 3, 4);
        IO::KeyPressed();
        ASSERT_TRUE(ScreenShowsSurface());
        fake::expose(c.exposed, 20ms);
        const std::size_t shows = fake::callsOf(Call::show).size();
        Lib::Delay(50);
        const std::vector<Call> after = fake::callsOf(Call::show);
        ASSERT_EQ(after.size(), shows + 1);
        // Repainted at once, not 30 ms later with the next frame.
        EXPECT_EQ(after.back().at, 20ms);
        EXPECT_TRUE(ScreenShowsSurface());
        if (c.onlyTheDisc) {
            for (const surface::Box& b : after.back().boxes) {
                EXPECT_TRUE(b.left >= disc.left && b.right <= disc.right && b.top >= disc.top &&
                            b.bottom <= disc.bottom)
                    << b.left << "," << b.top << " to " << b.right << "," << b.bottom;
            }
        } else {
            const surface::Box clipped{c.exposed.left, c.exposed.top, std::min(c.exposed.right, 40),
                                       std::min(c.exposed.bottom, 30)};
            EXPECT_EQ(after.back().boxes, std::vector<surface::Box>{clipped});
        }
    }
}

// ---------------------------------------------------------------- sleep

struct DelayCase {
    const char* name;
    unsigned ms;
    std::vector<fake::Time> events;  // window key presses
    std::vector<int> waits;          // spans asked of the backend, in ms
};

void PrintTo(const DelayCase& c, std::ostream* out)
{
    *out << c.name;
}

class Delay : public Kit, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(Delay, WaitsInWholeMillisecondsRoundedUpAndServesTheWindowBetween)
{
    const DelayCase& c = GetParam();
    Open();
    for (const fake::Time at : c.events) {
        fake::pressInWindow({.character = U'k'}, at);
    }
    Lib::Delay(c.ms);
    std::vector<int> waits;
    for (const Call& w : fake::callsOf(Call::wait)) {
        waits.push_back(w.ms);
    }
    EXPECT_EQ(waits, c.waits);
    // The delay is over, not a millisecond more.
    EXPECT_GE(fake::clock(), std::chrono::milliseconds(c.ms));
    EXPECT_LT(fake::clock(), std::chrono::milliseconds(c.ms + 1));
    // Each wait is followed by serving the window.
    const std::vector<Call::Kind> kinds = Kinds();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        if (kinds[k] == Call::wait) {
            ASSERT_LT(k + 1, kinds.size());
            EXPECT_EQ(kinds[k + 1], Call::pollWindow);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kit, Delay,
    ::testing::Values(DelayCase{"quiet", 50, {}, {50}}, DelayCase{"zero", 0, {}, {}},
                      DelayCase{"keyWakes", 50, {20ms}, {50, 30}},
                      // The rest of a part millisecond is waited whole.
                      DelayCase{"keyAtAPartMillisecond", 50, {20300us}, {50, 30}},
                      DelayCase{"twoKeys", 50, {10ms, 45ms}, {50, 40, 5}},
                      DelayCase{"atMostASecondAWait", 2500, {}, {1000, 1000, 500}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kit, KeyPressedDuringTheDelayIsThereAfterIt)
{
    Open();
    fake::pressInWindow({.character = U'k'}, 20ms);
    Lib::Delay(50);
    EXPECT_EQ(fake::clock(), 50ms);
    EXPECT_TRUE(IO::KeyPressed());
}

TEST_F(Kit, DelayDoesNotReadTheConsole)
{
    Open();
    fake::typeInConsole("x", 10ms);
    Lib::Delay(50);
    EXPECT_TRUE(fake::callsOf(Call::pollConsole).empty());
    EXPECT_TRUE(IO::KeyPressed());
}

TEST_F(Kit, ConsoleIsClaimedBeforeAnythingElseAndOnce)
{
    Lib::Delay(1);
    IO::WrLn();
    Open();
    const std::vector<Call::Kind> kinds = Kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), Call::startConsole);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Call::startConsole), 1);
}

}  // namespace
