// The SDL window's needs on Wayland: telling the compositor going away from
// a close request, which SDL reports alike.

#include "platform/sdl/display.h"

#include <wayland-client.h>

namespace sdl {

bool displayLost(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_WAYLAND &&
           wl_display_get_error(info.info.wl.display) != 0;
}

}  // namespace sdl
