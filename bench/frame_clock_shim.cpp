// Preloaded into a program that puts its frames on X11 as images (the
// program, bench/xlib_floor), this notes the time of every frame put, to
// measure frame periods from outside. A frame is a burst of XShmPutImage or
// XPutImage calls, one a box, so only a put that follows a gap is noted: the
// first of its frame.
// The times (CLOCK_MONOTONIC, nanoseconds), one a line, the first being the
// moment the program was loaded, go to the file named by FRAME_CLOCK_OUT at
// exit.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

std::uint64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

constexpr std::size_t capacity = 1 << 20;
std::array<std::uint64_t, capacity> stamps;
std::size_t count = 0;

struct Recorder {
    Recorder() { stamps[count++] = now(); }
    ~Recorder()
    {
        const char* path = std::getenv("FRAME_CLOCK_OUT");
        if (path == nullptr) {
            return;
        }
        if (std::FILE* out = std::fopen(path, "w")) {
            for (std::size_t k = 0; k < count; ++k) {
                std::fprintf(out, "%llu\n", static_cast<unsigned long long>(stamps[k]));
            }
            std::fclose(out);
        }
    }
} recorder;

// Puts closer together than this belong to one frame: a frame's boxes go
// back to back, and frames come 50 ms apart.
constexpr std::uint64_t gap = 10'000'000;
std::uint64_t lastPut = 0;

void note()
{
    const std::uint64_t t = now();
    if ((lastPut == 0 || t - lastPut >= gap) && count < capacity) {
        stamps[count++] = t;
    }
    lastPut = t;
}

using ShmPut = Bool (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned,
                        Bool);
using Put = int (*)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned);

}  // namespace

extern "C" Bool XShmPutImage(Display* display, Drawable d, GC gc, XImage* image, int srcX, int srcY,
                             int dstX, int dstY, unsigned width, unsigned height, Bool sendEvent)
{
    static const auto real = reinterpret_cast<ShmPut>(dlsym(RTLD_NEXT, "XShmPutImage"));
    note();
    return real(display, d, gc, image, srcX, srcY, dstX, dstY, width, height, sendEvent);
}

extern "C" int XPutImage(Display* display, Drawable d, GC gc, XImage* image, int srcX, int srcY,
                         int dstX, int dstY, unsigned width, unsigned height)
{
    static const auto real = reinterpret_cast<Put>(dlsym(RTLD_NEXT, "XPutImage"));
    note();
    return real(display, d, gc, image, srcX, srcY, dstX, dstY, width, height);
}
