// Preloaded into a program that shows frames with SDL, this notes the time of
// every SDL_UpdateWindowSurface(Rects) call, to measure frame periods from outside.
// The times (CLOCK_MONOTONIC, nanoseconds), one a line, the first being the
// moment the program was loaded, go to the file named by FRAME_CLOCK_OUT at
// exit.

#include <SDL.h>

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

using Update = int (*)(SDL_Window*);
using UpdateRects = int (*)(SDL_Window*, const SDL_Rect*, int);

void note()
{
    if (count < capacity) {
        stamps[count++] = now();
    }
}

}  // namespace

extern "C" int SDL_UpdateWindowSurface(SDL_Window* window)
{
    static const auto real = reinterpret_cast<Update>(dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface"));
    const int result = real(window);
    note();
    return result;
}

extern "C" int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count)
{
    static const auto real =
        reinterpret_cast<UpdateRects>(dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects"));
    const int result = real(window, rects, count);
    note();
    return result;
}
