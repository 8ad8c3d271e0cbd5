// The SDL window's needs on X11.
//
// - The screen the display's name names: SDL would put the window on the
//   first screen its XRandR outputs list, with a visual of another.
// - A visual SDL can show: on a screen whose default visual SDL cannot
//   draw to (depth 30, 8), a TrueColor visual of 24 or 32 bits, where the
//   screen shows it in true colours. A screen without one (depth 8) gets the
//   window drawn here: each palette colour allocated in a colormap (exact
//   where colours are chosen, as near as the screen has where they are
//   fixed), the changed boxes put as images. The screen's own colormap when
//   it has room, else one of the window's own. A default visual whose
//   colours are only right in a colormap set up for it (DirectColor) gives
//   way to another of the screen's depth. So does a display reached other
//   than through shared memory (a remote one): SDL would wait a round trip
//   for the server after every frame, here frames are sent without waiting.
// - On a local display with a TrueColor visual of 24 or 32 bits, the
//   window drawn here too, from an image in memory shared with the server:
//   only the pixels that changed written into it, the boxes put from it,
//   and no round trip (SDL's framebuffer waits for one every frame). Where
//   the image cannot be had (15 or 16 bits), SDL's framebuffer.
// - Key presses from the X events themselves, as they come from the server,
//   before an input method can take them (a dead key, Compose): every key
//   whose keysym is not a lone modifier or lock counts, with the character
//   XLookupString gives (Ctrl+C is 3), also for keysyms that SDL has no code
//   for (a character typed through a spare keycode, launch keys).
// - The fixed size kept: the hints say it, and a window made another size
//   anyway (with no window manager, or one that maximises it) puts itself
//   back.
// - A lost connection to the display, or the window destroyed by another
//   client, reported on a line of its own; a display that cannot be used
//   (one that wants a key the program does not have) passed over without
//   Xlib saying so on standard error.

#include "platform/backend.h"
#include "platform/posix/keysyms.h"
#include "platform/sdl/display.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// After the standard headers: Xlib's own (Xlibint.h) define min and max.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>

namespace {

// The window, and its drawing here when SDL cannot draw it.
Display* display = nullptr;
::Window target = 0;
int width = 0, height = 0;
GC context = nullptr;
XImage* image = nullptr;
std::vector<char> imagePixels;
unsigned long pixelOf[surface::paletteSize];
// Drawing in shared memory: the image the server reads the window's
// pixels from, and the palette in its pixel format.
XShmSegmentInfo segment{};
bool segmentNew = false;
std::uint32_t shmPixelOf[surface::paletteSize];
int attachFailed = 0;

// Requests to put the size back that the window manager has turned down in
// a row: past a few, it is left the size it insists on.
int sizeRefused = 0;
constexpr int sizeRequests = 3;

// The bytes of a PutImage request besides its pixels.
constexpr int putImageHeader = 24;

// How Xlib makes key press events of the server's, before this file looks.
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
WireToEvent keyPressFromWire = nullptr;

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

// The visual for the window on the display's default screen: a TrueColor
// one SDL's framebuffer can take, of the screen's own depth when it can,
// else 24 or 32 bits, else fewer; one of another depth only where the
// screen shows it in true colours (SDL would otherwise take a DirectColor
// one, whose colours depend on a colormap being installed). None of those:
// a visual of the screen's own, drawn here in a colormap.
VisualID chooseVisual(Display* connection)
{
    const int screen = DefaultScreen(connection);
    const int ownDepth = DefaultDepth(connection, screen);
    Visual* own = DefaultVisual(connection, screen);
    XVisualInfo info{};
    for (const int depth : {ownDepth, 24, 32, 16, 15}) {
        if (drawable(TrueColor, depth) && (depth == ownDepth || own->c_class == TrueColor) &&
            XMatchVisualInfo(connection, screen, depth, TrueColor, &info) != 0) {
            return info.visualid;
        }
    }
    if (own->c_class != DirectColor) {
        return XVisualIDFromVisual(own);
    }
    for (const int visualClass : {PseudoColor, TrueColor, StaticColor}) {
        if (XMatchVisualInfo(connection, screen, ownDepth, visualClass, &info) != 0) {
            return info.visualid;
        }
    }
    return XVisualIDFromVisual(own);
}

// The connection that finds out whether the display is there and how the
// window should be made, kept open until SDL has opened its own: a server
// may turn away a connection that a client opens just after closing
// another (Xvfb does, a few times in a hundred), and SDL would then start
// on a visual of its own choosing (one the window cannot be drawn on) or
// not at all.
Display* first = nullptr;

// Where a connection lost while it is being opened goes back to.
std::jmp_buf openingLost;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Xlib ends the process when a connection breaks, unless the handler does
// not return: the connection being opened was never the program's, so the
// opening just fails. Nothing of the program's is on the stack between the
// opening and here (the X libraries are C), and no thread holds a lock of
// theirs yet.
extern "C" int onOpeningLost(Display* /*display*/)
{
    std::longjmp(openingLost, 1);  // NOLINT(cert-err52-cpp)
}

// Whether a connection to the display can be made. Asked with standard
// error on /dev/null: the X libraries write a server's refusal there
// themselves, which is no news for a program that goes on to another
// display system. A server that greets the program and then hangs up is
// no display either.
bool present()
{
    const int kept = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        dup2(quiet, STDERR_FILENO);
        close(quiet);
    }
    const XIOErrorHandler previous = XSetIOErrorHandler(onOpeningLost);
    // Set before the jump can come, read after it: kept in memory.
    Display* volatile opened = nullptr;
    if (setjmp(openingLost) == 0) {  // NOLINT(cert-err52-cpp)
        opened = XOpenDisplay(nullptr);
    }
    XSetIOErrorHandler(previous);
    first = opened;
    if (kept >= 0) {
        dup2(kept, STDERR_FILENO);
        close(kept);
    }
    return first != nullptr;
}

extern "C" int onConnectionLost(Display* /*display*/)
{
    kit::displayLost();
}

// The protocol errors' handler before ours (SDL's, or Xlib's own).
XErrorHandler earlierErrors = nullptr;

// A request on the window after another client destroyed it (the program's
// or SDL's, whichever comes first) is the window gone. A window of another
// client's (the frame a window manager put around ours, which goes with
// it) may be gone by the time a request names it: no fault, the next
// request on ours tells. Any other error is the earlier handler's.
extern "C" int onProtocolError(Display* connection, XErrorEvent* error)
{
    const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (gone && target != 0 && error->resourceid == target) {
        kit::windowGone();
    }
    const bool others =
        (error->resourceid & ~connection->resource_mask) != connection->resource_base;
    if (error->error_code == BadWindow && others) {
        return 0;
    }
    return earlierErrors != nullptr ? earlierErrors(connection, error) : 0;
}

void prepare()
{
    // From SDL's own connection on, a broken connection is a lost display,
    // however far SDL has come with it.
    XSetIOErrorHandler(onConnectionLost);
    // No input method server may take key presses before they reach us.
    setenv("XMODIFIERS", "@im=none", 1);
    // A plain shared-memory framebuffer: one backed by OpenGL costs several
    // times the CPU for a 600 by 600 picture, and makes SDL create the window
    // twice. (Read when the framebuffer is made.)
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    Display* connection = first;
    if (connection == nullptr) {
        return;
    }
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", chooseVisual(connection));
    SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
    // Without XRandR SDL has one display, the default screen; with it, the
    // window goes on the first screen's outputs whatever the name says.
    if (DefaultScreen(connection) != 0) {
        SDL_SetHint(SDL_HINT_VIDEO_X11_XRANDR, "0");
    }
}

// SDL has its own connection now, or none to come.
void started()
{
    if (first != nullptr) {
        XCloseDisplay(first);
        first = nullptr;
    }
}

// Hands a key press to SDL's queue as it came from the server, before an
// input method can take it into a composition. Its version is left empty,
// which tells it from SDL's own copy of the same event.
void handOver(const XEvent& event)
{
    if (event.type != KeyPress || event.xkey.window != target) {
        return;
    }
    SDL_SysWMmsg message{};
    message.subsystem = SDL_SYSWM_X11;
    message.msg.x11.event = event;
    SDL_Event wrapped{};
    wrapped.type = SDL_SYSWMEVENT;
    wrapped.syswm.msg = &message;
    SDL_PushEvent(&wrapped);
}

extern "C" Bool keyPressArrived(Display* connection, XEvent* event, xEvent* wire)
{
    const Bool made = keyPressFromWire(connection, event, wire);
    if (made != 0) {
        handOver(*event);
    }
    return made;
}

extern "C" Bool handOverQueued(Display* /*connection*/, XEvent* event, XPointer /*unused*/)
{
    handOver(*event);
    return False;
}

// From now on every key press is handed over as it arrives; those already
// read are handed over first, all before Xlib reads another.
void watchKeyPresses()
{
    XEvent unused;
    XCheckIfEvent(display, &unused, handOverQueued, nullptr);
    keyPressFromWire = XESetWireToEvent(display, KeyPress, keyPressArrived);
}

// Allocates the palette's colours in `colormap`; false, with none kept, when
// it has no room for them.
bool allocatePalette(Colormap colormap)
{
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        const surface::Rgb c = surface::standardPalette[k];
        XColor colour{};
        colour.red = static_cast<unsigned short>(c.r * 257);
        colour.green = static_cast<unsigned short>(c.g * 257);
        colour.blue = static_cast<unsigned short>(c.b * 257);
        colour.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(display, colormap, &colour) == 0) {
            // Freeing, even none, is an error in a colormap made with every
            // cell writable (SDL's, for a DirectColor visual).
            if (k > 0) {
                XFreeColors(display, colormap, pixelOf, static_cast<int>(k), 0);
            }
            return false;
        }
        pixelOf[k] = colour.pixel;
    }
    return true;
}

// Whether a window manager runs on the window's screen (it installs the
// colormap of the window that has the focus).
bool managed(Screen* screen)
{
    char name[32];
    std::snprintf(name, sizeof name, "WM_S%d", XScreenNumberOfScreen(screen));
    return XGetSelectionOwner(display, XInternAtom(display, name, False)) != None;
}

bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes,
               std::span<const surface::Box> differing);

extern "C" int onAttachError(Display* /*display*/, XErrorEvent* /*error*/)
{
    ++attachFailed;
    return 0;
}

// The palette colour `c` (0 to 255) in the bits of `mask`.
std::uint32_t inMask(unsigned c, unsigned long mask)
{
    const auto bits = static_cast<unsigned>(std::popcount(mask));
    const auto shift = static_cast<unsigned>(std::countr_zero(mask));
    const unsigned long most = (1UL << bits) - 1;
    return static_cast<std::uint32_t>(((c * most + 127) / 255) << shift);
}

// Each box put from the shared image, only what changed written into it.
// The server is not waited for: it reads the image when it takes the
// request, and a pixel written before it does is one that changed again
// and is put again with the next frame, so the screen always ends up with
// every frame's pixels.
bool showShared(surface::Surface picture, std::span<const surface::Box> boxes,
                std::span<const surface::Box> differing)
{
    const surface::Box all{0, 0, picture.width, picture.height};
    surface::convertBoxes(picture, segmentNew ? std::span<const surface::Box>(&all, 1) : differing,
                          {reinterpret_cast<std::uint32_t*>(image->data),
                           static_cast<std::size_t>(image->bytes_per_line) / 4, shmPixelOf});
    segmentNew = false;
    for (const surface::Box& b : boxes) {
        XShmPutImage(display, target, context, image, b.left, b.top, b.left, b.top,
                     static_cast<unsigned>(b.right - b.left),
                     static_cast<unsigned>(b.bottom - b.top), False);
    }
    return true;
}

// A 32-bit image in memory shared with the server, for a TrueColor visual
// of 24 or 32 bits on a local display; false (nothing kept) where there is
// none.
bool takeSharedImage(const XWindowAttributes& attributes, surface::Surface picture)
{
    const Visual* visual = attributes.visual;
    if (visual->c_class != TrueColor || (attributes.depth != 24 && attributes.depth != 32)) {
        return false;
    }
    XImage* shared = XShmCreateImage(
        display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
        &segment, static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height));
    const int nativeOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    if (shared == nullptr || shared->bits_per_pixel != 32 || shared->byte_order != nativeOrder) {
        if (shared != nullptr) {
            XDestroyImage(shared);
        }
        return false;
    }
    const auto bytes =
        static_cast<std::size_t>(shared->bytes_per_line) * static_cast<std::size_t>(shared->height);
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(shared);
        return false;
    }
    segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    // shmat fails with (void*)-1.
    const bool mapped = reinterpret_cast<std::intptr_t>(segment.shmaddr) != -1;
    segment.readOnly = False;
    attachFailed = 0;
    bool attached = false;
    if (mapped) {
        // A server that cannot reach the segment says so with an error,
        // which would otherwise end the program.
        XSync(display, False);
        const auto previous = XSetErrorHandler(onAttachError);
        attached = XShmAttach(display, &segment) != 0;
        XSync(display, False);
        XSetErrorHandler(previous);
        attached = attached && attachFailed == 0;
    }
    // Gone once both sides let go of it, however the program ends.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!attached) {
        if (mapped) {
            shmdt(segment.shmaddr);
        }
        shared->data = nullptr;
        XDestroyImage(shared);
        return false;
    }
    shared->data = segment.shmaddr;
    image = shared;
    segmentNew = true;
    // Bits outside the colour masks set: opaque on a visual with alpha.
    const unsigned long unused = ~(visual->red_mask | visual->green_mask | visual->blue_mask);
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        const surface::Rgb c = surface::standardPalette[k];
        shmPixelOf[k] = inMask(c.r, visual->red_mask) | inMask(c.g, visual->green_mask) |
                        inMask(c.b, visual->blue_mask) | static_cast<std::uint32_t>(unused);
    }
    context = XCreateGC(display, target, 0, nullptr);
    return context != nullptr;
}

sdl::ShowBoxes takeDrawing(SDL_Window* window, surface::Surface picture)
{
    // Again: SDL may have put its own in place while it started.
    XSetIOErrorHandler(onConnectionLost);
    SDL_SysWMinfo info;
    if (!sdl::handlesOf(window, SDL_SYSWM_X11, info)) {
        return nullptr;
    }
    display = info.info.x11.display;
    target = info.info.x11.window;
    if (earlierErrors == nullptr) {
        earlierErrors = XSetErrorHandler(onProtocolError);
    }
    width = picture.width;
    height = picture.height;
    watchKeyPresses();
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, target, &attributes) == 0) {
        return nullptr;
    }
    if (drawable(attributes.visual->c_class, attributes.depth) && sharedMemory(display)) {
        if (takeSharedImage(attributes, picture)) {
            return showShared;
        }
        return sdl::framebuffer(window, picture);
    }
    // On the screen's own visual, its default colormap: that one is shown
    // whether or not a window manager installs the window's.
    Colormap colormap = attributes.colormap;
    if (attributes.visual == DefaultVisualOfScreen(attributes.screen)) {
        colormap = DefaultColormapOfScreen(attributes.screen);
        XSetWindowColormap(display, target, colormap);
    }
    if (!allocatePalette(colormap)) {
        // Others hold the shared colormap's free cells: a colormap of the
        // window's own.
        colormap = XCreateColormap(display, target, attributes.visual, AllocNone);
        XSetWindowColormap(display, target, colormap);
        if (!allocatePalette(colormap)) {
            return nullptr;
        }
    }
    // A colormap other than the screen's is installed by the window manager
    // while the window has the focus; with none, by the window itself.
    if (colormap != DefaultColormapOfScreen(attributes.screen) && !managed(attributes.screen)) {
        XInstallColormap(display, colormap);
    }
    imagePixels.assign(
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4, 0);
    image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth),
                         ZPixmap, 0, imagePixels.data(), static_cast<unsigned>(picture.width),
                         static_cast<unsigned>(picture.height), 32, 0);
    context = XCreateGC(display, target, 0, nullptr);
    if (image == nullptr || context == nullptr) {
        return nullptr;
    }
    // Every image goes through the socket with a request's header: runs of
    // changed pixels cost less than boxes that are mostly unchanged.
    kit::boxCost(putImageHeader * 8 / (image->bits_per_pixel > 0 ? image->bits_per_pixel : 8));
    return showBoxes;
}

// Each box put as an image of the screen's own pixel values.
bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes,
               std::span<const surface::Box> /*differing*/)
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

// A key press as it came from the server (handOver), counted whatever an
// input method then makes of it.
void countKeyPress(XKeyEvent key)
{
    char text[8] = {};
    KeySym keysym = NoSymbol;
    XLookupString(&key, text, sizeof text, &keysym, nullptr);
    if (keysym == NoSymbol) {
        keysym = XLookupKeysym(&key, 0);
    }
    // The Latin-1 text XLookupString gives, as its code point; a key the
    // layout gives no keysym at all is a key without a character.
    const auto first = static_cast<unsigned char>(text[0]);
    kit::keyPressed(
        {.character = first, .kind = posix::keyKind(static_cast<std::uint32_t>(keysym))});
}

// The window made another size than its own is asked back to it, unless the
// window manager has turned that down too often in a row.
void keepSize(const XConfigureEvent& configure)
{
    if (configure.width == width && configure.height == height) {
        sizeRefused = 0;
    } else if (sizeRefused < sizeRequests) {
        ++sizeRefused;
        XResizeWindow(display, target, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(display);
    }
}

// A window manager that maximises the window anyway, or makes it full
// screen, is asked to take that back, so that it lets the window have its
// own size (and its frame) again.
void refuseMaximisedOrFullScreen()
{
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom vertical = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    const Atom horizontal = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool maximised = false, full = false;
    if (XGetWindowProperty(display, target, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long k = 0; k < count; ++k) {
            maximised = maximised || atoms[k] == vertical || atoms[k] == horizontal;
            full = full || atoms[k] == fullScreen;
        }
        XFree(data);
    }
    XWindowAttributes attributes;
    if ((!maximised && !full) || XGetWindowAttributes(display, target, &attributes) == 0) {
        return;
    }
    // One request takes back at most two states.
    auto remove = [&](Atom first, Atom second) {
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = target;
        request.xclient.message_type = state;
        request.xclient.format = 32;
        request.xclient.data.l[0] = 0;  // remove
        request.xclient.data.l[1] = static_cast<long>(first);
        request.xclient.data.l[2] = static_cast<long>(second);
        request.xclient.data.l[3] = 1;  // from an application
        XSendEvent(display, RootWindowOfScreen(attributes.screen), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &request);
    };
    if (maximised) {
        remove(vertical, horizontal);
    }
    if (full) {
        remove(fullScreen, None);
    }
    XFlush(display);
}

void handleSystemEvent(const SDL_SysWMmsg& message)
{
    if (message.subsystem != SDL_SYSWM_X11 || target == 0) {
        return;
    }
    const XEvent& event = message.msg.x11.event;
    if (event.type == KeyPress) {
        // SDL's copies come after its input method; only the ones handed
        // over as they arrived count.
        if (message.version.major == 0) {
            countKeyPress(event.xkey);
        }
    } else if (event.type == ConfigureNotify && event.xconfigure.window == target) {
        keepSize(event.xconfigure);
    } else if (event.type == PropertyNotify && event.xproperty.window == target &&
               event.xproperty.atom == XInternAtom(display, "_NET_WM_STATE", False)) {
        refuseMaximisedOrFullScreen();
    }
}

// Every request sent, the connection to wait on. Flushing also reads the
// connection, so it is done only with requests still to send.
int connection()
{
    if (display->bufptr != display->buffer) {
        XFlush(display);
    }
    return ConnectionNumber(display);
}

bool eventsRead()
{
    return XEventsQueued(display, QueuedAlready) > 0;
}

}  // namespace

// Xlib says itself when the display is gone (onConnectionLost).
const sdl::DisplaySystem sdl::x11{
    .driver = "x11",
    .present = present,
    .prepare = prepare,
    .started = started,
    .takeDrawing = takeDrawing,
    .systemEvent = handleSystemEvent,
    .connection = connection,
    .eventsRead = eventsRead,
};
