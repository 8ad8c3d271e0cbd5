// The window on SDL2, on X11 (SDL honours the position asked for there), and
// the waiting: the program waits on the display, waking for the window's
// events. One record of posix/window.h.
//
// The window is served from the program's own thread whenever it waits or
// asks for keys: exposure makes it ask for the whole picture again, key
// presses go to the kit, a close request is ignored.
//
// Key presses come from the display system's own events where its file
// reads them (X11). Elsewhere they come from SDL, with text input on, so
// that a character typed through an input method, or through a key the
// layout does not know, still arrives; such a character counts as one key
// press, and so does the input method taking a key into its composition.

#include "platform/posix/window.h"
#include "platform/backend.h"
#include "platform/sdl/display.h"

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <poll.h>

namespace {

SDL_Window* window = nullptr;

// The display system SDL runs on, and how the window is drawn there.
const sdl::DisplaySystem* display = nullptr;
sdl::ShowBoxes showOnScreen = nullptr;

// The key press whose character may follow as text input, so it counts once.
bool keyJustCounted = false;

// Where the window waits on the connection itself: whether the connection
// had something to read when last waited on (at first, not known).
bool connectionReadable = true;

bool startVideo()
{
    for (const sdl::DisplaySystem* candidate : {&sdl::x11}) {
        if (candidate->present != nullptr && !candidate->present()) {
            continue;
        }
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, candidate->driver, SDL_HINT_OVERRIDE);
        if (candidate->prepare != nullptr) {
            candidate->prepare();
        }
        const bool running = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (candidate->started != nullptr) {
            candidate->started();
        }
        if (running) {
            const char* current = SDL_GetCurrentVideoDriver();
            if (current != nullptr && std::strcmp(current, candidate->driver) == 0) {
                display = candidate;
                return true;
            }
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    return false;
}

void closeDown()
{
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_Quit();
}

kit::KeyKind keyKind(SDL_Scancode scancode)
{
    switch (scancode) {
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
        return kit::KeyKind::shift;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
        return kit::KeyKind::control;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
        return kit::KeyKind::alt;
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
        return kit::KeyKind::super;
    case SDL_SCANCODE_MODE:
        return kit::KeyKind::groupShift;
    case SDL_SCANCODE_CAPSLOCK:
        return kit::KeyKind::capsLock;
    case SDL_SCANCODE_NUMLOCKCLEAR:
        return kit::KeyKind::numLock;
    case SDL_SCANCODE_SCROLLLOCK:
        return kit::KeyKind::scrollLock;
    default:
        return kit::KeyKind::ordinary;
    }
}

// A key as SDL reports it. SDL's key code is the unshifted character, so
// Shift and Caps Lock make a letter upper-case here.
kit::Keystroke keyOf(const SDL_Keysym& key)
{
    kit::Keystroke press{.control = (key.mod & KMOD_CTRL) != 0, .kind = keyKind(key.scancode)};
    if (key.sym > 0 && (key.sym & SDLK_SCANCODE_MASK) == 0) {
        press.character = static_cast<char32_t>(key.sym);
        const bool upper = ((key.mod & KMOD_SHIFT) != 0) != ((key.mod & KMOD_CAPS) != 0);
        if (upper && press.character >= U'a' && press.character <= U'z') {
            press.character -= U'a' - U'A';
        }
    }
    return press;
}

// The first character of UTF-8 text.
char32_t firstCharacter(const char* text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    return lead < 0x80 ? lead : 0xfffd;
}

void handle(const SDL_Event& event)
{
    const bool followsKey = keyJustCounted;
    keyJustCounted = false;
    const bool sdlKeys = display->systemEvent == nullptr;
    switch (event.type) {
    case SDL_KEYDOWN:
        if (sdlKeys && event.key.keysym.scancode != SDL_SCANCODE_UNKNOWN) {
            const kit::Keystroke press = keyOf(event.key.keysym);
            kit::keyPressed(press);
            keyJustCounted = kit::countsAsKeyPress(press.kind);
        }
        break;
    case SDL_TEXTINPUT:
        // Text from a key already counted is that key; other text comes from
        // an input method or a key the layout has no code for.
        if (sdlKeys && !followsKey && event.text.text[0] != '\0') {
            kit::keyPressed({.character = firstCharacter(event.text.text)});
        }
        break;
    case SDL_TEXTEDITING:
        // An input method took a key into its composition.
        if (sdlKeys && event.edit.text[0] != '\0') {
            kit::keyPressed({});
        }
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            sdl::dropFramebuffer();
        }
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_RESTORED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            kit::windowLostPicture();
        }
        // SDL_WINDOWEVENT_CLOSE is ignored: the window stays.
        break;
    case SDL_SYSWMEVENT:
        if (!sdlKeys) {
            display->systemEvent(*event.syswm.msg);
        }
        break;
    default:
        // SDL_QUIT (a close request) and everything else: nothing to do.
        break;
    }
}

bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes,
               std::span<const surface::Box> differing)
{
    return showOnScreen(picture, boxes, differing);
}

// Whether the window has something to handle without reading the
// connection again.
bool somethingToHandle()
{
    return connectionReadable || display->eventsRead() ||
           SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

void pollWindow()
{
    // Asking SDL costs reads of the connection that find nothing; it is
    // asked only when there is something (a lost connection reads as
    // readable too).
    if (display->connection != nullptr) {
        if (!somethingToHandle()) {
            return;
        }
        connectionReadable = false;
    }
    SDL_PumpEvents();
    if (display->lost != nullptr && display->lost()) {
        kit::displayLost();
    }
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        handle(event);
    }
}

void wait(int ms)
{
    if (display->connection != nullptr) {
        // One poll on the display and the console; what came is read when
        // the window is served next.
        if (somethingToHandle()) {
            return;
        }
        std::array<pollfd, 2> fds{
            {{display->connection(), POLLIN, 0}, {posix::consoleToWaitOn(), POLLIN, 0}}};
        connectionReadable =
            ::poll(fds.data(), fds[1].fd >= 0 ? 2 : 1, ms) > 0 && fds[0].revents != 0;
        posix::consoleWaitedOn(fds[1].revents);
        return;
    }
    // With an event to fill, SDL sleeps through its own bookkeeping events;
    // asked only whether one is there, it would return at once for them.
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, ms) != 0) {
        handle(event);
    }
}

bool openWindow(int x, int y, surface::Surface picture)
{
    // Ctrl+C and SIGTERM keep their usual meaning; closing the window does
    // not end the program; the screensaver and the compositor are left alone.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (!startVideo()) {
        SDL_Quit();
        return false;
    }

    // Fixed size, said before the window is shown: a tiling compositor then
    // floats it at its size instead of stretching it into a tile.
    window = SDL_CreateWindow("Graph", x, y, picture.width, picture.height, SDL_WINDOW_HIDDEN);
    if (window == nullptr) {
        closeDown();
        return false;
    }
    SDL_SetWindowMinimumSize(window, picture.width, picture.height);
    SDL_SetWindowMaximumSize(window, picture.width, picture.height);
    SDL_ShowWindow(window);
    if (display->systemEvent != nullptr) {
        SDL_StopTextInput();
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    } else {
        // SDL leaves text input off on some systems (Wayland); without it a
        // character the layout has no key code for gives no event at all.
        SDL_StartTextInput();
    }
    showOnScreen = display->takeDrawing != nullptr ? display->takeDrawing(window, picture)
                                                   : sdl::framebuffer(window, picture);
    if (showOnScreen == nullptr) {
        closeDown();
        return false;
    }
    return true;
}

// Without a display name Xlib has no server to reach, and SDL is not
// started at all.
bool present()
{
    const char* name = std::getenv("DISPLAY");
    return name != nullptr && name[0] != '\0';
}

}  // namespace

const posix::WindowSystem sdl::window{
    .present = present,
    .open = openWindow,
    .showBoxes = showBoxes,
    .poll = pollWindow,
    .wait = wait,
};
