// Drawing the window through SDL's framebuffer: the pixels that changed
// converted into the window surface SDL gives (it keeps the others), then
// the boxes sent with one update.
//
// The framebuffer is taken once and kept: asking SDL for it every frame
// costs a new texture each time where the framebuffer is one (Wayland). A
// 32-bit framebuffer gets the palette colours written straight in; any
// other format or size gets the boxes converted and clipped by SDL from an
// 8-bit view of the surface.

#include "platform/backend.h"
#include "platform/sdl/display.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

SDL_Window* window = nullptr;
SDL_Surface* target = nullptr;
SDL_Surface* indexed = nullptr;  // the drawing surface seen through SDL, 8-bit with the palette
std::array<SDL_Rect, 64> rects;
// The framebuffer was taken since the last frame drawn into it: nothing in
// it is known.
bool targetNew = false;

// The palette in the 32-bit framebuffer's format, with the bits outside the
// colour masks set (opaque on a visual with alpha).
std::uint32_t colour[surface::paletteSize];

bool takeTarget()
{
    if (target == nullptr) {
        target = SDL_GetWindowSurface(window);
        if (target == nullptr) {
            return false;
        }
        targetNew = true;
        const SDL_PixelFormat* f = target->format;
        const std::uint32_t unused = ~(f->Rmask | f->Gmask | f->Bmask);
        for (unsigned k = 0; k < surface::paletteSize; ++k) {
            const surface::Rgb c = surface::standardPalette[k];
            colour[k] = SDL_MapRGB(f, c.r, c.g, c.b) | unused;
        }
    }
    return true;
}

bool show(surface::Surface picture, std::span<const surface::Box> boxes,
          std::span<const surface::Box> differing)
{
    if (!takeTarget()) {
        return false;
    }
    const bool direct = target->format->BytesPerPixel == 4 && !SDL_MUSTLOCK(target) &&
                        target->w >= picture.width && target->h >= picture.height;
    if (direct) {
        // The framebuffer keeps what it was given: only what differs, or
        // all of it into a new one.
        const surface::Box all{0, 0, picture.width, picture.height};
        surface::convertBoxes(picture,
                              targetNew ? std::span<const surface::Box>(&all, 1) : differing,
                              {static_cast<std::uint32_t*>(target->pixels),
                               static_cast<std::size_t>(target->pitch) / 4, colour});
    }
    targetNew = false;
    std::size_t sent = 0;
    while (sent < boxes.size()) {
        const std::span<const surface::Box> part =
            boxes.subspan(sent, std::min(rects.size(), boxes.size() - sent));
        for (std::size_t k = 0; k < part.size(); ++k) {
            const surface::Box& b = part[k];
            rects[k] = {b.left, b.top, b.right - b.left, b.bottom - b.top};
        }
        if (!direct) {
            for (std::size_t k = 0; k < part.size(); ++k) {
                SDL_Rect rect = rects[k];
                SDL_BlitSurface(indexed, &rects[k], target, &rect);
            }
        }
        if (SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(part.size())) !=
            0) {
            // The framebuffer went stale (a compositor's first configure):
            // a new one, which shows nothing yet.
            target = nullptr;
            kit::windowLostPicture();
            return false;
        }
        sent += part.size();
    }
    return true;
}

}  // namespace

namespace sdl {

ShowBoxes framebuffer(SDL_Window* w, surface::Surface picture)
{
    window = w;
    indexed = SDL_CreateRGBSurfaceWithFormatFrom(picture.pixels, picture.width, picture.height, 8,
                                                 picture.width, SDL_PIXELFORMAT_INDEX8);
    if (indexed == nullptr) {
        return nullptr;
    }
    SDL_Color colours[surface::paletteSize];
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        const surface::Rgb c = surface::standardPalette[k];
        colours[k] = {c.r, c.g, c.b, 255};
    }
    if (SDL_SetPaletteColors(indexed->format->palette, colours, 0, surface::paletteSize) != 0 ||
        !takeTarget()) {
        SDL_FreeSurface(indexed);
        indexed = nullptr;
        return nullptr;
    }
    return show;
}

void dropFramebuffer()
{
    target = nullptr;
}

}  // namespace sdl
