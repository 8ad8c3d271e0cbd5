// Floor for the whole-process measurement: the same window, opened the same
// way, showing one fixed 600 by 600 frame every 50 ms and serving its events;
// nothing else.

#include <SDL.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t stopping = 0;

extern "C" void onTerm(int)
{
    stopping = 1;
}

}  // namespace

// Ends normally on SIGTERM, so that a preloaded frame clock gets to write.
int main()
{
    std::signal(SIGTERM, onTerm);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("Graph", 1, 1, 600, 600, SDL_WINDOW_SHOWN);
    SDL_Surface* surface = window != nullptr ? SDL_GetWindowSurface(window) : nullptr;
    if (surface == nullptr) {
        return 1;
    }
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    const SDL_Rect disc{280, 280, 40, 40};
    SDL_FillRect(surface, &disc, SDL_MapRGB(surface->format, 176, 0, 0));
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
        SDL_UpdateWindowSurface(window);
    }
    SDL_Quit();
    return 0;
}
