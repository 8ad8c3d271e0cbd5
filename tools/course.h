// A picture of the whole course: each body's path in its own colour, fitted
// with a margin to the paths and the program's 600 by 600 window, which is
// drawn as a grey outline; each path's start is marked with a ringed dot.
// Drawn with the project's rasterizer on a surface of its own.
#pragma once

#include "platform/surface.h"
#include "sim/planeten.h"

#include <cstdint>
#include <vector>

class CoursePicture {
  public:
    static constexpr int longSide = 1000;  // pixels, margins included
    static constexpr int margin = 24;
    static constexpr int windowSide = 600;
    static constexpr unsigned windowColour = 8;                           // dark grey
    static constexpr unsigned pathColour[aantalPlaneten] = {12, 10, 14};  // red, green, yellow

    // First pass: every state the paths go through.
    void include(const PlanetenRc& state);

    // Second pass: sizes the picture, draws the window's outline, and starts
    // the paths at `state`.
    void begin(const PlanetenRc& state);
    // Extends every path to `state`.
    void add(const PlanetenRc& state);
    // Marks the starts and gives the picture.
    surface::Surface finish();

    // Where a course point lands in the picture.
    std::int64_t column(float x) const;
    std::int64_t row(float y) const;

  private:
    struct Pixel {
        std::int64_t x, y;
        bool valid;
    };
    Pixel place(PointRc p) const;

    double minX_ = 0.0, minY_ = 0.0, maxX_ = windowSide, maxY_ = windowSide;
    double scale_ = 1.0;
    std::vector<std::uint8_t> pixels_;
    surface::Surface picture_{nullptr, 0, 0};
    Pixel start_[aantalPlaneten]{};
    Pixel last_[aantalPlaneten]{};
};
