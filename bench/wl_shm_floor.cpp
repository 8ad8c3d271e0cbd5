// The floor for the program on Wayland: a bare client that shows a 600x600
// window of two shared-memory buffers, moves a 40x40 box by a pixel every
// 50 ms, marks one damage box a frame (the box's old and new place) and
// commits only when the compositor asked for a frame. It runs until killed.
//
//   wl_shm_floor [course | live]
//
// "course" shows the program's own frames instead of the box, at the least a
// client can spend on them (course_frames.h): a buffer is brought up to date
// by the pixels that changed since it was last drawn, and the boxes the
// program puts each change in are damaged.
//
// "live" makes those frames as the program does, one when the last is shown
// (LiveFrames: the step, the drawing, what changed), brings a buffer up to
// date by the runs of pixels that changed since it was last drawn, and
// damages the frame's boxes merged as the program merges them.

#include "bench/course_frames.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xdg-shell-client.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

constexpr int size = 600;
constexpr int side = 40;

wl_compositor* compositor = nullptr;
wl_shm* shm = nullptr;
xdg_wm_base* shell = nullptr;
wl_surface* windowSurface = nullptr;
bool configured = false;
bool frameWanted = false;

struct Buffer {
    wl_buffer* handle = nullptr;
    std::uint32_t* pixels = nullptr;
    bool busy = false;
    int boxAt = -1;     // where this buffer shows the box, -1 before its first frame
    long frameAt = -1;  // the frame of the course it shows, -1 before its first
    // Live: the runs drawn since this buffer was, unless all of it is stale.
    std::vector<surface::Box> stale;
    bool allStale = true;
};
Buffer buffers[2];

CourseFrames course;
std::optional<LiveFrames> live;
// A damage box costs the compositor this many pixels' worth besides its own,
// as the program reckons it.
constexpr std::int64_t damageBoxCost = std::int64_t{64} * 64;

extern "C" void onGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
                         std::uint32_t)
{
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        shell =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    }
}
extern "C" void onGlobalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{onGlobal, onGlobalRemoved};

extern "C" void onPing(void*, xdg_wm_base* base, std::uint32_t serial)
{
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener shellListener{onPing};

extern "C" void onConfigure(void*, xdg_surface* s, std::uint32_t serial)
{
    xdg_surface_ack_configure(s, serial);
    configured = true;
}
const xdg_surface_listener surfaceListener{onConfigure};

extern "C" void onToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
extern "C" void onClose(void*, xdg_toplevel*) {}
extern "C" void onBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
extern "C" void onCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener{onToplevelConfigure, onClose, onBounds,
                                             onCapabilities};

extern "C" void onRelease(void* data, wl_buffer*)
{
    static_cast<Buffer*>(data)->busy = false;
}
const wl_buffer_listener bufferListener{onRelease};

extern "C" void onFrame(void*, wl_callback* callback, std::uint32_t)
{
    wl_callback_destroy(callback);
    frameWanted = false;
}
const wl_callback_listener frameListener{onFrame};

void fillBox(std::uint32_t* pixels, int x, std::uint32_t colour)
{
    for (int y = 280; y < 280 + side; ++y) {
        std::uint32_t* row = pixels + std::ptrdiff_t{y} * size;
        std::fill(row + x, row + x + side, colour);
    }
}

bool makeBuffer(Buffer& b)
{
    const int bytes = size * size * 4;
    const int fd = memfd_create("floor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, bytes) != 0) {
        return false;
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, bytes);
    close(fd);
    b.handle = wl_shm_pool_create_buffer(pool, 0, size, size, size * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    wl_buffer_add_listener(b.handle, &bufferListener, &b);
    b.pixels = static_cast<std::uint32_t*>(memory);
    std::fill(b.pixels, b.pixels + std::ptrdiff_t{size} * size, 0xff000000u);
    return true;
}

// Shows frame k of the course in a free buffer, damaging the boxes of the
// changes since frame `shownAt` (-1: all of it); false when the compositor
// holds both buffers.
bool showFrame(long k, long shownAt)
{
    Buffer* b = !buffers[0].busy ? &buffers[0] : !buffers[1].busy ? &buffers[1] : nullptr;
    if (b == nullptr) {
        return false;
    }
    const CourseFrames::Target target{b->pixels, size};
    if (b->frameAt < 0) {
        course.first(target);
        b->frameAt = 0;
    }
    for (; b->frameAt != k;
         b->frameAt = static_cast<long>(course.next(static_cast<std::size_t>(b->frameAt)))) {
        course.write(static_cast<std::size_t>(b->frameAt), target);
    }
    wl_surface_attach(windowSurface, b->handle, 0, 0);
    if (shownAt < 0) {
        wl_surface_damage_buffer(windowSurface, 0, 0, size, size);
    } else {
        for (long j = shownAt; j != k;
             j = static_cast<long>(course.next(static_cast<std::size_t>(j)))) {
            for (const surface::Box& d : course.boxes(static_cast<std::size_t>(j))) {
                wl_surface_damage_buffer(windowSurface, d.left, d.top, d.right - d.left,
                                         d.bottom - d.top);
            }
        }
    }
    wl_callback_add_listener(wl_surface_frame(windowSurface), &frameListener, nullptr);
    frameWanted = true;
    b->busy = true;
    wl_surface_commit(windowSurface);
    return true;
}

// Makes the next frame and shows it in a free buffer, damaging its boxes;
// false when the compositor holds both buffers.
bool showLive()
{
    Buffer* b = !buffers[0].busy ? &buffers[0] : !buffers[1].busy ? &buffers[1] : nullptr;
    if (b == nullptr) {
        return false;
    }
    static std::vector<surface::Box> boxes;  // kept, so that a frame allocates nothing
    {
        const std::span<const surface::Box> found = live->next();
        boxes.assign(found.begin(), found.end());
    }
    for (Buffer& other : buffers) {
        if (!other.allStale) {
            other.stale.insert(other.stale.end(), live->differing().begin(),
                               live->differing().end());
        }
    }
    const surface::Box all{0, 0, size, size};
    live->write(b->allStale ? std::span<const surface::Box>(&all, 1)
                            : std::span<const surface::Box>(b->stale),
                {b->pixels, size});
    b->stale.clear();
    b->allStale = false;
    live->shown();
    boxes.resize(surface::mergeBoxes(boxes, damageBoxCost));
    wl_surface_attach(windowSurface, b->handle, 0, 0);
    for (const surface::Box& d : boxes) {
        wl_surface_damage_buffer(windowSurface, d.left, d.top, d.right - d.left, d.bottom - d.top);
    }
    wl_callback_add_listener(wl_surface_frame(windowSurface), &frameListener, nullptr);
    frameWanted = true;
    b->busy = true;
    wl_surface_commit(windowSurface);
    return true;
}

// Shows the box at x in a free buffer, damaging where it was and is; false
// when the compositor holds both buffers.
bool show(int x, int shownAt)
{
    Buffer* b = !buffers[0].busy ? &buffers[0] : !buffers[1].busy ? &buffers[1] : nullptr;
    if (b == nullptr) {
        return false;
    }
    const int before = b->boxAt;
    if (before >= 0) {
        fillBox(b->pixels, before, 0xff000000u);
    }
    fillBox(b->pixels, x, 0xffffff00u);
    b->boxAt = x;
    wl_surface_attach(windowSurface, b->handle, 0, 0);
    if (shownAt < 0 || before < 0) {
        wl_surface_damage_buffer(windowSurface, 0, 0, size, size);
    } else {
        // One box round the box's place on screen, its new place and where
        // this buffer last had it.
        const int left = std::min({shownAt, x, before});
        const int right = std::max({shownAt, x, before}) + side;
        wl_surface_damage_buffer(windowSurface, left, 280, right - left, side);
    }
    wl_callback_add_listener(wl_surface_frame(windowSurface), &frameListener, nullptr);
    frameWanted = true;
    b->busy = true;
    wl_surface_commit(windowSurface);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "course") == 0) {
        course = CourseFrames(2400);  // two minutes
    } else if (argc > 1 && std::strcmp(argv[1], "live") == 0) {
        live.emplace();
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fputs("wl_shm_floor: no Wayland display\n", stderr);
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (compositor == nullptr || shm == nullptr || shell == nullptr) {
        return 1;
    }
    xdg_wm_base_add_listener(shell, &shellListener, nullptr);
    windowSurface = wl_compositor_create_surface(compositor);
    xdg_surface* xs = xdg_wm_base_get_xdg_surface(shell, windowSurface);
    xdg_surface_add_listener(xs, &surfaceListener, nullptr);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(xs);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, nullptr);
    xdg_toplevel_set_title(toplevel, "floor");
    xdg_toplevel_set_min_size(toplevel, size, size);
    xdg_toplevel_set_max_size(toplevel, size, size);
    wl_surface_commit(windowSurface);
    while (!configured && wl_display_dispatch(display) >= 0) {
    }
    if (!makeBuffer(buffers[0]) || !makeBuffer(buffers[1])) {
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    int x = 0, shownAt = -1;
    bool due = true;  // a new place of the box waits to be shown
    for (;;) {
        if (Clock::now() >= next) {
            x = course.empty() ? (x + 1) % (size - side)
                               : static_cast<int>(course.next(static_cast<std::size_t>(x)));
            next += std::chrono::milliseconds(50);
            due = true;
        }
        if (due && !frameWanted &&
            (live             ? showLive()
             : course.empty() ? show(x, shownAt)
                              : showFrame(x, shownAt))) {
            shownAt = x;
            due = false;
        }
        wl_display_flush(display);
        while (wl_display_prepare_read(display) != 0) {
            wl_display_dispatch_pending(display);
        }
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        if (poll(&fd, 1, static_cast<int>(std::max<long>(left, 0))) > 0) {
            if (wl_display_read_events(display) < 0) {
                return 1;
            }
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) {
            return 1;
        }
    }
}
