// A backend with no system under it, for testing the kit in process: the
// console and the window are scripted, what the kit writes and shows is
// recorded, and time is a virtual clock that moves only when the kit waits.
#pragma once

#include "platform/backend.h"
#include "platform/surface.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fake {

using std::chrono::milliseconds;
using Time = std::chrono::nanoseconds;  // since the start of the run

// One thing the backend was asked to do, in order.
struct Call {
    enum Kind { startConsole, write, pollConsole, openWindow, show, pollWindow, wait } kind;
    std::string text{};                   // write: the text
    std::vector<surface::Box> boxes{};    // show: the boxes
    std::vector<std::uint8_t> picture{};  // show: the picture as it was then
    int ms = 0;                           // wait: the span asked for
    Time at{};                            // when
};

// Starts over: a new script, nothing recorded, the clock at 0, and the
// kit as before its first call.
void reset();

// ---- the script

// Bytes that arrive in the console at `at`.
void typeInConsole(const std::string& bytes, Time at = {});

// A key pressed in the window at `at`.
void pressInWindow(kit::Keystroke key, Time at = {});

// The window loses what it shows in `box` at `at`, and shows colour 0
// there instead (uncovered).
void expose(surface::Box box, Time at);

// The display goes away at `at`.
void loseDisplay(Time at);

// The window cannot be opened.
void refuseWindow();

// The window's screen pays `pixels` pixels' worth for each box it is sent,
// as a display reached through a socket does (from the next window opened).
void payForBoxes(int pixels);

// The next `count` frames cannot be put on the screen.
void failShows(int count);

// Console text goes to standard error as well, as it is written, so that a
// death test sees it in order with what the kit says there.
void echoConsole();

// ---- the record

const std::vector<Call>& calls();

// Every call of one kind.
std::vector<Call> callsOf(Call::Kind kind);

// Text written to the console, all of it.
std::string written();

// The console bytes not read yet.
std::string unreadConsole();

// The picture as the screen shows it, palette indices (0xff where nothing
// was ever put).
const std::vector<std::uint8_t>& screen();

Time clock();

}  // namespace fake
