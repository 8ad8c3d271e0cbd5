// The SDL window's needs on X11.
//
// - A visual SDL can show: on a screen whose default visual SDL cannot
//   draw to (depth 30, 8), a TrueColor visual of 24 or 32 bits.
// - Key presses from the X events themselves: every key whose keysym is not
//   a lone modifier or lock counts, with the character XLookupString gives
//   (Ctrl+C is 3), also for keysyms that SDL has no code for (a character
//   typed through a spare keycode, launch keys). Input methods are left out
//   of it: the program takes keys, not text.
// - A lost connection to the display reported on a line of its own.

#include "platform/backend.h"
#include "platform/sdl/display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool onX11 = false;
XIOErrorHandler xlibIoError = nullptr;

// Whether SDL's X11 framebuffer can take this visual.
bool drawable(const Visual* visual, int depth)
{
    return visual->c_class == TrueColor && (depth == 15 || depth == 16 || depth == 24);
}

void chooseVisual()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    const int screen = DefaultScreen(display);
    if (!drawable(DefaultVisual(display, screen), DefaultDepth(display, screen))) {
        for (const int depth : {24, 32, 16, 15}) {
            XVisualInfo info{};
            if (XMatchVisualInfo(display, screen, depth, TrueColor, &info) != 0) {
                char id[32];
                std::snprintf(id, sizeof id, "0x%lx", info.visualid);
                SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
                break;
            }
        }
    }
    XCloseDisplay(display);
}

extern "C" int onConnectionLost(Display* display)
{
    if (kit::lineOpen()) {
        backend::writeConsole(backend::lineEnd, std::strlen(backend::lineEnd));
    }
    if (xlibIoError != nullptr) {
        return xlibIoError(display);  // says what happened and ends the process
    }
    std::exit(1);
}

bool isModifier(KeySym keysym)
{
    return IsModifierKey(keysym) || keysym == XK_Scroll_Lock;
}

}  // namespace

namespace sdl {

void prepareDriver(const char* driver)
{
    if (std::strcmp(driver, "x11") == 0) {
        // A plain shared-memory framebuffer: one backed by OpenGL costs
        // several times the CPU for a 600 by 600 picture, and makes SDL
        // create the window twice.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // No input method server may take key presses before they reach us.
        setenv("XMODIFIERS", "@im=none", 1);
        chooseVisual();
    }
}

void windowOpened(SDL_Window* /*window*/)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    onX11 = driver != nullptr && std::strcmp(driver, "x11") == 0;
    if (onX11) {
        SDL_StopTextInput();
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        xlibIoError = XSetIOErrorHandler(onConnectionLost);
    }
}

bool ownKeys()
{
    return onX11;
}

void handleSystemEvent(const SDL_SysWMmsg& message)
{
    if (message.subsystem != SDL_SYSWM_X11) {
        return;
    }
    XEvent event = message.msg.x11.event;
    if (event.type != KeyPress) {
        return;
    }
    char text[8] = {};
    KeySym keysym = NoSymbol;
    XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
    if (keysym == NoSymbol) {
        keysym = XLookupKeysym(&event.xkey, 0);
    }
    if (keysym == NoSymbol || isModifier(keysym)) {
        return;
    }
    const auto first = static_cast<unsigned char>(text[0]);
    kit::pushKey(first < 0x80 ? static_cast<char>(first) : 0);
}

}  // namespace sdl
