// The window service, on SDL2: Graph.Init opens the window that shows the
// drawing surface.
//
// The window is served from the program's own thread whenever it waits (in
// Lib.Delay, IO.KeyPressed and IO.RdKey): expose events repaint it from the
// surface, key presses go to the console's key queue, and a close request is
// ignored. The surface is shown once per frame, complete, when the program
// asks whether a key was pressed, so a frame being drawn never shows.

#include "platform/graph.h"
#include "platform/kit.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

SDL_Window* window = nullptr;
int connection = -1;             // the display's descriptor, to sleep on
SDL_Surface* indexed = nullptr;  // the drawing surface seen through SDL, 8-bit with the palette

// Per row, the columns to convert and send at the next show: what changed
// on the surface, or everything when the window lost its picture.
std::vector<surface::Extent> changes;
bool repaintWhole = true;

// Only real display drivers: X11 first, which honours the position asked
// for, then Wayland. Never SDL's offscreen or dummy drivers, which would
// "open" an invisible window.
bool startVideo()
{
    for (const char* driver : {"x11", "wayland"}) {
        // Without a runtime directory there is no Wayland compositor to reach,
        // and its client library would say so on standard error.
        if (std::strcmp(driver, "wayland") == 0 && SDL_getenv("XDG_RUNTIME_DIR") == nullptr) {
            continue;
        }
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            const char* current = SDL_GetCurrentVideoDriver();
            if (current != nullptr && std::strcmp(current, driver) == 0) {
                return true;
            }
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    return false;
}

void closeDown()
{
    if (indexed != nullptr) {
        SDL_FreeSurface(indexed);
        indexed = nullptr;
    }
    if (window != nullptr) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    SDL_Quit();
}

// A key press that counts: anything but a lone modifier or lock key.
bool countsAsKey(const SDL_Keysym& key)
{
    switch (key.scancode) {
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_MODE:
    case SDL_SCANCODE_CAPSLOCK:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_SCROLLLOCK:
        return false;
    default:
        return key.scancode != SDL_SCANCODE_UNKNOWN || key.sym != SDLK_UNKNOWN;
    }
}

// The character of a key press as a terminal would send it: Ctrl with a
// letter gives its control code (Ctrl+C is 3), Shift an upper-case letter;
// keys without a character give 0.
char characterOf(const SDL_Keysym& key)
{
    if (key.sym <= 0 || key.sym >= 0x80) {
        return 0;
    }
    auto character = static_cast<char>(key.sym);
    if (character >= 'a' && character <= 'z') {
        if ((key.mod & KMOD_CTRL) != 0) {
            return static_cast<char>(character - 'a' + 1);
        }
        if (((key.mod & KMOD_SHIFT) != 0) != ((key.mod & KMOD_CAPS) != 0)) {
            return static_cast<char>(character - 'a' + 'A');
        }
    }
    return character;
}

// Shows the whole picture again, for a window that lost what it showed.
void repaint()
{
    repaintWhole = true;
    kit::showFrame();
}

void handle(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
        if (countsAsKey(event.key.keysym)) {
            kit::pushKey(characterOf(event.key.keysym));
        }
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_RESTORED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            repaint();
        }
        // SDL_WINDOWEVENT_CLOSE is ignored: the window stays.
        break;
    default:
        // SDL_QUIT (a close request) and everything else: nothing to do.
        break;
    }
}

// Takes in what the display has sent and handles every event queued, without
// waiting.
void handlePending()
{
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
        handle(event);
    }
}

// The descriptor of the X display connection, or -1 when the window is not
// on X11.
int displayConnection()
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        return ConnectionNumber(info.info.x11.display);
    }
    return -1;
}

}  // namespace

namespace kit {

bool windowOpen()
{
    return window != nullptr;
}

void showFrame()
{
    if (window == nullptr) {
        return;
    }
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (target == nullptr) {
        return;
    }
    const surface::Surface s = Graph::CurrentSurface();
    if (target->format->BytesPerPixel != 4 || target->w != s.width || target->h != s.height ||
        SDL_MUSTLOCK(target)) {
        // Any other window format: SDL converts the whole picture.
        if (SDL_BlitSurface(indexed, nullptr, target, nullptr) == 0) {
            SDL_UpdateWindowSurface(window);
        }
        return;
    }

    std::uint32_t colour[surface::paletteSize];
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        colour[k] = SDL_MapRGB(target->format, surface::standardPalette[k].r,
                               surface::standardPalette[k].g, surface::standardPalette[k].b);
    }
    Graph::TakeChanges(changes);
    if (repaintWhole) {
        std::fill(changes.begin(), changes.end(), surface::Extent{0, s.width});
        repaintWhole = false;
    }
    const surface::Rgb32Target out{static_cast<std::uint32_t*>(target->pixels),
                                   static_cast<std::size_t>(target->pitch) / 4, colour};
    const auto [top, bottom] = surface::convertExtents(s, changes, out);
    if (bottom > top) {
        const SDL_Rect changed{0, top, s.width, bottom - top};
        SDL_UpdateWindowSurfaceRects(window, &changed, 1);
    }
}

void serviceWindow(std::chrono::nanoseconds wait)
{
    if (window == nullptr) {
        return;
    }
    handlePending();
    if (wait <= std::chrono::nanoseconds::zero()) {
        return;
    }
    if (connection >= 0) {
        // Sleep until the display has something for us or the time is up,
        // to the nanosecond, then take what came.
        const auto ns = wait.count();
        const timespec span{static_cast<std::time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)};
        pollfd display{connection, POLLIN, 0};
        if (ppoll(&display, 1, &span, nullptr) > 0) {
            handlePending();
        }
        return;
    }
    // No descriptor to wait on: SDL waits, in whole milliseconds.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(wait).count();
    SDL_Event event;
    if (ms > 0 && SDL_WaitEventTimeout(&event, static_cast<int>(ms)) != 0) {
        handle(event);
        handlePending();
    }
}

}  // namespace kit

namespace Graph {

bool Init(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t depth)
{
    if (window != nullptr || !OpenSurface(width, depth)) {
        return false;
    }
    // Ctrl+C and SIGTERM keep their usual meaning; closing the window does
    // not end the program; the screensaver and the compositor are left alone.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A plain shared-memory framebuffer: an OpenGL-backed one costs several
    // times the CPU for a 600 by 600 picture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!startVideo()) {
        SDL_Quit();
        return false;
    }

    const surface::Surface s = CurrentSurface();
    window = SDL_CreateWindow("Graph", static_cast<int>(x), static_cast<int>(y), s.width, s.height,
                              SDL_WINDOW_SHOWN);
    indexed = SDL_CreateRGBSurfaceWithFormatFrom(s.pixels, s.width, s.height, 8, s.width,
                                                 SDL_PIXELFORMAT_INDEX8);
    if (window == nullptr || indexed == nullptr) {
        closeDown();
        return false;
    }
    SDL_Color colours[surface::paletteSize];
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        colours[k] = {surface::standardPalette[k].r, surface::standardPalette[k].g,
                      surface::standardPalette[k].b, 255};
    }
    if (SDL_SetPaletteColors(indexed->format->palette, colours, 0, surface::paletteSize) != 0 ||
        SDL_GetWindowSurface(window) == nullptr) {
        closeDown();
        return false;
    }
    changes.assign(static_cast<std::size_t>(s.height), surface::noColumns);
    connection = displayConnection();
    ClearScreen(0);
    repaint();
    return true;
}

}  // namespace Graph
