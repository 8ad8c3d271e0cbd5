// A platform backend: what the kit needs from a system, and nothing more.
//
// The kit (kit.cpp) holds every rule of Graph.Init, IO and Lib: the key
// queue, which key presses count and what character they give, when the
// window is brought up to date and with which boxes, how a sleep is
// rounded, what happens when the display goes away. A backend only reaches
// its system: it writes text, reads raw keys, puts boxes on its screen and
// waits. It reaches back into the kit through the calls in namespace kit
// below, and through nothing else.
//
// One backend is built into the program, chosen in platform/CMakeLists.txt;
// to add one, write these functions in one file per service (or one file
// for all), and list them there. platform/fake/ is the smallest complete
// backend, for the kit's own tests.
//
// Everything here is called from the program's one thread.
#pragma once

#include "platform/surface.h"

#include <chrono>
#include <cstddef>
#include <span>

namespace backend {

// ---- console

// Start-up, once, before any other call: claims the console for the run
// and arranges for it to be put back on every way out.
void startConsole();

// Writes text to standard output, whole, at once.
void writeConsole(const char* text, std::size_t length);

// The console's line end.
extern const char* const lineEnd;

// Reports at most one key press typed in the console (kit::keyPressed),
// reading no more of the console than that key; never waits for a key to
// come. The kit asks only while its queue is empty.
void pollConsole();

// ---- window

// Opens the window titled "Graph" with its outer top-left corner at (x, y),
// to show `picture` (its client area is the picture's size; the pixels stay
// where they are for the rest of the run, for repainting). False when the
// window system cannot be set up; then nothing is left open. Called once.
bool openWindow(int x, int y, surface::Surface picture);

// Puts the boxes of `picture` on the screen; false when they could not be
// put there now (the kit sends them again with the next frame). Of their
// pixels, only those in `differing` (boxes within them) differ from what
// the screen was last given: a screen that keeps its pixels need write no
// others.
bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes,
               std::span<const surface::Box> differing);

// Handles what the window system has sent, never waiting: key presses
// (kit::keyPressed), a part of the picture lost (kit::windowExposed), the display
// gone (kit::displayLost); a close request is ignored. Called only once the
// window is open.
void pollWindow();

// ---- waiting

// Sleeps for `ms` milliseconds (1 to 1000) in the operating system, or less
// when the window or the console has something to handle; never
// busy-waits.
void wait(int ms);

// The time, from a clock that never goes back.
std::chrono::steady_clock::time_point now();

}  // namespace backend

namespace kit {

// What a key is for the program: a key of its own, or one of the modifier
// and lock keys, which only change what other keys give. Each backend names
// its own keys' kinds; which kinds count as a key press is the kit's to say
// (countsAsKeyPress), once for all of them.
enum class KeyKind : unsigned char {
    // Any other key: one that gives a character, a cursor or function key, a
    // key the system has no name for.
    ordinary,
    shift,
    control,
    alt,
    altGraph,  // a level shift: AltGr, ISO Level 3 and Level 5 Shift
    meta,
    super,       // the Windows or Command key
    hyperKey,    // Hyper (windows.h takes the plain word as a macro)
    groupShift,  // Mode_switch
    fn,
    symbol,
    latch,  // a modifier for the next key only: the ISO level and group latches
    capsLock,
    shiftLock,
    numLock,
    scrollLock,
    fnLock,
    symbolLock,
    levelLock,  // ISO_Lock, ISO Level 3 and Level 5 Lock
    groupLock,  // a key that locks or moves on the group: ISO Group Lock, Next Group...
};

// A lone modifier or lock key is no key press. Said here, beside the kinds,
// so that a backend that must tell by itself whether a key press is waiting
// (the Windows console, peeking at its records) tells it the same way.
constexpr bool countsAsKeyPress(KeyKind kind)
{
    return kind == KeyKind::ordinary;
}

// The most key presses the kit holds; it drops those beyond. A backend that
// queues keys of its own before the kit asks need hold no more.
constexpr unsigned keyQueueSize = 256;

// A key press as the system reports it.
struct Keystroke {
    // The Unicode character the key gives, 0 for a key without one (a cursor
    // or function key).
    char32_t character = 0;
    // Ctrl was held, and the system left the character as it is (a letter
    // then gives its control code, as a terminal sends it: Ctrl+C is 3).
    bool control = false;
    // A key whose kind does not count is dropped, whatever it gives.
    KeyKind kind = KeyKind::ordinary;
};

void keyPressed(Keystroke key);

// The window lost what it showed in `box` (uncovered, or shown again after
// being minimised) and shows colour 0 there now, whatever it was sent
// before: that box goes again, with the next frame or at once when the
// program is not drawing one; to a screen whose pixels are compared, only
// its pixels of other colours. Boxes outside the picture are clipped.
void windowExposed(surface::Box box);

// Each box the window is sent costs its screen `pixels` pixels' worth
// besides its pixels (a request's header, on a display reached through a
// socket): from then on only pixels that differ from what is shown are sent,
// in runs gathered into pieces at that cost (shown.h). Called from
// openWindow, by a backend whose screen pays so; others take the pixels
// from memory, and get the columns drawn or cleared, uncompared.
void boxCost(int pixels);

// The connection to the display is gone for good: the open line of text is
// ended, the loss reported on standard error, and the process ends with
// status 1.
[[noreturn]] void displayLost();

// The window was destroyed by another client while the connection stays:
// ended as a lost display, in words of its own.
[[noreturn]] void windowGone();

}  // namespace kit
