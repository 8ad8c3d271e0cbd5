// The kit: Graph.Init, IO and Lib, the same on every platform, built on a
// backend's services (backend.h). The rules:
//
//   - Every operation starts the console first, so that it is claimed
//     before the program writes or opens anything.
//   - Key presses go into one queue of fixed size, so that taking keys
//     never allocates; presses beyond its room are dropped. A lone modifier
//     or lock key is no key press. A key's character is ASCII as itself,
//     Ctrl with a letter that letter's control code (Ctrl+C is 3), anything
//     else 0.
//   - The console is read only while nothing is queued, and then for one
//     key at most: what is typed after the key that ends the run stays
//     there for whatever reads the console next.
//   - The window shows the surface once per frame, complete, when the
//     program asks whether a key was pressed, before the keys are gathered;
//     only what changed since it last showed is sent (shown.h). A frame the
//     window could not show goes with the next; a window that lost its
//     picture gets the whole of it, one that lost part of it (uncovered)
//     that part, where it is not the background.
//   - What changed is what the drawing touched or cleared. Only for a screen
//     that pays for each box it is sent (a display reached through a
//     socket) is that compared with what it shows, to send the runs of
//     pixels that differ, in pieces; a screen that reads the pixels from
//     memory gets the columns drawn or cleared, in a few boxes: on such
//     screens (Xvfb, sway) the many small boxes that hold only what
//     differs cost the server more than the pixels they spare, and the
//     comparing costs the program more (bench/frame_cost.cpp).
//   - A sleep waits in whole milliseconds, rounded up so that no part of it
//     spins, at most a second a wait; the window is served between waits
//     (it repaints when uncovered), the console is not.
//   - A lost display, or a window another client destroyed, ends the open
//     line, says so on standard error and ends the process with status 1.

#include "platform/kit.h"
#include "platform/backend.h"
#include "platform/graph.h"
#include "platform/io.h"
#include "platform/lib.h"
#include "platform/shown.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

struct State {
    bool started = false;
    char queue[kit::keyQueueSize] = {};
    unsigned queueHead = 0;
    unsigned queueCount = 0;
    bool lineIsOpen = false;
    bool windowOpen = false;
    bool repaintWanted = false;
};

State state;
surface::ShownPicture shown(kit::joinGap, kit::maxBoxes);

void start()
{
    if (!state.started) {
        state.started = true;
        backend::startConsole();
    }
}

void write(const char* text, std::size_t length)
{
    if (length > 0) {
        backend::writeConsole(text, length);
        const std::size_t end = std::strlen(backend::lineEnd);
        state.lineIsOpen =
            length < end || std::memcmp(text + length - end, backend::lineEnd, end) != 0;
    }
}

void showFrame()
{
    state.repaintWanted = false;
    const surface::Surface picture = Graph::CurrentSurface();
    const std::span<const surface::Box> boxes = shown.changes(picture, Graph::TakeChangedRows());
    if (!boxes.empty() && backend::showBoxes(picture, boxes, shown.differing())) {
        shown.shown(picture);
    }
}

void serveWindow()
{
    if (state.windowOpen) {
        backend::pollWindow();
        // Only ever between frames: the surface holds a whole one.
        if (state.repaintWanted) {
            showFrame();
        }
    }
}

void gatherKeys()
{
    serveWindow();
    if (state.queueCount == 0) {
        backend::pollConsole();
    }
}

// Whole milliseconds, rounded up, 1 to 1000.
int waitSpan(std::chrono::steady_clock::duration left)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(ms < 1 ? 1 : ms > 1000 ? 1000 : ms);
}

// The window can show no more: the open line of text is ended, `why`
// said on standard error, and the process ends with status 1.
[[noreturn]] void windowEnded(const char* why)
{
    if (state.lineIsOpen) {
        write(backend::lineEnd, std::strlen(backend::lineEnd));
    }
    std::fprintf(stderr, "planeten: %s\n", why);
    std::exit(1);
}

}  // namespace

namespace kit {

void keyPressed(Keystroke key)
{
    if (!countsAsKeyPress(key.kind) || state.queueCount == keyQueueSize) {
        return;
    }
    const char32_t c = key.character;
    const bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    const char character = key.control && letter ? static_cast<char>(c & 0x1f)
                           : c < 0x80            ? static_cast<char>(c)
                                                 : 0;
    state.queue[(state.queueHead + state.queueCount) % keyQueueSize] = character;
    ++state.queueCount;
}

void windowExposed(surface::Box box)
{
    shown.exposed(box);
    state.repaintWanted = true;
}

void boxCost(int pixels)
{
    shown.setBoxCost(pixels);
    shown.setCompared(pixels > 0);
}

void displayLost()
{
    windowEnded("the connection to the display is lost");
}

void windowGone()
{
    windowEnded("the window is gone");
}

void reset()
{
    state = State{};
    kit::boxCost(0);
}

}  // namespace kit

namespace IO {

void WrStr(const char* s)
{
    start();
    write(s, std::strlen(s));
}

void WrLn()
{
    start();
    write(backend::lineEnd, std::strlen(backend::lineEnd));
}

bool KeyPressed()
{
    start();
    if (state.windowOpen) {
        showFrame();
    }
    gatherKeys();
    return state.queueCount > 0;
}

char RdKey()
{
    start();
    for (;;) {
        gatherKeys();
        if (state.queueCount > 0) {
            const char key = state.queue[state.queueHead];
            state.queueHead = (state.queueHead + 1) % kit::keyQueueSize;
            --state.queueCount;
            return key;
        }
        backend::wait(1000);
    }
}

}  // namespace IO

namespace Lib {

void Delay(unsigned ms)
{
    start();
    const auto deadline = backend::now() + std::chrono::milliseconds(ms);
    for (auto left = deadline - backend::now(); left.count() > 0;
         left = deadline - backend::now()) {
        backend::wait(waitSpan(left));
        serveWindow();
    }
}

}  // namespace Lib

namespace Graph {

bool Init(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t depth)
{
    start();
    if (state.windowOpen || !OpenSurface(width, depth)) {
        return false;
    }
    // Until the backend says what a box costs its screen; what the window
    // shows is kept from before it opens, since it may be shown while it
    // opens.
    kit::boxCost(0);
    const surface::Surface picture = CurrentSurface();
    shown.reset(picture.width, picture.height);
    if (!backend::openWindow(static_cast<int>(x), static_cast<int>(y), picture)) {
        return false;
    }
    state.windowOpen = true;
    // The window shows the cleared surface from the start.
    showFrame();
    return true;
}

}  // namespace Graph
