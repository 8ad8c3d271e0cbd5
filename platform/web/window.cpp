// The window in a web page: the page's <canvas id="graph">, drawn through
// its 2D context, and the waiting. The boxes the kit sends are put on the
// canvas; the canvas keeps what it shows, so the browser needs nothing from
// the program to repaint it.
//
// A tap on the canvas (or a click on it with a mouse) is a key press in the
// window: a phone has no keys, and the page asks for a tap or a click.
// Taps wait in a count of their own until the program asks; when the run
// ends the canvas stops listening.
//
// Waiting yields to the browser, which runs the page (key presses, taps,
// drawing) meanwhile and resumes the program when the time is up. Nothing
// spins.
//
// The page's frame counter (Module.framesShown) tells how many frames of the
// run the canvas has shown, for whoever watches the page. (A frame that
// changes no pixel would send nothing and not count; the bodies never stand
// still.)

#include "platform/backend.h"

#include <emscripten.h>

#include <array>
#include <cstdint>
#include <cstdlib>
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
    // A click is a tap that did not become a scroll or a zoom: a finger that
    // moves the page over the picture does not end the run.
    var taps = 0;
    var onTap = function(event) {
        if (event.button == 0) {
            taps = Math.min(taps + 1, 256);
        }
    };
    canvas.addEventListener("click", onTap);
    Module["planetenCanvas"] = {
        "context": context,
        "image": null,
        "take": function() {
            if (taps == 0) {
                return 0;
            }
            --taps;
            return 1;
        },
        "stop": function() { canvas.removeEventListener("click", onTap); taps = 0; }
    };
    // The cleared picture shown as the window opens, before the program
    // yields to the page, is frame 0.
    Module["framesShown"] = -1;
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

EM_JS(int, takeTap, (), {
    return Module["planetenCanvas"].take();
});

EM_JS(void, stopTaps, (), {
    Module["planetenCanvas"].stop();
});

// clang-format on

namespace {

extern "C" void stopTapsAtExit()
{
    stopTaps();
}

// The picture in the canvas's RGBA bytes, converted where boxes are sent.
std::vector<std::uint32_t> rgba;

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

bool showBoxes(surface::Surface picture, std::span<const surface::Box> boxes,
               std::span<const surface::Box> differing)
{
    // The page's copy keeps every pixel it was given.
    surface::convertBoxes(picture, differing,
                          {rgba.data(), static_cast<std::size_t>(picture.width), colour.data()});
    static_assert(sizeof(surface::Box) == 4 * sizeof(int));
    putBoxes(rgba.data(), picture.width, picture.height, boxes.data(),
             static_cast<int>(boxes.size()));
    return true;
}

void pollWindow()
{
    // Key presses on the page come through the console; the canvas repaints
    // itself.
    if (takeTap() != 0) {
        kit::keyPressed({});
    }
}

bool openWindow(int /*x*/, int /*y*/, surface::Surface picture)
{
    // The page places the canvas; the position asked for has no meaning there.
    if (openCanvas(picture.width, picture.height) == 0) {
        return false;
    }
    rgba.assign(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height),
                0);
    std::atexit(stopTapsAtExit);
    return true;
}

void wait(int ms)
{
    emscripten_sleep(static_cast<unsigned>(ms));
}

}  // namespace backend
