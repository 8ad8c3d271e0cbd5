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

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

SDL_Window* window = nullptr;
SDL_Surface* indexed = nullptr;  // the drawing surface seen through SDL, 8-bit with the palette

// What the window shows, as palette indices, so that showing a frame converts
// and sends only the rows that changed since the last one.
std::vector<std::uint8_t> shown;
bool shownWhole = false;  // false: the next show converts every row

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
    shownWhole = false;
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
    Graph::Rows rows = Graph::TakeChangedRows();
    if (!shownWhole) {
        rows = {0, s.height};
    }
    const surface::Rgb32Target out{static_cast<std::uint32_t*>(target->pixels),
                                   static_cast<std::size_t>(target->pitch) / 4, colour};
    const auto [top, bottom] =
        surface::convertChanges(s, shown.data(), rows.top, rows.bottom, !shownWhole, out);
    shownWhole = true;
    if (bottom > top) {
        const SDL_Rect changed{0, top, s.width, bottom - top};
        SDL_UpdateWindowSurfaceRects(window, &changed, 1);
    }
}

void serviceWindow(int timeoutMs)
{
    if (window == nullptr) {
        return;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, timeoutMs) == 0) {
        return;
    }
    handle(event);
    while (SDL_PollEvent(&event) != 0) {
        handle(event);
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
    shown.assign(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height), 0);
    ClearScreen(0);
    repaint();
    return true;
}

}  // namespace Graph
