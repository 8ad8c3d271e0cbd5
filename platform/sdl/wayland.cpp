// The SDL window's needs on Wayland.
//
// - The picture drawn here, into shared-memory buffers the compositor reads
//   (XRGB8888, which every compositor takes). SDL 2's own framebuffer on
//   Wayland goes through OpenGL; without a GPU, Mesa's software renderer then
//   draws all 600 by 600 pixels every frame, at some twenty times the CPU of
//   the whole animation drawn here. A buffer is brought up to date with what
//   changed since it was last shown, and only the changed boxes are marked
//   damaged. Two buffers take turns; a third is made only while the
//   compositor holds both.
// - The window's fixed size told to the compositor, before it is first shown
//   (SDL 2.26 drops a size limit set before the window is shown), so that a
//   tiling compositor floats it at its size instead of tiling it.
// - The compositor going away told from a close request, which SDL reports
//   alike.
//
// The buffers' events arrive on a queue of this file's own, dispatched here,
// so that none of SDL's listeners ever sees them.

#include "platform/sdl/display.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xdg-shell-client.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Buffer {
    wl_buffer* handle = nullptr;
    std::uint32_t* pixels = nullptr;
    bool busy = false;  // the compositor may still read it
    // Per row, the columns that changed since this buffer was last shown.
    std::vector<surface::Extent> stale;
};

wl_display* connection = nullptr;
wl_surface* windowSurface = nullptr;
bool damageInBufferPixels = false;  // wl_surface.damage_buffer, where the compositor has it
wl_event_queue* queue = nullptr;
wl_shm* shm = nullptr;
std::array<Buffer, 3> buffers;
std::size_t bufferCount = 0;
int width = 0;
int height = 0;
std::uint32_t colour[surface::paletteSize];

// Damage not yet sent, for a frame no buffer was free for.
std::vector<surface::Box> unsent;
constexpr std::size_t maxUnsent = 64;

bool present()
{
    // Without a runtime directory there is no compositor to reach, and its
    // client library would say so on standard error.
    return SDL_getenv("XDG_RUNTIME_DIR") != nullptr;
}

extern "C" void onGlobal(void* /*data*/, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t /*version*/)
{
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && shm == nullptr) {
        shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    }
}

extern "C" void onGlobalRemoved(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/)
{
}

const wl_registry_listener registryListener{onGlobal, onGlobalRemoved};

extern "C" void onRelease(void* data, wl_buffer* /*buffer*/)
{
    static_cast<Buffer*>(data)->busy = false;
}

const wl_buffer_listener bufferListener{onRelease};

// A new buffer, all of it stale; nullptr when the system has no memory for
// it.
Buffer* newBuffer()
{
    if (bufferCount == buffers.size()) {
        return nullptr;
    }
    const int stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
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
    Buffer& b = buffers[bufferCount];
    b.handle = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    wl_buffer_add_listener(b.handle, &bufferListener, &b);
    b.pixels = static_cast<std::uint32_t*>(memory);
    b.busy = false;
    b.stale.assign(static_cast<std::size_t>(height), surface::Extent{0, width});
    ++bufferCount;
    return &b;
}

bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes);

sdl::ShowBoxes takeDrawing(SDL_Window* window, surface::Surface picture)
{
    SDL_SysWMinfo info;
    if (!sdl::handlesOf(window, SDL_SYSWM_WAYLAND, info)) {
        return nullptr;
    }
    connection = info.info.wl.display;
    windowSurface = info.info.wl.surface;
    damageInBufferPixels = wl_proxy_get_version(reinterpret_cast<wl_proxy*>(windowSurface)) >=
                           WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
    width = picture.width;
    height = picture.height;
    if (info.info.wl.xdg_toplevel != nullptr) {
        // Sent with the first picture's commit, which shows the window.
        xdg_toplevel_set_min_size(info.info.wl.xdg_toplevel, width, height);
        xdg_toplevel_set_max_size(info.info.wl.xdg_toplevel, width, height);
    }

    queue = wl_display_create_queue(connection);
    auto* wrapped = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapped), queue);
    wl_registry* registry = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    const bool answered = wl_display_roundtrip_queue(connection, queue) >= 0;
    wl_registry_destroy(registry);
    if (!answered || shm == nullptr) {
        wl_event_queue_destroy(queue);
        queue = nullptr;
        return sdl::framebuffer(window, picture);  // dear as it is
    }
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        const surface::Rgb c = surface::standardPalette[k];
        colour[k] = 0xff000000u | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
    }
    return newBuffer() != nullptr ? showBoxes : nullptr;
}

bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes)
{
    // Buffers the compositor let go of since the last frame.
    wl_display_dispatch_queue_pending(connection, queue);

    for (std::size_t k = 0; k < bufferCount; ++k) {
        for (const surface::Box& b : boxes) {
            surface::widen(buffers[k].stale, b);
        }
    }
    for (const surface::Box& b : boxes) {
        if (unsent.size() == maxUnsent) {
            // Too many to keep apart: one box round them all.
            surface::Box& all = unsent.front();
            for (const surface::Box& u : unsent) {
                all = {std::min(all.left, u.left), std::min(all.top, u.top),
                       std::max(all.right, u.right), std::max(all.bottom, u.bottom)};
            }
            unsent.resize(1);
        }
        unsent.push_back(b);
    }

    const auto idle =
        std::find_if(buffers.begin(), buffers.begin() + static_cast<long>(bufferCount),
                     [](const Buffer& b) { return !b.busy; });
    Buffer* buffer =
        idle != buffers.begin() + static_cast<long>(bufferCount) ? &*idle : newBuffer();
    if (buffer == nullptr || picture.width != width || picture.height != height) {
        // Every buffer still on screen: the damage waits for the next frame,
        // kept here.
        wl_display_flush(connection);
        return true;
    }
    surface::convertExtents(picture, buffer->stale,
                            {buffer->pixels, static_cast<std::size_t>(width), colour});
    std::fill(buffer->stale.begin(), buffer->stale.end(), surface::noColumns);

    wl_surface_attach(windowSurface, buffer->handle, 0, 0);
    for (const surface::Box& b : unsent) {
        if (damageInBufferPixels) {
            wl_surface_damage_buffer(windowSurface, b.left, b.top, b.right - b.left,
                                     b.bottom - b.top);
        } else {
            wl_surface_damage(windowSurface, b.left, b.top, b.right - b.left, b.bottom - b.top);
        }
    }
    unsent.clear();
    buffer->busy = true;
    wl_surface_commit(windowSurface);
    wl_display_flush(connection);
    return true;
}

bool lost()
{
    // The connection is known once the window is open.
    return connection != nullptr && wl_display_get_error(connection) != 0;
}

}  // namespace

const sdl::DisplaySystem sdl::wayland{
    .driver = "wayland",
    .present = present,
    .takeDrawing = takeDrawing,
    .lost = lost,
};
