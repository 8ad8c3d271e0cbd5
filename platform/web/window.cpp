// The window in a web page: the page's <canvas id="graph">, drawn through
// its 2D context. The surface is shown once per frame, complete, when the
// program asks whether a key was pressed; only the boxes that changed are
// put on the canvas. The canvas keeps what it shows, so the browser needs
// nothing from the program to repaint it.
//
// The page's frame counter (Module.framesShown) tells how many frames the
// canvas has shown, for whoever watches the page.

#include "platform/backend.h"
#include "platform/graph.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

// clang-format off

EM_JS(int, openCanvas, (int width, int height), {
    var canvas = document.getElementById("graph");
    var context = canvas && canvas.getContext ? canvas.getContext("2d", {"alpha": false}) : null;
    if (!context) {
        return 0;
    }
    canvas.width = width;
    canvas.height = height;
    Module["planetenCanvas"] = {"context": context, "image": null};
    Module["framesShown"] = 0;
    return 1;
});

// Puts boxes of the 32-bit picture at `pixels` on the canvas; a box is four
// ints: left, top, right, bottom.
EM_JS(void, putBoxes, (const void* pixels, int width, int height, const void* boxes, int count), {
    var canvas = Module["planetenCanvas"];
    if (!canvas.image || canvas.image.data.buffer !== HEAPU8.buffer) {
        var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
        canvas.image = new ImageData(bytes, width, height);
    }
    for (var k = 0; k < count; ++k) {
        var box = (boxes >> 2) + 4 * k;
        var left = HEAP32[box];
        var top = HEAP32[box + 1];
        canvas.context.putImageData(canvas.image, 0, 0, left, top, HEAP32[box + 2] - left,
                                    HEAP32[box + 3] - top);
    }
    Module["framesShown"] += 1;
});

// clang-format on

namespace {

bool canvasOpen = false;

// The picture as last put on the canvas, as palette indices and as the
// canvas's RGBA bytes, and per row the columns that may differ from it.
std::vector<std::uint8_t> shown;
std::vector<std::uint32_t> rgba;
std::vector<surface::Extent> changes;
std::array<surface::Box, 64> boxes;

// Unchanged pixels that do not split a box: a call costs more than a few
// pixels.
constexpr int joinGap = 16;

// The palette as the canvas's bytes R, G, B, A read as one little-endian
// word, opaque.
std::array<std::uint32_t, surface::paletteSize> colours()
{
    std::array<std::uint32_t, surface::paletteSize> c{};
    for (unsigned k = 0; k < surface::paletteSize; ++k) {
        const surface::Rgb& p = surface::standardPalette[k];
        c[k] = std::uint32_t{p.r} | std::uint32_t{p.g} << 8U | std::uint32_t{p.b} << 16U |
               std::uint32_t{0xff} << 24U;
    }
    return c;
}

const std::array<std::uint32_t, surface::paletteSize> colour = colours();

}  // namespace

namespace backend {

bool windowOpen()
{
    return canvasOpen;
}

void showFrame()
{
    if (!canvasOpen) {
        return;
    }
    const surface::Surface s = Graph::CurrentSurface();
    Graph::TakeChanges(changes);
    const std::size_t count = surface::changedBoxes(s, shown.data(), changes, boxes, joinGap);
    // Every changed pixel lies in a box: convert the boxes' columns of each
    // row they cross.
    std::fill(changes.begin(), changes.end(), surface::noColumns);
    for (std::size_t k = 0; k < count; ++k) {
        const surface::Box& b = boxes[k];
        for (int y = b.top; y < b.bottom; ++y) {
            surface::Extent& e = changes[static_cast<std::size_t>(y)];
            e = e.left < e.right
                    ? surface::Extent{std::min(e.left, b.left), std::max(e.right, b.right)}
                    : surface::Extent{b.left, b.right};
        }
    }
    const surface::Rgb32Target out{rgba.data(), static_cast<std::size_t>(s.width), colour.data()};
    surface::convertExtents(s, changes, out);
    static_assert(sizeof(surface::Box) == 4 * sizeof(int));
    putBoxes(rgba.data(), s.width, s.height, boxes.data(), static_cast<int>(count));
}

void pollWindow()
{
    // Key presses on the page come through the console; the canvas repaints
    // itself.
}

bool openWindow(int /*x*/, int /*y*/, surface::Surface picture)
{
    // The page places the canvas; the position asked for has no meaning there.
    if (canvasOpen || openCanvas(picture.width, picture.height) == 0) {
        return false;
    }
    const auto pixels =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    // Nothing shown yet: no index matches, so the first frame is put whole.
    shown.assign(pixels, std::uint8_t{0xff});
    rgba.assign(pixels, 0);
    changes.assign(static_cast<std::size_t>(picture.height), surface::Extent{0, picture.width});
    // A new opaque canvas is black, as the new surface is.
    canvasOpen = true;
    return true;
}

}  // namespace backend
