// Floor for the whole-process measurements: the same window, opened the same
// way, moving one square by a pixel every 50 ms and serving its events;
// nothing else. (A picture that never changes costs some compositors and
// drivers nothing to show again, so it would be no floor for an animation.)

#include <SDL.h>

#include <csignal>
#include <string>

namespace {

volatile std::sig_atomic_t stopping = 0;

extern "C" void onTerm(int)
{
    stopping = 1;
}

}  // namespace

// Ends normally on SIGTERM, so that a preloaded frame clock gets to write.
// The display driver is the first argument ("x11" when none is given), with
// the framebuffer the program uses there: plain on X11, SDL's choice on
// Wayland, which has no plain one.
int main(int argc, char** argv)
{
    std::signal(SIGTERM, onTerm);
    const std::string driver = argc > 1 ? argv[1] : "x11";
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (driver == "x11") {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("Graph", 1, 1, 600, 600, SDL_WINDOW_HIDDEN);
    if (window != nullptr) {
        SDL_SetWindowMinimumSize(window, 600, 600);
        SDL_SetWindowMaximumSize(window, 600, 600);
        SDL_ShowWindow(window);
    }
    SDL_Surface* surface = window != nullptr ? SDL_GetWindowSurface(window) : nullptr;
    if (surface == nullptr) {
        return 1;
    }
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    const Uint32 red = SDL_MapRGB(surface->format, 176, 0, 0);
    SDL_FillRect(surface, nullptr, black);
    int step = 0;
    while (stopping == 0) {
        const Uint64 deadline = SDL_GetTicks64() + 50;
        SDL_Event event;
        for (Uint64 t = SDL_GetTicks64(); t < deadline; t = SDL_GetTicks64()) {
            if (SDL_WaitEventTimeout(&event, static_cast<int>(deadline - t)) != 0) {
                if (event.type == SDL_KEYDOWN) {
                    return 0;
                }
            }
        }
        // A disc-sized square one pixel further each frame: a frame's worth
        // of change, shown the plainest way SDL has.
        SDL_Rect disc{200 + step % 200, 280, 40, 40};
        SDL_FillRect(surface, &disc, black);
        ++disc.x;
        ++step;
        SDL_FillRect(surface, &disc, red);
        if (SDL_UpdateWindowSurface(window) != 0) {
            // The framebuffer went stale (on Wayland, once the compositor has
            // sized the window): a new one, drawn again whole.
            surface = SDL_GetWindowSurface(window);
            if (surface == nullptr) {
                return 1;
            }
            SDL_FillRect(surface, nullptr, black);
        }
    }
    SDL_Quit();
    return 0;
}
