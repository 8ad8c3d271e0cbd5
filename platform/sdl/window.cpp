// The window on SDL2, on any display SDL has a real driver for (X11 first,
// which honours the position asked for, then Wayland).
//
// The window is served from the program's own thread whenever it waits or
// asks for keys: exposure repaints it from the surface, key presses go to
// the key queue, a close request is ignored. The surface is shown once per
// frame, complete, when the program asks whether a key was pressed, so a
// frame being drawn never shows; only the boxes that changed are sent.
//
// Key presses come from the display system's own events where its file
// reads them (X11). Elsewhere they come from SDL, with text input left on, so
// that a character typed through an input method, or through a key the
// layout does not know, still arrives; such a character counts as one key
// press, and so does the input method taking a key into its composition.

#include "platform/sdl/window.h"
#include "platform/backend.h"
#include "platform/graph.h"
#include "platform/sdl/display.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

SDL_Window* window = nullptr;
// The window's framebuffer, taken once: asking SDL for it every frame costs
// a new texture each time where the framebuffer is one (Wayland).
SDL_Surface* target = nullptr;
SDL_Surface* indexed = nullptr;  // the drawing surface seen through SDL, 8-bit with the palette

// The picture as last sent, and per row the columns that may differ from it.
std::vector<std::uint8_t> shown;
std::vector<surface::Extent> changes;
std::array<surface::Box, 64> boxes;
std::array<SDL_Rect, boxes.size()> rects;

// The display system SDL runs on.
const sdl::DisplaySystem* display = nullptr;

// Unchanged pixels that do not split a box: a request costs more than a few
// pixels.
constexpr int joinGap = 16;

// The key press whose character may follow as text input, so it counts once.
bool keyJustCounted = false;

// The window lost what it showed: send the whole picture at the next show.
bool repaintWhole = true;

// SDL has no framebuffer for this window's visual: the display system's own
// file draws it.
bool drawnByDisplay = false;

bool startVideo()
{
    for (const sdl::DisplaySystem* candidate : {&sdl::x11, &sdl::wayland}) {
        if (!candidate->present()) {
            continue;
        }
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, candidate->driver, SDL_HINT_OVERRIDE);
        candidate->prepare();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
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
    target = nullptr;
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

// Lone modifiers and lock keys are no key press.
bool isModifier(SDL_Scancode scancode)
{
    switch (scancode) {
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
        return true;
    default:
        return false;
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

// The first character of UTF-8 text as a key's character: ASCII as itself,
// anything else 0.
char characterOf(const char* text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    return lead < 0x80 ? static_cast<char>(lead) : 0;
}

// Shows the whole picture again, for a window that lost what it showed.
void repaint()
{
    repaintWhole = true;
    backend::showFrame();
}

void handle(const SDL_Event& event)
{
    const bool followsKey = keyJustCounted;
    keyJustCounted = false;
    const bool sdlKeys = !display->ownKeys;
    switch (event.type) {
    case SDL_KEYDOWN:
        if (sdlKeys && event.key.keysym.scancode != SDL_SCANCODE_UNKNOWN &&
            !isModifier(event.key.keysym.scancode)) {
            kit::pushKey(characterOf(event.key.keysym));
            keyJustCounted = true;
        }
        break;
    case SDL_TEXTINPUT:
        // Text from a key already counted is that key; other text comes from
        // an input method or a key the layout has no code for.
        if (sdlKeys && !followsKey && event.text.text[0] != '\0') {
            kit::pushKey(characterOf(event.text.text));
        }
        break;
    case SDL_TEXTEDITING:
        // An input method took a key into its composition.
        if (sdlKeys && event.edit.text[0] != '\0') {
            kit::pushKey(0);
        }
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            target = nullptr;  // SDL makes a new framebuffer
        }
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_RESTORED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            repaint();
        }
        // SDL_WINDOWEVENT_CLOSE is ignored: the window stays.
        break;
    case SDL_SYSWMEVENT:
        display->handleSystemEvent(*event.syswm.msg);
        break;
    default:
        // SDL_QUIT (a close request) and everything else: nothing to do.
        break;
    }
}

// Converts the boxes of the picture into the 32-bit window surface.
void convert(surface::Surface picture, std::span<const surface::Box> changed, SDL_Surface* target)
{
    // Bits outside the colour masks set: opaque on a 32-bit visual with alpha.
    const SDL_PixelFormat* f = target->format;
    const std::uint32_t unused = ~(f->Rmask | f->Gmask | f->Bmask);
    std::uint32_t colour[surface::paletteSize];
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        colour[k] = SDL_MapRGB(f, surface::standardPalette[k].r, surface::standardPalette[k].g,
                               surface::standardPalette[k].b) |
                    unused;
    }
    // Per row, the columns of the boxes through it.
    std::fill(changes.begin(), changes.end(), surface::noColumns);
    for (const surface::Box& b : changed) {
        surface::widen(changes, b);
    }
    const surface::Rgb32Target out{static_cast<std::uint32_t*>(target->pixels),
                                   static_cast<std::size_t>(target->pitch) / 4, colour};
    surface::convertExtents(picture, changes, out);
}

}  // namespace

namespace sdl {

void waitForEvent(int ms)
{
    // With an event to fill, SDL sleeps through its own bookkeeping events;
    // asked only whether one is there, it would return at once for them.
    SDL_Event event;
    if (window != nullptr && SDL_WaitEventTimeout(&event, ms) != 0) {
        handle(event);
    }
}

}  // namespace sdl

namespace backend {

bool windowOpen()
{
    return window != nullptr;
}

void showFrame()
{
    if (window == nullptr) {
        return;
    }
    const surface::Surface s = Graph::CurrentSurface();
    Graph::TakeChanges(changes);
    if (repaintWhole) {
        std::fill(shown.begin(), shown.end(), std::uint8_t{0xff});  // no palette index
        std::fill(changes.begin(), changes.end(), surface::Extent{0, s.width});
        repaintWhole = false;
    }
    const std::size_t count = surface::changedBoxes(s, shown.data(), changes, boxes, joinGap);
    if (count == 0) {
        return;
    }
    const std::span<const surface::Box> changed(boxes.data(), count);
    if (drawnByDisplay) {
        display->showBoxes(s, changed);
        return;
    }
    if (target == nullptr && (target = SDL_GetWindowSurface(window)) == nullptr) {
        return;
    }
    for (std::size_t k = 0; k < count; ++k) {
        const surface::Box& b = boxes[k];
        rects[k] = {b.left, b.top, b.right - b.left, b.bottom - b.top};
    }
    if (target->format->BytesPerPixel != 4 || SDL_MUSTLOCK(target) || target->w < s.width ||
        target->h < s.height) {
        // Any other window format or size: SDL converts the boxes, and clips.
        for (std::size_t k = 0; k < count; ++k) {
            SDL_Rect rect = rects[k];
            SDL_BlitSurface(indexed, &rects[k], target, &rect);
        }
    } else {
        convert(s, changed, target);
    }
    if (SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(count)) != 0) {
        // The framebuffer went stale: a new one, with the whole picture.
        target = nullptr;
        repaintWhole = true;
    }
}

void pollWindow()
{
    if (window == nullptr) {
        return;
    }
    SDL_PumpEvents();
    if (display->lost(window)) {
        // Nothing more can be shown: end as Xlib ends the program on X11,
        // with the message on a line of its own.
        if (kit::lineOpen()) {
            writeConsole(lineEnd, std::strlen(lineEnd));
        }
        std::fputs("planeten: the connection to the display is lost\n", stderr);
        std::exit(1);
    }
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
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
    if (window != nullptr) {
        SDL_SetWindowMinimumSize(window, picture.width, picture.height);
        SDL_SetWindowMaximumSize(window, picture.width, picture.height);
        SDL_ShowWindow(window);
    }
    indexed = SDL_CreateRGBSurfaceWithFormatFrom(picture.pixels, picture.width, picture.height, 8,
                                                 picture.width, SDL_PIXELFORMAT_INDEX8);
    if (window == nullptr || indexed == nullptr) {
        closeDown();
        return false;
    }
    SDL_Color colours[surface::paletteSize];
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        colours[k] = {surface::standardPalette[k].r, surface::standardPalette[k].g,
                      surface::standardPalette[k].b, 255};
    }
    display->opened(window);
    const sdl::Drawing drawing = display->takeDrawing(window);
    drawnByDisplay = drawing == sdl::Drawing::byDisplay;
    if (SDL_SetPaletteColors(indexed->format->palette, colours, 0, surface::paletteSize) != 0 ||
        drawing == sdl::Drawing::impossible ||
        (drawing == sdl::Drawing::bySdl && (target = SDL_GetWindowSurface(window)) == nullptr)) {
        closeDown();
        return false;
    }
    const auto pixels =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    shown.assign(pixels, 0);
    changes.assign(static_cast<std::size_t>(picture.height), surface::noColumns);
    repaint();
    return true;
}

}  // namespace backend
