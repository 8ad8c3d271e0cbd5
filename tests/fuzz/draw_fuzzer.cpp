// Fuzzes the drawing path with arbitrary bit patterns: bodies for TekenPlaneet
// (every float field any 32 bits, NaN and infinity included), the Graph
// operations with any pixel values, and the rasterizer on surfaces of any
// small size with any 64-bit coordinates. Built with libFuzzer, AddressSanitizer
// and UndefinedBehaviorSanitizer; libFuzzer's -timeout bounds each call.
//
// After every input: only palette indices on the surface, and every damage
// extent within its row.

#include "draw/standardlib.h"
#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "platform/surface.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

float AnyFloat(FuzzedDataProvider& in)
{
    return std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
}

PointRc AnyPoint(FuzzedDataProvider& in)
{
    // x is taken in its own statement so that x is always read from the input before y.
    const float x = AnyFloat(in);
    return {x, AnyFloat(in)};
}

// Aborts on any pixel at or above paletteSize, or on a damage extent that is non-empty (left <
// right) and reaches outside 0..width. Empty extents are skipped whatever their bounds: with width
// 10, {3, 12} aborts while {12, 3} passes.
void Check(const surface::Surface& s, const std::vector<surface::Extent>* damage)
{
    for (int k = 0; k < s.width * s.height; ++k) {
        if (s.pixels[k] >= surface::paletteSize) {
            std::abort();
        }
    }
    if (damage != nullptr) {
        for (const surface::Extent& e : *damage) {
            if (e.left < e.right && (e.left < 0 || e.right > s.width)) {
                std::abort();
            }
        }
    }
}

// Each pass builds one body from seven float reads and four points, draws it, and may clear the
// screen. The loop stops once the provider reports no bytes left.
void Bodies(FuzzedDataProvider& in)
{
    while (in.remaining_bytes() > 0) {
        PlaneetRc p{};
        p.massa = AnyFloat(in);
        p.grootte = AnyFloat(in);
        p.krachtnorm = AnyFloat(in);
        p.pos = AnyPoint(in);
        p.snelheid = AnyPoint(in);
        p.kracht = AnyPoint(in);
        p.versnelling = AnyPoint(in);
        TekenPlaneet(p, in.ConsumeBool());
        if (in.ConsumeBool()) {
            Graph::ClearScreen(in.ConsumeIntegralInRange<unsigned>(0, 1));
        }
    }
}

void GraphCalls(FuzzedDataProvider& in)
{
    while (in.remaining_bytes() > 0) {
        auto u = [&] { return in.ConsumeIntegral<std::uint32_t>(); };
        // Colours up to 20 are passed as they come. Check afterwards still requires every stored
        // pixel to be below paletteSize.
        const unsigned colour = in.ConsumeIntegralInRange<unsigned>(0, 20);
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0:
            Graph::Line(u(), u(), u(), u(), colour);
            break;
        case 1:
            Graph::Disc(u(), u(), u(), colour);
            break;
        case 2: {
            // The coordinates are bound to locals before the call because function arguments are
            // evaluated in an unspecified order. This keeps the bytes consumed in a fixed order.
            const std::uint32_t x0 = u(), y0 = u(), x1 = u(), y1 = u();
            StandardLib::Arrow(x0, y0, x1, y1, u(), colour);
            break;
        }
        case 3: {
            std::vector<std::int64_t> xs, ys;
            const auto n = in.ConsumeIntegralInRange<std::size_t>(0, 70);
            for (std::size_t k = 0; k < n; ++k) {
                // The random shift of 0 to 63 bits spreads magnitudes. For example, a shift of 0
                // keeps the full 64-bit value, while 2^40 >> 30 gives 1024 and a shift of 63
                // leaves only 0 or -1.
                xs.push_back(in.ConsumeIntegral<std::int64_t>() >>
                             in.ConsumeIntegralInRange(0, 63));
                ys.push_back(in.ConsumeIntegral<std::int64_t>() >>
                             in.ConsumeIntegralInRange(0, 63));
            }
            Graph::Polygon(xs, ys, colour, in.ConsumeBool());
            break;
        }
        default:
            Graph::ClearScreen(0);
            break;
        }
    }
}

void Rasterizer(FuzzedDataProvider& in)
{
    // Sides of 1 to 64 keep width * height at no more than 4096, so the int product cannot
    // overflow.
    const int width = in.ConsumeIntegralInRange(1, 64);
    const int height = in.ConsumeIntegralInRange(1, 64);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height), 0);
    // There is one extent per row, and each starts as noColumns.
    std::vector<surface::Extent> damage(static_cast<std::size_t>(height), surface::noColumns);
    // Half the time the surface gets no damage array, so the rasterizer's null-damage path is
    // exercised too.
    surface::Surface s{pixels.data(), width, height, in.ConsumeBool() ? damage.data() : nullptr};
    auto coordinate = [&] {
        // Mostly near the surface, sometimes anywhere in 64 bits.
        return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(-200, 200)
                                : in.ConsumeIntegral<std::int64_t>();
    };
    while (in.remaining_bytes() > 0) {
        const unsigned colour = in.ConsumeIntegralInRange<unsigned>(0, 17);
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: {
            const std::int64_t x0 = coordinate(), y0 = coordinate(), x1 = coordinate();
            surface::line(s, x0, y0, x1, coordinate(), colour);
            break;
        }
        case 1: {
            const std::int64_t x = coordinate(), y = coordinate();
            surface::disc(s, x, y, coordinate(), colour);
            break;
        }
        default: {
            std::vector<std::int64_t> xs, ys;
            const auto n = in.ConsumeIntegralInRange<std::size_t>(0, 8);
            for (std::size_t k = 0; k < n; ++k) {
                xs.push_back(coordinate());
                ys.push_back(coordinate());
            }
            surface::polygon(s, xs, ys, colour, in.ConsumeBool());
            break;
        }
        }
    }
    // When the surface was built without damage, the vector still holds its initial noColumns
    // extents.
    Check(s, &damage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The static local opens the shared surface only on the first call. If that fails, every run
    // aborts.
    static const bool opened = Graph::OpenSurface(600, 600);
    if (!opened) {
        std::abort();
    }
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        Bodies(in);
        break;
    case 1:
        GraphCalls(in);
        break;
    default:
        Rasterizer(in);
        // Returns early because the rasterizer drew only on its own surface, which has already
        // been checked.
        return 0;
    }
    // Passing no damage array checks only the palette indices on the shared surface.
    Check(Graph::CurrentSurface(), nullptr);
    return 0;
}
