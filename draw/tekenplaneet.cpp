#include "draw/tekenplaneet.h"

#include "draw/standardlib.h"
#include "platform/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr float pijlSchaal = 5.0f;
constexpr std::uint32_t pijlPunt = 10;

// The largest pixel value that can be passed to the drawing calls.
constexpr double grootstePixel = 4294967295.0;

constexpr double F(float value)
{
    return static_cast<double>(value);
}

// Truncation toward zero of a value known to lie in [0, grootstePixel].
std::uint32_t T(double v)
{
    return static_cast<std::uint32_t>(v);
}

// A disc radius as a pixel value: truncated, and held to the pixel range so
// that no conversion overflows.
std::uint32_t Straal(float grootte)
{
    if (!(grootte > 0.0f)) {
        return 0;
    }
    return T(std::min(F(grootte), grootstePixel));
}

struct Schacht {
    std::uint32_t x0, y0, x1, y1;
};

// The shaft from `van` to `tip`, both with coordinates > 0, as pixel values.
// Where it runs past the largest pixel value it is cut off along its own line,
// so the part that can be seen keeps its true direction. An infinite tip
// coordinate points straight along its axis. False when nothing of the shaft
// lies within the pixel range.
bool MaakSchacht(PointRc van, PointRc tip, Schacht& schacht)
{
    double sx = F(van.x), sy = F(van.y);
    double ex = F(tip.x), ey = F(tip.y);
    if (!std::isfinite(sx) || !std::isfinite(sy)) {
        return false;
    }
    if (std::isinf(ex) || std::isinf(ey)) {
        // Only +inf can pass the > 0 test: the shaft is a ray along the axis
        // (or axes) that went infinite.
        ex = std::isinf(ex) ? sx + 4.0 * grootstePixel : sx;
        ey = std::isinf(ey) ? sy + 4.0 * grootstePixel : sy;
    }

    double t0 = 0.0, t1 = 1.0;
    for (const auto& [s, e] : {std::pair{sx, ex}, std::pair{sy, ey}}) {
        if (s > grootstePixel && e > grootstePixel) {
            return false;
        }
        if (s > grootstePixel) {
            t0 = std::max(t0, (s - grootstePixel) / (s - e));
        } else if (e > grootstePixel) {
            t1 = std::min(t1, (grootstePixel - s) / (e - s));
        }
    }
    if (t0 > t1) {
        return false;
    }
    // An end that is not cut off is taken as it stands, not recomputed.
    auto punt = [](double s, double e, double t) {
        const double v = t == 0.0 ? s : t == 1.0 ? e : s + t * (e - s);
        return T(std::clamp(v, 0.0, grootstePixel));
    };
    schacht = {punt(sx, ex, t0), punt(sy, ey, t0), punt(sx, ex, t1), punt(sy, ey, t1)};
    return true;
}

void TekenPijl(PointRc pos, PointRc vector, unsigned kleur)
{
    const PointRc tip = {static_cast<float>(F(vector.x) * F(pijlSchaal) + F(pos.x)),
                         static_cast<float>(F(vector.y) * F(pijlSchaal) + F(pos.y))};
    Schacht schacht{};
    if (tip.x > 0.0f && tip.y > 0.0f && MaakSchacht(pos, tip, schacht)) {
        StandardLib::Arrow(schacht.x0, schacht.y0, schacht.x1, schacht.y1, pijlPunt, kleur);
    }
}

}  // namespace

void TekenPlaneet(PlaneetRc planeet, bool wissen)
{
    const unsigned kleur_planeet = wissen ? 0 : 4;
    const unsigned kleur_snelheid = wissen ? 0 : 2;
    const unsigned kleur_kracht = wissen ? 0 : 1;

    if (!(planeet.pos.x > 0.0f && planeet.pos.y > 0.0f)) {
        return;
    }
    if (F(planeet.pos.x) <= grootstePixel && F(planeet.pos.y) <= grootstePixel) {
        Graph::Disc(T(F(planeet.pos.x)), T(F(planeet.pos.y)), Straal(planeet.grootte),
                    kleur_planeet);
    }
    TekenPijl(planeet.pos, planeet.snelheid, kleur_snelheid);
    TekenPijl(planeet.pos, planeet.kracht, kleur_kracht);
}
