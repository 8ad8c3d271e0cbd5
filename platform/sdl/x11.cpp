// The SDL window's needs on X11.
//
// - A visual SDL can show: on a screen whose default visual SDL cannot
//   draw to (depth 30, 8), a TrueColor visual of 24 or 32 bits. A screen
//   without one (depth 8) gets the window drawn here: each palette colour
//   allocated in the screen's colormap (exact where colours are chosen, as
//   near as the screen has where they are fixed), the changed boxes put as
//   images. So does a display reached other than through shared memory (a
//   remote one): SDL would wait a round trip for the server after every
//   frame, here frames are sent without waiting.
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
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

XIOErrorHandler xlibIoError = nullptr;

// The window drawn here, when SDL cannot.
Display* display = nullptr;
::Window target = 0;
GC context = nullptr;
XImage* image = nullptr;
std::vector<char> imagePixels;
unsigned long pixelOf[surface::paletteSize];

// Whether SDL's X11 framebuffer can take a visual of this class and depth.
bool drawable(int visualClass, int depth)
{
    return visualClass == TrueColor && (depth == 15 || depth == 16 || depth == 24 || depth == 32);
}

// Whether SDL's framebuffer reaches the server through shared memory: a
// connection on the local socket to a server that has MIT-SHM.
bool sharedMemory(Display* connection)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int opcode = 0, event = 0, error = 0;
    return getsockname(ConnectionNumber(connection), reinterpret_cast<sockaddr*>(&address),
                       &length) == 0 &&
           address.ss_family == AF_UNIX &&
           XQueryExtension(connection, "MIT-SHM", &opcode, &event, &error) != 0;
}

// A TrueColor visual SDL's framebuffer can take: of the screen's own depth
// when it can, else 24 or 32 bits, else fewer. SDL would otherwise take a
// DirectColor one, whose colours depend on a colormap being installed.
void chooseVisual()
{
    Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr) {
        return;
    }
    const int screen = DefaultScreen(connection);
    // None of those: the screen's own visual, drawn here in its colormap.
    VisualID chosen = XVisualIDFromVisual(DefaultVisual(connection, screen));
    for (const int depth : {DefaultDepth(connection, screen), 24, 32, 16, 15}) {
        XVisualInfo info{};
        if (drawable(TrueColor, depth) &&
            XMatchVisualInfo(connection, screen, depth, TrueColor, &info) != 0) {
            chosen = info.visualid;
            break;
        }
    }
    XCloseDisplay(connection);
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", chosen);
    SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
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

bool present()
{
    return true;  // Xlib says itself whether a display is there, quietly
}

void prepare()
{
    // No input method server may take key presses before they reach us.
    setenv("XMODIFIERS", "@im=none", 1);
    chooseVisual();
}

void opened(SDL_Window* /*window*/)
{
    // A plain shared-memory framebuffer: one backed by OpenGL costs several
    // times the CPU for a 600 by 600 picture, and makes SDL create the window
    // twice. (Read when the framebuffer is made.)
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_StopTextInput();
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    xlibIoError = XSetIOErrorHandler(onConnectionLost);
}

sdl::Drawing takeDrawing(SDL_Window* window)
{
    using sdl::Drawing;
    SDL_SysWMinfo info;
    if (!sdl::handlesOf(window, SDL_SYSWM_X11, info)) {
        return Drawing::impossible;
    }
    display = info.info.x11.display;
    target = info.info.x11.window;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, target, &attributes) == 0) {
        return Drawing::impossible;
    }
    if (drawable(attributes.visual->c_class, attributes.depth) && sharedMemory(display)) {
        return Drawing::bySdl;
    }
    // On the screen's own visual, its default colormap: that one is shown
    // whether or not a window manager installs the window's.
    Colormap colormap = attributes.colormap;
    if (attributes.visual == DefaultVisualOfScreen(attributes.screen)) {
        colormap = DefaultColormapOfScreen(attributes.screen);
        XSetWindowColormap(display, target, colormap);
    }
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        const surface::Rgb c = surface::standardPalette[k];
        XColor colour{};
        colour.red = static_cast<unsigned short>(c.r * 257);
        colour.green = static_cast<unsigned short>(c.g * 257);
        colour.blue = static_cast<unsigned short>(c.b * 257);
        colour.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(display, colormap, &colour) == 0) {
            return Drawing::impossible;
        }
        pixelOf[k] = colour.pixel;
    }
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    imagePixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth),
                         ZPixmap, 0, imagePixels.data(), static_cast<unsigned>(width),
                         static_cast<unsigned>(height), 32, 0);
    context = XCreateGC(display, target, 0, nullptr);
    return image != nullptr && context != nullptr ? Drawing::byDisplay : Drawing::impossible;
}

void showBoxes(surface::Surface picture, std::span<const surface::Box> boxes)
{
    for (const surface::Box& b : boxes) {
        for (int y = b.top; y < b.bottom; ++y) {
            const std::uint8_t* row = picture.pixels + static_cast<std::size_t>(y) *
                                                           static_cast<std::size_t>(picture.width);
            for (int x = b.left; x < b.right; ++x) {
                XPutPixel(image, x, y, pixelOf[row[x] % surface::paletteSize]);
            }
        }
        XPutImage(display, target, context, image, b.left, b.top, b.left, b.top,
                  static_cast<unsigned>(b.right - b.left), static_cast<unsigned>(b.bottom - b.top));
    }
    XFlush(display);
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

bool lost(SDL_Window* /*window*/)
{
    return false;  // Xlib ends the program itself, through onConnectionLost
}

}  // namespace

const sdl::DisplaySystem sdl::x11{
    "x11", present, prepare, opened, takeDrawing, showBoxes, true, handleSystemEvent, lost,
};
