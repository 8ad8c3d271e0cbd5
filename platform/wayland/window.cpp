// The window on Wayland, as a client of its own, with no OpenGL, EGL or
// shader compiler loaded.
//
// - The compositor is reached as its client library finds it: WAYLAND_DISPLAY
//   may be an absolute path, with no runtime directory (sudo, su,
//   systemd-run).
// - The picture goes in shared-memory buffers (XRGB8888, which every
//   compositor takes): two take turns, a third is made only while the
//   compositor holds both. A frame is drawn into a free buffer at once, with
//   what changed since that buffer was last shown, and committed as soon as
//   the compositor asks for the next frame (frame callbacks); frames that
//   come before that are added to it. The compositor is told of the changed
//   boxes, merged where their hull costs little more than they do
//   (surface::mergeBoxes).
// - The buffer is in the output's own pixels, each pixel of the picture a
//   whole block of them, so the compositor has nothing to blend: a block as
//   many a side as the scale of the outputs the window is on (the largest),
//   or, at a fractional scale, the nearest whole number to it, the window's
//   size then being what holds the blocks at that scale (with a viewport).
//   The fractional scale is the one the compositor says
//   (fractional-scale-v1), or else that of the outputs the window is on: a
//   mode's pixels over the output's logical size (xdg-output), which a
//   compositor that says only whole scales still tells. A new scale gives
//   new buffers.
// - The window's size is fixed (minimum = maximum), said before it is first
//   shown, so a tiling compositor floats it. Its title bar is the
//   compositor's where it offers to draw one (xdg-decoration), else drawn
//   by libdecor (GNOME draws none itself).
// - Keys come from the seat's keyboard through xkbcommon: every key press
//   counts once, with the character its keysym gives (a dead key or a key
//   with no character counts too, with none); lone modifiers and locks do
//   not.
// - A close request is ignored. A lost connection ends the run
//   (kit::displayLost).
// - The wait is one poll of the display's descriptor, the console's and the
//   time left.

#include "platform/posix/window.h"
#include "platform/backend.h"
#include "platform/posix/keysyms.h"

#include <fcntl.h>
#include <fractional-scale-v1-client.h>
#include <libdecor.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <viewporter-client.h>
#include <wayland-client.h>
#include <xdg-decoration-unstable-v1-client-protocol.h>
#include <xdg-output-unstable-v1-client.h>
#include <xdg-shell-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What a damage box costs the compositor besides its pixels, in pixels: a
// box more is worth it only where it leaves out more than this.
constexpr std::int64_t damageBoxCost = std::int64_t{64} * 64;

struct Buffer {
    wl_buffer* handle = nullptr;
    std::uint32_t* pixels = nullptr;
    std::size_t size = 0;  // bytes
    int factor = 1;        // device pixels a side of a picture's pixel
    bool busy = false;     // the compositor may still read it
    // The pixels that changed since this buffer was last drawn: the kit's
    // runs of them, or all of its pixels when there were too many to list
    // (a buffer the compositor held through many frames) or it is new.
    std::vector<surface::Box> stale;
    bool allStale = true;
};

// Runs a buffer keeps a list of; past these, all of it is drawn again.
constexpr std::size_t maxStale = 8192;

struct Keyboard {
    wl_keyboard* device = nullptr;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
};

wl_display* connection = nullptr;
wl_compositor* compositor = nullptr;
wl_shm* shm = nullptr;
xdg_wm_base* shell = nullptr;
zxdg_decoration_manager_v1* decorations = nullptr;
wl_seat* seat = nullptr;
Keyboard keyboard;
wp_viewporter* viewporter = nullptr;
wp_fractional_scale_manager_v1* fractionalScales = nullptr;
zxdg_output_manager_v1* outputLayouts = nullptr;

// The outputs, their scales, and whether the window is on them.
struct Output {
    wl_output* handle = nullptr;
    std::uint32_t name = 0;
    int scale = 1;
    bool entered = false;
    zxdg_output_v1* layout = nullptr;  // its logical size, where the compositor tells it
    // Its current mode's size in device pixels, as laid out (a turned
    // output's sides swapped), and its logical size (0: not told).
    int modeWidth = 0;
    int modeHeight = 0;
    bool sideways = false;  // turned a quarter or three
    int layoutWidth = 0;
    int layoutHeight = 0;
};
std::vector<Output> outputs;
// The compositor's preferred scale in 120ths (0: it says none).
std::uint32_t preferredScale = 0;
wp_viewport* viewport = nullptr;
// As last committed: the buffer's scale and the window's size.
int committedFactor = 0;
int logicalWidth = 0;
int logicalHeight = 0;

wl_surface* windowSurface = nullptr;
xdg_surface* shellSurface = nullptr;
xdg_toplevel* toplevel = nullptr;
libdecor* decorContext = nullptr;
libdecor_frame* frame = nullptr;
bool configured = false;  // the first configure came: the window may be drawn

bool damageInBufferPixels = false;   // wl_surface.damage_buffer, where the compositor has it
wl_callback* frameWanted = nullptr;  // the compositor has not yet asked for the next frame
std::array<Buffer, 3> buffers;
std::size_t bufferCount = 0;
Buffer* ready = nullptr;  // drawn, for the frame the compositor asks for next
int width = 0;
int height = 0;
// The pixel of each palette index.
std::array<std::uint32_t, surface::paletteSize> pixelOf;
std::vector<surface::Box> damage;   // on the ready buffer, not yet sent
std::vector<surface::Box> changed;  // a frame's boxes, merged
constexpr std::size_t maxKept = 32;

// ---- the compositor's globals

extern "C" void onPing(void* /*data*/, xdg_wm_base* base, std::uint32_t serial)
{
    xdg_wm_base_pong(base, serial);
}

const xdg_wm_base_listener shellListener{onPing};

void takeKeyboard(bool has);

extern "C" void onSeatCapabilities(void* /*data*/, wl_seat* /*seat*/, std::uint32_t capabilities)
{
    takeKeyboard((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0);
}

extern "C" void onSeatName(void* /*data*/, wl_seat* /*seat*/, const char* /*name*/) {}

const wl_seat_listener seatListener{onSeatCapabilities, onSeatName};

// ---- scales

Output* outputOf(const wl_output* handle)
{
    const auto o = std::find_if(outputs.begin(), outputs.end(),
                                [handle](const Output& x) { return x.handle == handle; });
    return o == outputs.end() ? nullptr : &*o;
}

extern "C" void onOutputGeometry(void* /*data*/, wl_output* output, std::int32_t /*x*/,
                                 std::int32_t /*y*/, std::int32_t /*width*/,
                                 std::int32_t /*height*/, std::int32_t /*subpixel*/,
                                 const char* /*make*/, const char* /*model*/,
                                 std::int32_t transform)
{
    if (Output* o = outputOf(output)) {
        // 90 and 270 degrees, flipped or not, are the odd transforms.
        o->sideways = (transform & 1) != 0;
    }
}

extern "C" void onOutputMode(void* /*data*/, wl_output* output, std::uint32_t flags,
                             std::int32_t width, std::int32_t height, std::int32_t /*refresh*/)
{
    Output* o = outputOf(output);
    if (o != nullptr && (flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        o->modeWidth = width;
        o->modeHeight = height;
    }
}

extern "C" void onOutputDone(void* /*data*/, wl_output* /*output*/) {}

extern "C" void onOutputScale(void* /*data*/, wl_output* output, std::int32_t factor)
{
    if (Output* o = outputOf(output)) {
        o->scale = std::max(factor, 1);
    }
}

const wl_output_listener outputListener = [] {
    wl_output_listener l{};
    l.geometry = onOutputGeometry;
    l.mode = onOutputMode;
    l.done = onOutputDone;
    l.scale = onOutputScale;
    return l;
}();

extern "C" void onLayoutPosition(void* /*data*/, zxdg_output_v1* /*layout*/, std::int32_t /*x*/,
                                 std::int32_t /*y*/)
{
}

extern "C" void onLayoutSize(void* /*data*/, zxdg_output_v1* layout, std::int32_t width,
                             std::int32_t height)
{
    for (Output& o : outputs) {
        if (o.layout == layout) {
            o.layoutWidth = std::max(width, 0);
            o.layoutHeight = std::max(height, 0);
        }
    }
}

extern "C" void onLayoutDone(void* /*data*/, zxdg_output_v1* /*layout*/) {}

const zxdg_output_v1_listener layoutListener = [] {
    zxdg_output_v1_listener l{};
    l.logical_position = onLayoutPosition;
    l.logical_size = onLayoutSize;
    l.done = onLayoutDone;
    return l;
}();

// Asks for the output's logical size, where the compositor tells it.
void askLayout(Output& o)
{
    if (outputLayouts != nullptr && o.layout == nullptr) {
        o.layout = zxdg_output_manager_v1_get_xdg_output(outputLayouts, o.handle);
        zxdg_output_v1_add_listener(o.layout, &layoutListener, nullptr);
    }
}

// The output's scale in 120ths, its mode's pixels over its logical ones
// along the longer side (the logical size may be cut to a whole number);
// 0 when either size is untold.
std::uint32_t layoutScale(const Output& o)
{
    const int device = o.sideways ? o.modeHeight : o.modeWidth;
    const int across = o.sideways ? o.modeWidth : o.modeHeight;
    const bool wide = o.layoutWidth >= o.layoutHeight;
    const std::int64_t pixels = wide ? device : across;
    const std::int64_t logical = wide ? o.layoutWidth : o.layoutHeight;
    if (pixels <= 0 || logical <= 0) {
        return 0;
    }
    return static_cast<std::uint32_t>((pixels * 120 + logical / 2) / logical);
}

void enter(wl_output* output, bool on)
{
    for (Output& o : outputs) {
        if (o.handle == output) {
            o.entered = on;
        }
    }
}

extern "C" void onSurfaceEnter(void* /*data*/, wl_surface* /*surface*/, wl_output* output)
{
    enter(output, true);
}

extern "C" void onSurfaceLeave(void* /*data*/, wl_surface* /*surface*/, wl_output* output)
{
    enter(output, false);
}

const wl_surface_listener windowSurfaceListener = [] {
    wl_surface_listener l{};
    l.enter = onSurfaceEnter;
    l.leave = onSurfaceLeave;
    return l;
}();

extern "C" void onPreferredScale(void* /*data*/, wp_fractional_scale_v1* /*scale*/,
                                 std::uint32_t scale)
{
    preferredScale = scale;
}

const wp_fractional_scale_v1_listener fractionalScaleListener{onPreferredScale};

// The fractional scale in 120ths: the compositor's preferred one, or else
// the largest of the outputs the window is on; 0 without a viewport to show
// a buffer at it, or where none is told.
std::uint32_t fractionalScale()
{
    if (viewport == nullptr) {
        return 0;
    }
    if (preferredScale > 0) {
        return preferredScale;
    }
    std::uint32_t scale = 0;
    for (const Output& o : outputs) {
        scale = o.entered ? std::max(scale, layoutScale(o)) : scale;
    }
    return scale;
}

// Device pixels a side of a picture's pixel: the fractional scale rounded
// to the nearest whole number (a half up), or else the largest scale of the
// outputs the window is on. Without wl_surface.damage_buffer (version 4)
// the damage could not be said in the buffer's pixels: 1.
int wantedFactor()
{
    if (!damageInBufferPixels) {
        return 1;
    }
    if (const std::uint32_t scale = fractionalScale(); scale > 0) {
        return std::max(1, static_cast<int>((scale + 60) / 120));
    }
    int factor = 1;
    for (const Output& o : outputs) {
        factor = o.entered ? std::max(factor, o.scale) : factor;
    }
    return factor;
}

// The window's size in logical pixels for a buffer of `pixels` device pixels
// a side: at a fractional scale, the nearest to what shows them one to one.
int logicalSize(int pixels)
{
    if (const std::uint32_t scale = fractionalScale(); scale > 0) {
        return static_cast<int>((std::int64_t{pixels} * 120 + scale / 2) / scale);
    }
    return pixels / std::max(committedFactor, 1);
}

template <typename T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t offered, std::uint32_t wanted)
{
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

extern "C" void onGlobal(void* /*data*/, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t version)
{
    const auto is = [&](const wl_interface& i) { return std::strcmp(interface, i.name) == 0; };
    if (is(wl_compositor_interface) && compositor == nullptr) {
        compositor = bind<wl_compositor>(registry, name, wl_compositor_interface, version, 4);
    } else if (is(wl_shm_interface) && shm == nullptr) {
        shm = bind<wl_shm>(registry, name, wl_shm_interface, version, 1);
    } else if (is(xdg_wm_base_interface) && shell == nullptr) {
        shell = bind<xdg_wm_base>(registry, name, xdg_wm_base_interface, version, 1);
        xdg_wm_base_add_listener(shell, &shellListener, nullptr);
    } else if (is(zxdg_decoration_manager_v1_interface) && decorations == nullptr) {
        decorations = bind<zxdg_decoration_manager_v1>(
            registry, name, zxdg_decoration_manager_v1_interface, version, 1);
    } else if (is(wl_output_interface)) {
        // Version 2 and on tell the scale.
        outputs.push_back(
            {.handle = bind<wl_output>(registry, name, wl_output_interface, version, 2),
             .name = name});
        wl_output_add_listener(outputs.back().handle, &outputListener, nullptr);
        askLayout(outputs.back());
    } else if (is(zxdg_output_manager_v1_interface) && outputLayouts == nullptr) {
        outputLayouts = bind<zxdg_output_manager_v1>(registry, name,
                                                     zxdg_output_manager_v1_interface, version, 1);
        for (Output& o : outputs) {
            askLayout(o);
        }
    } else if (is(wp_viewporter_interface) && viewporter == nullptr) {
        viewporter = bind<wp_viewporter>(registry, name, wp_viewporter_interface, version, 1);
    } else if (is(wp_fractional_scale_manager_v1_interface) && fractionalScales == nullptr) {
        fractionalScales = bind<wp_fractional_scale_manager_v1>(
            registry, name, wp_fractional_scale_manager_v1_interface, version, 1);
    } else if (is(wl_seat_interface) && seat == nullptr) {
        // Version 5 at most: the keymap then comes mapped private or shared.
        seat = bind<wl_seat>(registry, name, wl_seat_interface, version, 5);
        wl_seat_add_listener(seat, &seatListener, nullptr);
    }
}

extern "C" void onGlobalRemoved(void* /*data*/, wl_registry* /*registry*/, std::uint32_t name)
{
    for (auto o = outputs.begin(); o != outputs.end(); ++o) {
        if (o->name == name) {
            if (o->layout != nullptr) {
                zxdg_output_v1_destroy(o->layout);
            }
            wl_output_destroy(o->handle);
            outputs.erase(o);
            return;
        }
    }
}

const wl_registry_listener registryListener{onGlobal, onGlobalRemoved};

// ---- keys

extern "C" void onKeymap(void* /*data*/, wl_keyboard* /*device*/, std::uint32_t format,
                         std::int32_t fd, std::uint32_t size)
{
    void* text = MAP_FAILED;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    close(fd);
    if (text == MAP_FAILED) {
        return;
    }
    xkb_keymap* keymap =
        xkb_keymap_new_from_buffer(keyboard.context, static_cast<const char*>(text), size - 1,
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    xkb_state* state = keymap != nullptr ? xkb_state_new(keymap) : nullptr;
    if (state == nullptr) {
        xkb_keymap_unref(keymap);
        return;
    }
    xkb_state_unref(keyboard.state);
    xkb_keymap_unref(keyboard.keymap);
    keyboard.keymap = keymap;
    keyboard.state = state;
}

extern "C" void onEnter(void* /*data*/, wl_keyboard* /*device*/, std::uint32_t /*serial*/,
                        wl_surface* /*surface*/, wl_array* /*keys*/)
{
    // Keys already down when the window gets the keyboard were pressed
    // elsewhere.
}

extern "C" void onLeave(void* /*data*/, wl_keyboard* /*device*/, std::uint32_t /*serial*/,
                        wl_surface* /*surface*/)
{
}

extern "C" void onKey(void* /*data*/, wl_keyboard* /*device*/, std::uint32_t /*serial*/,
                      std::uint32_t /*time*/, std::uint32_t key, std::uint32_t pressed)
{
    if (pressed != WL_KEYBOARD_KEY_STATE_PRESSED) {
        return;
    }
    if (keyboard.state == nullptr) {
        kit::keyPressed({});  // a key all the same, with no keymap to name it
        return;
    }
    // Wayland's key codes are the kernel's; XKB's are 8 more.
    const xkb_keycode_t code = key + 8;
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(keyboard.state, code);
    kit::keyPressed({.character = xkb_state_key_get_utf32(keyboard.state, code),
                     .control = xkb_state_mod_name_is_active(keyboard.state, XKB_MOD_NAME_CTRL,
                                                             XKB_STATE_MODS_EFFECTIVE) > 0,
                     .kind = posix::keyKind(sym)});
}

extern "C" void onModifiers(void* /*data*/, wl_keyboard* /*device*/, std::uint32_t /*serial*/,
                            std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                            std::uint32_t group)
{
    if (keyboard.state != nullptr) {
        xkb_state_update_mask(keyboard.state, depressed, latched, locked, 0, 0, group);
    }
}

extern "C" void onRepeatInfo(void* /*data*/, wl_keyboard* /*device*/, std::int32_t /*rate*/,
                             std::int32_t /*delay*/)
{
    // A key held down is one key press.
}

const wl_keyboard_listener keyboardListener{onKeymap, onEnter,     onLeave,
                                            onKey,    onModifiers, onRepeatInfo};

void takeKeyboard(bool has)
{
    if (has && keyboard.device == nullptr) {
        keyboard.device = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(keyboard.device, &keyboardListener, nullptr);
    } else if (!has && keyboard.device != nullptr) {
        wl_keyboard_destroy(keyboard.device);
        keyboard.device = nullptr;
    }
}

// ---- the window

extern "C" void onSurfaceConfigure(void* /*data*/, xdg_surface* surface, std::uint32_t serial)
{
    xdg_surface_ack_configure(surface, serial);
    if (configured) {
        wl_surface_commit(windowSurface);  // the acknowledgement takes effect
    }
    configured = true;
}

const xdg_surface_listener surfaceListener{onSurfaceConfigure};

extern "C" void onToplevelConfigure(void* /*data*/, xdg_toplevel* /*toplevel*/,
                                    std::int32_t /*width*/, std::int32_t /*height*/,
                                    wl_array* /*states*/)
{
    // The size is fixed; a size asked for is not taken.
}

extern "C" void onToplevelClose(void* /*data*/, xdg_toplevel* /*toplevel*/)
{
    // The window stays.
}

extern "C" void onToplevelBounds(void* /*data*/, xdg_toplevel* /*toplevel*/, std::int32_t /*width*/,
                                 std::int32_t /*height*/)
{
}

extern "C" void onToplevelCapabilities(void* /*data*/, xdg_toplevel* /*toplevel*/,
                                       wl_array* /*capabilities*/)
{
}

const xdg_toplevel_listener toplevelListener{onToplevelConfigure, onToplevelClose, onToplevelBounds,
                                             onToplevelCapabilities};

extern "C" void onDecorError(libdecor* /*context*/, libdecor_error /*error*/,
                             const char* /*message*/)
{
    // The connection itself reports what matters; the window works without
    // a title bar.
}

// libdecor's interfaces have reserved members after the ones used here.
libdecor_interface decorInterface = [] {
    libdecor_interface i{};
    i.error = onDecorError;
    return i;
}();

extern "C" void onFrameConfigure(libdecor_frame* f, libdecor_configuration* configuration,
                                 void* /*data*/)
{
    libdecor_state* state = libdecor_state_new(logicalWidth, logicalHeight);
    libdecor_frame_commit(f, state, configuration);
    libdecor_state_free(state);
    if (configured) {
        wl_surface_commit(windowSurface);
    }
    configured = true;
}

extern "C" void onFrameClose(libdecor_frame* /*frame*/, void* /*data*/)
{
    // The window stays.
}

extern "C" void onFrameCommit(libdecor_frame* /*frame*/, void* /*data*/)
{
    wl_surface_commit(windowSurface);
}

extern "C" void onDismissPopup(libdecor_frame* /*frame*/, const char* /*seat*/, void* /*data*/) {}

libdecor_frame_interface frameInterface = [] {
    libdecor_frame_interface i{};
    i.configure = onFrameConfigure;
    i.close = onFrameClose;
    i.commit = onFrameCommit;
    i.dismiss_popup = onDismissPopup;
    return i;
}();

// The window as an xdg toplevel of fixed size, titled by the compositor.
void makeToplevel()
{
    shellSurface = xdg_wm_base_get_xdg_surface(shell, windowSurface);
    xdg_surface_add_listener(shellSurface, &surfaceListener, nullptr);
    toplevel = xdg_surface_get_toplevel(shellSurface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, nullptr);
    xdg_toplevel_set_title(toplevel, "Graph");
    xdg_toplevel_set_app_id(toplevel, "planeten");
    xdg_toplevel_set_min_size(toplevel, width, height);
    xdg_toplevel_set_max_size(toplevel, width, height);
    zxdg_toplevel_decoration_v1* decoration =
        zxdg_decoration_manager_v1_get_toplevel_decoration(decorations, toplevel);
    zxdg_toplevel_decoration_v1_set_mode(decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    wl_surface_commit(windowSurface);
}

// The window framed by libdecor, where the compositor draws no title bar.
bool makeFrame()
{
    // libdecor writes on standard error, the user's console, which plugins
    // it could not load or that it found none (the window then has no title
    // bar, and its title all the same): it loads them here, with standard
    // error on /dev/null.
    const int kept = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        dup2(quiet, STDERR_FILENO);
        close(quiet);
    }
    decorContext = libdecor_new(connection, &decorInterface);
    if (kept >= 0) {
        dup2(kept, STDERR_FILENO);
        close(kept);
    }
    if (decorContext == nullptr) {
        return false;
    }
    frame = libdecor_decorate(decorContext, windowSurface, &frameInterface, nullptr);
    if (frame == nullptr) {
        return false;
    }
    libdecor_frame_set_title(frame, "Graph");
    libdecor_frame_set_app_id(frame, "planeten");
    libdecor_frame_set_min_content_size(frame, width, height);
    libdecor_frame_set_max_content_size(frame, width, height);
    libdecor_frame_unset_capabilities(
        frame,
        static_cast<libdecor_capabilities>(LIBDECOR_ACTION_RESIZE | LIBDECOR_ACTION_FULLSCREEN));
    libdecor_frame_map(frame);
    return true;
}

// ---- the buffers

extern "C" void onRelease(void* data, wl_buffer* /*buffer*/)
{
    static_cast<Buffer*>(data)->busy = false;
}

const wl_buffer_listener bufferListener{onRelease};

// A new buffer, all of it stale; nullptr when there is no room or memory
// for one.
Buffer* newBuffer(int factor)
{
    if (bufferCount == buffers.size()) {
        return nullptr;
    }
    Buffer& b = buffers[bufferCount];
    const int stride = width * factor * 4;
    const std::size_t size =
        static_cast<std::size_t>(stride) * static_cast<std::size_t>(height * factor);
    const int fd = memfd_create("planeten-frame", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    void* memory = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
        memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (memory == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    // The pool keeps the memory shared; neither its descriptor nor the pool
    // is needed once the buffer is made.
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
    close(fd);
    b.handle = wl_shm_pool_create_buffer(pool, 0, width * factor, height * factor, stride,
                                         WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    wl_buffer_add_listener(b.handle, &bufferListener, &b);
    b.pixels = static_cast<std::uint32_t*>(memory);
    b.size = size;
    b.factor = factor;
    b.stale.clear();
    b.stale.reserve(maxStale);
    b.allStale = true;
    ++bufferCount;
    return &b;
}

// Lets go of every buffer, for buffers at another scale. The compositor may
// still show one: it keeps what it was given.
void dropBuffers()
{
    for (std::size_t k = 0; k < bufferCount; ++k) {
        wl_buffer_destroy(buffers[k].handle);
        munmap(buffers[k].pixels, buffers[k].size);
        buffers[k].handle = nullptr;
        buffers[k].busy = false;
    }
    bufferCount = 0;
    ready = nullptr;
}

std::int64_t area(const surface::Box& b)
{
    return std::int64_t{b.right - b.left} * (b.bottom - b.top);
}

surface::Box hull(const surface::Box& a, const surface::Box& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Merges `boxes` in place as the damage is merged; returns how many are left
// at the front. The kit gives them row by row, so a box is first folded
// into the one before it where that pays, in one pass: a slanted line comes
// as a run of small boxes, and surface::mergeBoxes, which weighs every pair
// again after each merge, costs the cube of their number.
std::size_t merge(std::span<surface::Box> boxes)
{
    std::size_t count = 0;
    for (const surface::Box b : boxes) {  // a copy: its place may be written over
        if (count > 0) {
            surface::Box& last = boxes[count - 1];
            const surface::Box both = hull(last, b);
            if (area(both) <= area(last) + area(b) + damageBoxCost) {
                last = both;
                continue;
            }
        }
        boxes[count++] = b;
    }
    return surface::mergeBoxes(boxes.first(count), damageBoxCost);
}

// Adds `boxes`, already merged, to `kept`, merged, and all in one box when
// there are many.
void keep(std::vector<surface::Box>& kept, std::span<const surface::Box> boxes)
{
    kept.insert(kept.end(), boxes.begin(), boxes.end());
    kept.resize(surface::mergeBoxes(kept, damageBoxCost));
    if (kept.size() > maxKept) {
        surface::Box all = kept.front();
        for (const surface::Box& b : kept) {
            all = hull(all, b);
        }
        kept.assign(1, all);
    }
}

void commit();

extern "C" void onFrameDone(void* /*data*/, wl_callback* callback, std::uint32_t /*time*/)
{
    wl_callback_destroy(callback);
    frameWanted = nullptr;
    if (ready != nullptr) {
        commit();
    }
}

const wl_callback_listener frameListener{onFrameDone};

// Shows the ready buffer, its changes marked, and asks to be told when the
// compositor wants the next frame.
void commit()
{
    const int f = ready->factor;
    if (f != committedFactor || (viewport != nullptr && logicalSize(width * f) != logicalWidth)) {
        // The buffer's scale and the window's size go with the first buffer
        // at it.
        committedFactor = f;
        logicalWidth = logicalSize(width * f);
        logicalHeight = logicalSize(height * f);
        if (fractionalScale() > 0) {
            wl_surface_set_buffer_scale(windowSurface, 1);
            wp_viewport_set_destination(viewport, logicalWidth, logicalHeight);
        } else {
            wl_surface_set_buffer_scale(windowSurface, f);
            if (viewport != nullptr) {
                wp_viewport_set_destination(viewport, -1, -1);  // the buffer's own size
            }
        }
        if (toplevel != nullptr) {
            xdg_toplevel_set_min_size(toplevel, logicalWidth, logicalHeight);
            xdg_toplevel_set_max_size(toplevel, logicalWidth, logicalHeight);
        } else if (frame != nullptr) {
            libdecor_frame_set_min_content_size(frame, logicalWidth, logicalHeight);
            libdecor_frame_set_max_content_size(frame, logicalWidth, logicalHeight);
            libdecor_state* state = libdecor_state_new(logicalWidth, logicalHeight);
            libdecor_frame_commit(frame, state, nullptr);
            libdecor_state_free(state);
        }
    }
    wl_surface_attach(windowSurface, ready->handle, 0, 0);
    for (const surface::Box& b : damage) {
        if (damageInBufferPixels) {
            wl_surface_damage_buffer(windowSurface, b.left * f, b.top * f, (b.right - b.left) * f,
                                     (b.bottom - b.top) * f);
        } else {
            wl_surface_damage(windowSurface, b.left, b.top, b.right - b.left, b.bottom - b.top);
        }
    }
    damage.clear();
    frameWanted = wl_surface_frame(windowSurface);
    wl_callback_add_listener(frameWanted, &frameListener, nullptr);
    ready->busy = true;
    ready = nullptr;
    wl_surface_commit(windowSurface);
}

// ---- the connection

// Reads what the compositor sent, waiting up to `ms` (0: not at all) for
// it, or for the console; then handles it. False when the connection is
// gone.
bool serve(int ms)
{
    while (wl_display_prepare_read(connection) != 0) {
        if (wl_display_dispatch_pending(connection) < 0) {
            return false;
        }
    }
    // What could not be sent now goes once the socket takes it.
    const bool flushed = wl_display_flush(connection) >= 0 || errno == EAGAIN;
    std::array<pollfd, 2> fds{
        {{wl_display_get_fd(connection), POLLIN, 0}, {posix::consoleToWaitOn(), POLLIN, 0}}};
    // Not waiting, the read itself finds whether anything came (it does not
    // block), a system call fewer.
    const bool readable =
        ms == 0 || (::poll(fds.data(), fds[1].fd >= 0 ? 2 : 1, ms) > 0 && fds[0].revents != 0);
    posix::consoleWaitedOn(fds[1].revents);
    if (flushed && readable) {
        if (wl_display_read_events(connection) < 0) {
            return false;
        }
    } else {
        wl_display_cancel_read(connection);
    }
    return flushed && wl_display_dispatch_pending(connection) >= 0;
}

void closeDown()
{
    // Disconnecting frees every object of the connection on the server's
    // side; the process keeps little else, and it opens one window a run.
    if (connection != nullptr) {
        wl_display_disconnect(connection);
        connection = nullptr;
    }
}

bool present()
{
    // Where the client library looks: a socket handed over, an absolute
    // path, or a name (WAYLAND_DISPLAY's, or its own) in the runtime
    // directory, which it takes only as an absolute path. With none of them
    // it would complain on standard error.
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::getenv("WAYLAND_SOCKET") != nullptr || (display != nullptr && display[0] == '/') ||
           (runtime != nullptr && runtime[0] == '/');
}

bool openWindow(int /*x*/, int /*y*/, surface::Surface picture)
{
    // Wayland leaves the place of a window to the compositor.
    connection = wl_display_connect(nullptr);
    if (connection == nullptr) {
        return false;
    }
    width = picture.width;
    height = picture.height;
    logicalWidth = width;
    logicalHeight = height;
    keyboard.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    wl_registry* registry = wl_display_get_registry(connection);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    if (wl_display_roundtrip(connection) < 0 || compositor == nullptr || shm == nullptr ||
        shell == nullptr || keyboard.context == nullptr) {
        closeDown();
        return false;
    }
    windowSurface = wl_compositor_create_surface(compositor);
    damageInBufferPixels = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(windowSurface)) >=
                           WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
    wl_surface_add_listener(windowSurface, &windowSurfaceListener, nullptr);
    if (viewporter != nullptr && (fractionalScales != nullptr || outputLayouts != nullptr)) {
        viewport = wp_viewporter_get_viewport(viewporter, windowSurface);
    }
    if (viewport != nullptr && fractionalScales != nullptr) {
        wp_fractional_scale_v1* scale =
            wp_fractional_scale_manager_v1_get_fractional_scale(fractionalScales, windowSurface);
        wp_fractional_scale_v1_add_listener(scale, &fractionalScaleListener, nullptr);
    }
    if (decorations != nullptr) {
        makeToplevel();
    } else if (!makeFrame()) {
        closeDown();
        return false;
    }
    while (!configured) {
        if (wl_display_dispatch(connection) < 0) {
            closeDown();
            return false;
        }
    }
    for (std::size_t k = 0; k < pixelOf.size(); ++k) {
        const surface::Rgb c = surface::standardPalette[k];
        pixelOf[k] = 0xff000000u | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
    }
    if (newBuffer(1) == nullptr || newBuffer(1) == nullptr) {
        closeDown();
        return false;
    }
    return true;
}

bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes,
               std::span<const surface::Box> differing)
{
    // Buffers let go of and frames asked for since the last frame.
    wl_display_dispatch_pending(connection);
    const int factor = wantedFactor();
    if (bufferCount > 0 && buffers[0].factor != factor) {
        // The window moved to an output of another scale: all of it again.
        dropBuffers();
        damage.assign(1, {0, 0, width, height});
    }
    Buffer* buffer = ready;
    for (std::size_t k = 0; buffer == nullptr && k < bufferCount; ++k) {
        buffer = buffers[k].busy ? nullptr : &buffers[k];
    }
    if (buffer == nullptr) {
        buffer = newBuffer(factor);
    }
    if (buffer == nullptr || picture.width != width || picture.height != height) {
        return false;  // the kit sends these boxes again with its next frame
    }
    // Every buffer gets the pixels that differ; the compositor is told of
    // the boxes, merged.
    for (std::size_t k = 0; k < bufferCount; ++k) {
        Buffer& b = buffers[k];
        if (b.allStale) {
            continue;
        }
        if (b.stale.size() + differing.size() > maxStale) {
            b.allStale = true;
            b.stale.clear();
        } else {
            b.stale.insert(b.stale.end(), differing.begin(), differing.end());
        }
    }
    // Drawn now, while the picture is the one the kit counts as shown.
    const surface::Box all{0, 0, width, height};
    surface::convertBoxes(
        picture,
        buffer->allStale ? std::span<const surface::Box>(&all, 1)
                         : std::span<const surface::Box>(buffer->stale),
        {buffer->pixels, static_cast<std::size_t>(width * factor), pixelOf.data()}, factor);
    buffer->stale.clear();
    buffer->allStale = false;
    changed.assign(boxes.begin(), boxes.end());
    changed.resize(merge(changed));
    keep(damage, changed);
    ready = buffer;
    if (frameWanted == nullptr) {
        commit();
    }
    wl_display_flush(connection);
    return true;
}

// The wait just read the connection: the poll that follows it (the kit
// serves the window after every wait) finds nothing new in the socket so
// soon, and does not ask it.
bool justRead = false;

void pollWindow()
{
    const bool served = justRead ? wl_display_dispatch_pending(connection) >= 0 : serve(0);
    justRead = false;
    if (!served || wl_display_get_error(connection) != 0) {
        kit::displayLost();
    }
}

void waitWindow(int ms)
{
    // A connection found gone here is reported by the poll that follows.
    serve(ms);
    justRead = true;
}

}  // namespace

const posix::WindowSystem wayland::window{
    .present = present,
    .open = openWindow,
    .showBoxes = showBoxes,
    .poll = pollWindow,
    .wait = waitWindow,
};
