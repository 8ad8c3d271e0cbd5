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

extern "C" int onConnectionLost(Display* /*display*/)
{
    kit::displayLost();
}

bool isModifier(KeySym keysym)
{
    return IsModifierKey(keysym) || keysym == XK_Scroll_Lock;
}

void prepare()
{
    // No input method server may take key presses before they reach us.
    setenv("XMODIFIERS", "@im=none", 1);
    // A plain shared-memory framebuffer: one backed by OpenGL costs several
    // times the CPU for a 600 by 600 picture, and makes SDL create the window
    // twice. (Read when the framebuffer is made.)
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    chooseVisual();
}

bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes);

sdl::ShowBoxes takeDrawing(SDL_Window* window, surface::Surface picture)
{
    XSetIOErrorHandler(onConnectionLost);
    SDL_SysWMinfo info;
    if (!sdl::handlesOf(window, SDL_SYSWM_X11, info)) {
        return nullptr;
    }
    display = info.info.x11.display;
    target = info.info.x11.window;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, target, &attributes) == 0) {
        return nullptr;
    }
    if (drawable(attributes.visual->c_class, attributes.depth) && sharedMemory(display)) {
        return sdl::framebuffer(window, picture);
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
            return nullptr;
        }
        pixelOf[k] = colour.pixel;
    }
    imagePixels.assign(
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4, 0);
    image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth),
                         ZPixmap, 0, imagePixels.data(), static_cast<unsigned>(picture.width),
                         static_cast<unsigned>(picture.height), 32, 0);
    context = XCreateGC(display, target, 0, nullptr);
    return image != nullptr && context != nullptr ? showBoxes : nullptr;
}

// Each box put as an image of the screen's own pixel values.
bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes)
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
    return true;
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
    if (keysym == NoSymbol) {
        return;
    }
    // The Latin-1 text XLookupString gives, as its code point.
    const auto first = static_cast<unsigned char>(text[0]);
    kit::keyPressed({.character = first, .modifierOnly = isModifier(keysym)});
}

}  // namespace

// Xlib says itself when the display is gone (onConnectionLost).
const sdl::DisplaySystem sdl::x11{
    .driver = "x11",
    .prepare = prepare,
    .takeDrawing = takeDrawing,
    .systemEvent = handleSystemEvent,
};
