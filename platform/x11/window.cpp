// The window on X11, as a client of the program's own on Xlib. One record of
// posix/window.h.
//
// - The display is the one DISPLAY names, on the screen its name names. One
//   connection serves the whole run: it is opened quietly to find out
//   whether a display is there (a server's refusal is no news for a program
//   that goes on to another window system), and kept, since a server may
//   turn away a connection opened just after another was closed. A
//   connection that breaks before the window is up means there is no
//   window; after, that the display is lost (kit::displayLost).
// - The window: titled "Graph", its outer corner at the place asked for,
//   fixed in size (the hints say so; made another size anyway, by a window
//   manager that ignores them, it puts itself back; maximised or full
//   screen, it asks for that to be taken back). A close request is taken
//   and ignored. Its class, process, machine and icon (platform/icon.h, at
//   16, 32 and 48 pixels) are named for the desktop. Both parts of its
//   class are "planeten", the name of its desktop file and the Wayland
//   window's app id, so that a desktop matches the window to its launcher.
// - Its background is palette colour 0, so that whatever the server uncovers
//   is black at once; the Expose events then name the rectangles the kit
//   sends again (kit::windowExposed). To a screen that is sent pixels
//   through the socket, an uncovered rectangle is first filled with black
//   in a request of its own, so that it surely is, and only what is not
//   black follows.
// - Its visual: the screen's own when its colours are right without a
//   colormap set up for it (not DirectColor), else a TrueColor or PseudoColor
//   one of the screen. TrueColor pixels come from the visual's masks, other
//   visuals' from colours allocated in a colormap: the screen's when it has
//   room, else one of the window's own (installed by the window manager
//   while the window has the focus, by the window itself where none runs).
// - Pixels are converted here, at 8, 16 or 32 bits a pixel (any other
//   format through Xlib, one pixel at a time), into an image the boxes are
//   put from: in memory shared with the server on a local display that has
//   MIT-SHM, else in the requests, where each box pays a request's header
//   (kit::boxCost) and only pixels that differ from what is shown go.
// - Nothing waits on the server once the window is up. A frame is sent
//   only when the last one's requests have all left the connection (the
//   library's buffer and the system's send queue); else it goes with the
//   next, so the screen is never more than a frame behind however slow the
//   link.
// - Key presses come from the key events themselves, each with its keysym's
//   kind (posix/keysyms.h) and the Latin-1 character
//   XLookupString gives (Ctrl+C is 3). No input method is opened, so none
//   can take a key into a composition (a dead key, Compose), and starting
//   costs no parsing of compose tables.
// - A window another client destroys ends the run in words of its own; an
//   error on another client's window that has gone (a window manager's
//   frame) is no fault.
// - The wait is one poll of the connection and the console, with every
//   request sent; the connection is read only when it has something.

#include "platform/posix/window.h"
#include "platform/backend.h"
#include "platform/icon.h"
#include "platform/posix/keysyms.h"

#include <array>
#include <bit>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// After the standard headers: Xlib's own (Xlibint.h) define min and max.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

Display* display = nullptr;
::Window target = 0;
int width = 0, height = 0;
GC context = nullptr;

// The image the boxes are put from, in the visual's pixel format; its
// pixels live in `imagePixels` or in the shared segment.
XImage* image = nullptr;
std::vector<char> imagePixels;
XShmSegmentInfo segment{};
bool shared = false;
// The palette as the visual's pixel values, and the same at the image's
// width.
std::array<unsigned long, surface::paletteSize> pixelOf{};
std::array<std::uint32_t, surface::paletteSize> pixel32{};
std::array<std::uint16_t, surface::paletteSize> pixel16{};
std::array<std::uint8_t, surface::paletteSize> pixel8{};

// The window is on the screen: mapped and exposed since. Until then what
// is put in it is lost, so nothing is.
bool viewable = false;

// Whether the connection had something to read when last waited on (at
// first, not known).
bool connectionReadable = true;

// Requests to put the size back that the window manager has turned down in
// a row: past a few, it is left the size it insists on.
int sizeRefused = 0;
constexpr int sizeRequests = 3;

// The bytes of a PutImage request besides its pixels.
constexpr int putImageHeader = 24;

struct Atoms {
    Atom protocols, deleteWindow, ping, state, maximisedVertically, maximisedHorizontally,
        fullScreen;
};
Atoms atoms{};

// ---- opening

// Where a connection lost while the window is being opened goes back to.
std::jmp_buf openingLost;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Xlib ends the process when a connection breaks, unless the handler does
// not return: while opening, the opening just fails. Nothing of the
// program's is on the stack between the opening and here (the X libraries
// are C), and no thread holds a lock of theirs.
extern "C" int onOpeningLost(Display* /*display*/)
{
    std::longjmp(openingLost, 1);  // NOLINT(cert-err52-cpp)
}

extern "C" int onConnectionLost(Display* /*display*/)
{
    kit::displayLost();
}

// Whether a display can be reached: its connection, opened with standard
// error on /dev/null (the X libraries write a server's refusal there
// themselves), kept for the window. A server that greets the program and
// then hangs up is no display either.
bool present()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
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
    display = opened;
    if (kept >= 0) {
        dup2(kept, STDERR_FILENO);
        close(kept);
    }
    return display != nullptr;
}

// The palette colour `c` (0 to 255) in the bits of `mask`.
unsigned long inMask(unsigned c, unsigned long mask)
{
    const auto bits = static_cast<unsigned>(std::popcount(mask));
    const auto shift = static_cast<unsigned>(std::countr_zero(mask));
    const unsigned long most = (1UL << bits) - 1;
    return ((c * most + 127) / 255) << shift;
}

// The visual for the window: the screen's own, unless its colours are only
// right in a colormap set up for it (DirectColor); then another of the
// screen's depth (a window of another depth would be shown converted),
// the one that shows the palette most nearly: TrueColor where it has 8 bits
// a channel, colours allocated in a colormap, TrueColor of fewer bits.
XVisualInfo chooseVisual(int screen)
{
    XVisualInfo info{};
    Visual* own = DefaultVisual(display, screen);
    const int ownDepth = DefaultDepth(display, screen);
    if (own->c_class == DirectColor) {
        const int wide = ownDepth >= 24 ? TrueColor : PseudoColor;
        for (const int visualClass : {wide, PseudoColor, TrueColor, StaticColor}) {
            if (XMatchVisualInfo(display, screen, ownDepth, visualClass, &info) != 0) {
                return info;
            }
        }
    }
    info.visual = own;
    info.visualid = XVisualIDFromVisual(own);
    info.screen = screen;
    info.depth = ownDepth;
    info.c_class = own->c_class;
    info.red_mask = own->red_mask;
    info.green_mask = own->green_mask;
    info.blue_mask = own->blue_mask;
    return info;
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
            if (k > 0) {
                XFreeColors(display, colormap, pixelOf.data(), static_cast<int>(k), 0);
            }
            return false;
        }
        pixelOf[k] = colour.pixel;
    }
    return true;
}

// Whether a window manager runs on the screen (it installs the colormap of
// the window that has the focus).
bool managed(int screen)
{
    const std::string name = "WM_S" + std::to_string(screen);
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

// The palette's pixel values on `visual`, and the colormap to make the
// window with (None: no colormap could take the palette).
Colormap paletteColormap(const XVisualInfo& visual)
{
    Visual* own = DefaultVisual(display, visual.screen);
    const Colormap screenColormap = DefaultColormap(display, visual.screen);
    if (visual.c_class == TrueColor) {
        // Bits outside the colour masks set: opaque on a visual with alpha.
        const unsigned long unused = ~(visual.red_mask | visual.green_mask | visual.blue_mask);
        const unsigned long all = visual.depth >= 32 ? ~0UL : (1UL << visual.depth) - 1;
        for (unsigned k = 0; k < surface::paletteSize; ++k) {
            const surface::Rgb c = surface::standardPalette[k];
            pixelOf[k] = (inMask(c.r, visual.red_mask) | inMask(c.g, visual.green_mask) |
                          inMask(c.b, visual.blue_mask) | unused) &
                         all;
        }
        return visual.visual == own ? screenColormap
                                    : XCreateColormap(display, RootWindow(display, visual.screen),
                                                      visual.visual, AllocNone);
    }
    // The screen's own colormap where the window has its visual and the
    // colormap has room: it is shown whether or not a window manager
    // installs the window's.
    if (visual.visual == own && allocatePalette(screenColormap)) {
        return screenColormap;
    }
    const Colormap colormap =
        XCreateColormap(display, RootWindow(display, visual.screen), visual.visual, AllocNone);
    if (!allocatePalette(colormap)) {
        XFreeColormap(display, colormap);
        return None;
    }
    return colormap;
}

// The same, with a colormap other than the screen's installed where no
// window manager installs it.
Colormap takePalette(const XVisualInfo& visual)
{
    const Colormap colormap = paletteColormap(visual);
    if (colormap != None && colormap != DefaultColormap(display, visual.screen) &&
        !managed(visual.screen)) {
        XInstallColormap(display, colormap);
    }
    return colormap;
}

// The program's icon, as _NET_WM_ICON holds it: for 16, 32 and 48 pixels,
// the size and then the pixels as ARGB.
std::vector<long> iconPictures()
{
    std::vector<long> data;
    for (const int n : {16, 32, 48}) {
        data.push_back(n);
        data.push_back(n);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                data.push_back(static_cast<long>(icon::pixel(n, x, y)));
            }
        }
    }
    return data;
}

// Names the window for the window manager and the desktop: its title, its
// fixed size and place, its class, process and icon; a close request is
// asked for, so that it comes as a message to ignore rather than as the
// connection cut.
void describeWindow(int x, int y)
{
    XSizeHints size{};
    size.flags = PPosition | USPosition | PMinSize | PMaxSize | PWinGravity;
    size.x = x;
    size.y = y;
    size.min_width = size.max_width = width;
    size.min_height = size.max_height = height;
    size.win_gravity = NorthWestGravity;
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    char name[] = "planeten";
    XClassHint classHint{name, name};
    char title[] = "Graph";
    XTextProperty titleProperty{};
    char* titles[] = {title};
    XStringListToTextProperty(titles, 1, &titleProperty);
    XSetWMProperties(display, target, &titleProperty, &titleProperty, nullptr, 0, &size, &hints,
                     &classHint);
    XFree(titleProperty.value);

    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (const char* property : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"}) {
        XChangeProperty(display, target, XInternAtom(display, property, False), utf8, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                        static_cast<int>(std::strlen(title)));
    }
    const long pid = getpid();
    XChangeProperty(display, target, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    const Atom normal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
    XChangeProperty(display, target, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&normal), 1);
    const std::vector<long> picture = iconPictures();
    XChangeProperty(display, target, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(picture.data()),
                    static_cast<int>(picture.size()));
    std::array<Atom, 2> protocols{atoms.deleteWindow, atoms.ping};
    XSetWMProtocols(display, target, protocols.data(), static_cast<int>(protocols.size()));
}

// Whether the connection reaches the server through shared memory: on the
// local socket, to a server that has MIT-SHM.
bool sharedMemory()
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) ==
               0 &&
           address.ss_family == AF_UNIX && XShmQueryExtension(display) != 0;
}

int attachFailed = 0;

extern "C" int onAttachError(Display* /*display*/, XErrorEvent* /*error*/)
{
    ++attachFailed;
    return 0;
}

// Whether the image's pixels can be written here, a whole pixel at once:
// 8, 16 or 32 bits in the program's byte order.
bool writable(const XImage* candidate)
{
    const int order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    const int bits = candidate->bits_per_pixel;
    return (bits == 8 || bits == 16 || bits == 32) && (bits == 8 || candidate->byte_order == order);
}

// An image in memory shared with the server; false (nothing kept) where
// there is none.
bool takeSharedImage(const XVisualInfo& visual)
{
    XImage* candidate = XShmCreateImage(display, visual.visual, static_cast<unsigned>(visual.depth),
                                        ZPixmap, nullptr, &segment, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height));
    if (candidate == nullptr || !writable(candidate)) {
        if (candidate != nullptr) {
            XDestroyImage(candidate);
        }
        return false;
    }
    const auto bytes = static_cast<std::size_t>(candidate->bytes_per_line) *
                       static_cast<std::size_t>(candidate->height);
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment.shmid < 0) {
        XDestroyImage(candidate);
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
        const XErrorHandler previous = XSetErrorHandler(onAttachError);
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
        XDestroyImage(candidate);
        return false;
    }
    candidate->data = segment.shmaddr;
    image = candidate;
    shared = true;
    return true;
}

// An image in the program's memory, in the program's byte order where the
// pixels are written here (Xlib turns them into the server's).
bool takeImage(const XVisualInfo& visual)
{
    image =
        XCreateImage(display, visual.visual, static_cast<unsigned>(visual.depth), ZPixmap, 0,
                     nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (image == nullptr) {
        return false;
    }
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    imagePixels.assign(
        static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height), 0);
    image->data = imagePixels.data();
    return true;
}

void convert(surface::Surface picture, std::span<const surface::Box> boxes);

// The palette at the image's width, and the picture as it is (cleared, as
// the window's background shows) in the image.
void fillImage(const surface::Surface& picture)
{
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        pixel32[k] = static_cast<std::uint32_t>(pixelOf[k]);
        pixel16[k] = static_cast<std::uint16_t>(pixelOf[k]);
        pixel8[k] = static_cast<std::uint8_t>(pixelOf[k]);
    }
    const surface::Box all{0, 0, width, height};
    convert(picture, {&all, 1});
}

// A request on the window after another client destroyed it is the window
// gone. A window of another client's (the frame a window manager put around
// ours, which goes with it) may be gone by the time a request names it: no
// fault, the next request on ours tells. Any other error is Xlib's to report.
XErrorHandler earlierErrors = nullptr;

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

void handle(XEvent& event);

// Waits, for a while at most, until the window manager has put the window
// on the screen and it is first exposed: a run that ends at its first frame
// (a key typed ahead) still shows that frame. Keys that come meanwhile
// count.
void awaitShown()
{
    constexpr auto limit = std::chrono::seconds(2);
    const auto end = std::chrono::steady_clock::now() + limit;
    XFlush(display);
    while (!viewable) {
        while (!viewable && XEventsQueued(display, QueuedAlready) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (viewable || left <= 0) {
            return;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left)) > 0) {
            XEventsQueued(display, QueuedAfterReading);
        }
    }
}

bool openOnDisplay(int x, int y, surface::Surface picture)
{
    width = picture.width;
    height = picture.height;
    const int screen = DefaultScreen(display);
    const XVisualInfo visual = chooseVisual(screen);
    const Colormap colormap = takePalette(visual);
    if (colormap == None) {
        return false;
    }
    atoms = {XInternAtom(display, "WM_PROTOCOLS", False),
             XInternAtom(display, "WM_DELETE_WINDOW", False),
             XInternAtom(display, "_NET_WM_PING", False),
             XInternAtom(display, "_NET_WM_STATE", False),
             XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
             XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False),
             XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False)};

    XSetWindowAttributes attributes{};
    attributes.background_pixel = pixelOf[0];
    attributes.border_pixel = pixelOf[0];
    attributes.colormap = colormap;
    // What it shows stays where it is when a window manager makes it bigger
    // for a moment: only what is uncovered is painted again.
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask | PropertyChangeMask;
    target = XCreateWindow(
        display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
        static_cast<unsigned>(height), 0, visual.depth, InputOutput, visual.visual,
        CWBackPixel | CWBorderPixel | CWColormap | CWBitGravity | CWEventMask, &attributes);
    if (target == 0) {
        return false;
    }
    earlierErrors = XSetErrorHandler(onProtocolError);
    describeWindow(x, y);

    if (!((sharedMemory() && takeSharedImage(visual)) || takeImage(visual))) {
        return false;
    }
    fillImage(picture);
    XGCValues values{};
    values.foreground = pixelOf[0];
    values.graphics_exposures = False;
    context = XCreateGC(display, target, GCForeground | GCGraphicsExposures, &values);
    if (context == nullptr) {
        return false;
    }
    if (!shared) {
        // Every image goes through the socket with a request's header: runs
        // of changed pixels cost less than boxes that are mostly unchanged.
        const int bits = image->bits_per_pixel > 0 ? image->bits_per_pixel : 8;
        kit::boxCost(putImageHeader * 8 / bits);
    }
    XMapWindow(display, target);
    awaitShown();
    return true;
}

// cppcheck-suppress passedByValue ; as the window system's record has it
bool openWindow(int x, int y, surface::Surface picture)
{
    XSetIOErrorHandler(onOpeningLost);
    bool opened = false;
    if (setjmp(openingLost) == 0) {  // NOLINT(cert-err52-cpp)
        opened = openOnDisplay(x, y, picture);
    } else {
        // The connection broke: nothing of it can be used or closed.
        display = nullptr;
        return false;
    }
    if (!opened) {
        XSetIOErrorHandler(nullptr);
        XCloseDisplay(display);
        display = nullptr;
        return false;
    }
    XSetIOErrorHandler(onConnectionLost);
    return true;
}

// ---- showing

// Whether bytes written to the connection have not yet left it: on TCP,
// bytes the system has not sent (those sent and not yet acknowledged are
// on their way); on the local socket, bytes the server has not read. The
// library's own buffer is empty here: every frame is flushed.
bool stillSending()
{
    // The question TCP answers, until the socket turns out not to.
    static unsigned long question = SIOCOUTQNSD;
    const int fd = ConnectionNumber(display);
    int queued = 0;
    if (ioctl(fd, question, &queued) != 0) {
        question = SIOCOUTQ;
        if (ioctl(fd, question, &queued) != 0) {
            return false;
        }
    }
    return queued > 0;
}

void convert(surface::Surface picture, std::span<const surface::Box> boxes)
{
    const auto stride = static_cast<std::size_t>(image->bytes_per_line);
    switch (writable(image) ? image->bits_per_pixel : 0) {
    case 32:
        surface::convertBoxes(
            picture, boxes,
            {reinterpret_cast<std::uint32_t*>(image->data), stride / 4, pixel32.data()});
        break;
    case 16:
        surface::convertBoxes(
            picture, boxes,
            {reinterpret_cast<std::uint16_t*>(image->data), stride / 2, pixel16.data()});
        break;
    case 8:
        surface::convertBoxes(
            picture, boxes, {reinterpret_cast<std::uint8_t*>(image->data), stride, pixel8.data()});
        break;
    default:
        for (const surface::Box& b : boxes) {
            for (int y = b.top; y < b.bottom; ++y) {
                const std::uint8_t* row =
                    picture.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
                for (int x = b.left; x < b.right; ++x) {
                    XPutPixel(image, x, y, pixelOf[row[x] % surface::paletteSize]);
                }
            }
        }
    }
}

// The pixels that changed written into the image, the boxes put from it.
// Into a shared image the server is not waited for: it reads the image when
// it takes the request, and a pixel written before it does is one that
// changed again and is put again with the next frame.
// cppcheck-suppress passedByValue ; as the window system's record has it
bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes,
               std::span<const surface::Box> differing)
{
    if (!viewable || stillSending()) {
        return false;
    }
    // Through the socket, the pieces whole: the image may hold, where the
    // window was uncovered, colours the window no longer shows, which the
    // pieces' alike pixels would otherwise put back. In shared memory the
    // boxes' pixels besides the columns drawn or cleared are as last put.
    convert(picture, shared ? differing : boxes);
    for (const surface::Box& b : boxes) {
        const auto w = static_cast<unsigned>(b.right - b.left);
        const auto h = static_cast<unsigned>(b.bottom - b.top);
        if (shared) {
            XShmPutImage(display, target, context, image, b.left, b.top, b.left, b.top, w, h,
                         False);
        } else {
            XPutImage(display, target, context, image, b.left, b.top, b.left, b.top, w, h);
        }
    }
    XFlush(display);
    return true;
}

// ---- events

void countKeyPress(XKeyEvent& key)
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

void exposed(const XExposeEvent& area)
{
    const surface::Box box{area.x, area.y, area.x + area.width, area.y + area.height};
    // A screen sent its pixels through the socket.
    if (!shared) {
        XFillRectangle(display, target, context, area.x, area.y, static_cast<unsigned>(area.width),
                       static_cast<unsigned>(area.height));
    }
    viewable = true;
    kit::windowExposed(box);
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
    }
}

// A window manager that maximises the window anyway, or makes it full
// screen, is asked to take that back, so that it lets the window have its
// own size (and its frame) again.
void refuseMaximisedOrFullScreen()
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool maximised = false, full = false;
    if (XGetWindowProperty(display, target, atoms.state, 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* held = reinterpret_cast<const Atom*>(data);
        for (unsigned long k = 0; k < count; ++k) {
            maximised = maximised || held[k] == atoms.maximisedVertically ||
                        held[k] == atoms.maximisedHorizontally;
            full = full || held[k] == atoms.fullScreen;
        }
        XFree(data);
    }
    // One request takes back at most two states.
    auto remove = [&](Atom first, Atom second) {
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = target;
        request.xclient.message_type = atoms.state;
        request.xclient.format = 32;
        request.xclient.data.l[0] = 0;  // remove
        request.xclient.data.l[1] = static_cast<long>(first);
        request.xclient.data.l[2] = static_cast<long>(second);
        request.xclient.data.l[3] = 1;  // from an application
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &request);
    };
    if (maximised) {
        remove(atoms.maximisedVertically, atoms.maximisedHorizontally);
    }
    if (full) {
        remove(atoms.fullScreen, None);
    }
}

// A close request is ignored; a window manager's ping is answered, so that
// it does not take the window for one that hangs.
void message(XClientMessageEvent& event)
{
    if (event.message_type != atoms.protocols || static_cast<Atom>(event.data.l[0]) != atoms.ping) {
        return;
    }
    event.window = DefaultRootWindow(display);
    XSendEvent(display, event.window, False, SubstructureRedirectMask | SubstructureNotifyMask,
               reinterpret_cast<XEvent*>(&event));
}

void handle(XEvent& event)
{
    switch (event.type) {
    case KeyPress:
        countKeyPress(event.xkey);
        break;
    case Expose:
        exposed(event.xexpose);
        break;
    case ConfigureNotify:
        keepSize(event.xconfigure);
        break;
    case UnmapNotify:
        viewable = false;
        break;
    case PropertyNotify:
        if (event.xproperty.atom == atoms.state) {
            refuseMaximisedOrFullScreen();
        }
        break;
    case ClientMessage:
        message(event.xclient);
        break;
    case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
    case DestroyNotify:
        kit::windowGone();
    default:
        break;
    }
}

void pollWindow()
{
    // Read only when the connection has something (a lost connection reads
    // as readable too), so a frame costs no reads that find nothing.
    if (connectionReadable) {
        connectionReadable = false;
        XEventsQueued(display, QueuedAfterReading);
    }
    while (XEventsQueued(display, QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
    }
}

void wait(int ms)
{
    if (connectionReadable || XEventsQueued(display, QueuedAlready) > 0) {
        return;
    }
    // Every request sent before the wait. Flushing also reads the
    // connection, so it is done only with requests still to send.
    if (display->bufptr != display->buffer) {
        XFlush(display);
    }
    std::array<pollfd, 2> fds{
        {{ConnectionNumber(display), POLLIN, 0}, {posix::consoleToWaitOn(), POLLIN, 0}}};
    connectionReadable = ::poll(fds.data(), fds[1].fd >= 0 ? 2 : 1, ms) > 0 && fds[0].revents != 0;
    posix::consoleWaitedOn(fds[1].revents);
}

}  // namespace

const posix::WindowSystem x11::window{
    .present = present,
    .open = openWindow,
    .showBoxes = showBoxes,
    .poll = pollWindow,
    .wait = wait,
};
