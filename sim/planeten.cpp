#include "sim/planeten.h"

#include <cmath>
#include <limits>

// The step's arithmetic is IEEE 754's, where it is defined for every input:
// bodies on one spot, or a body without mass, divide by zero into an
// infinity, and a double beyond a float's range rounds to one. The drawing
// takes infinities and NaN as they come.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the step needs IEEE 754 floating point");

PlanetenRc planeten{};
float afstand = 0.0f;
float alfa = 0.0f;

namespace {

// A float constant promoted to double, so the literal stays visibly float.
constexpr double F(float value)
{
    return static_cast<double>(value);
}

void Zet(PlaneetRc& planeet, PointRc pos, PointRc snelheid, float massa, float grootte)
{
    planeet.pos = pos;
    planeet.snelheid = snelheid;
    planeet.massa = massa;
    planeet.grootte = grootte;
}

}  // namespace

void Initialisatie()
{
    Zet(planeten[1], {201.0f, 300.0f}, {-1.5f, -0.8f}, 36.0f, 19.0f);
    Zet(planeten[2], {150.0f, 140.0f}, {13.0f, -1.0f}, 4.0f, 7.0f);
    Zet(planeten[3], {402.0f, 300.0f}, {5.0f, 9.0f}, 4.0f, 7.0f);
}

double CalculateDistance(PointRc p1, PointRc p2)
{
    const double dx = F(p1.x) - F(p2.x);
    const float dx2 = static_cast<float>(dx * dx);
    const double dy = F(p1.y) - F(p2.y);
    return std::sqrt(F(dx2) + dy * dy);
}

void Stap(int i)
{
    PlaneetRc& p = planeten[i];

    p.kracht = {0.0f, 0.0f};
    for (int j = 1; j <= aantalPlaneten; ++j) {
        if (j == i) {
            continue;
        }
        const PlaneetRc& q = planeten[j];

        afstand = static_cast<float>(CalculateDistance(p.pos, q.pos));
        p.krachtnorm =
            static_cast<float>(F(p.massa) * F(1000.0f) * F(q.massa) / (F(afstand) * F(afstand)));

        const float dy = static_cast<float>(F(q.pos.y) - F(p.pos.y));
        const double dx = F(q.pos.x) - F(p.pos.x);
        if (dx != 0.0) {
            alfa = static_cast<float>(std::atan(F(dy) / dx));
            if (q.pos.x < p.pos.x) {
                alfa = static_cast<float>(F(alfa) + F(3.14f));
            }
        } else {
            alfa = p.pos.y < q.pos.y ? 1.57f : -1.57f;
        }

        p.kracht.x = static_cast<float>(std::cos(F(alfa)) * F(p.krachtnorm) + F(p.kracht.x));
        p.kracht.y = static_cast<float>(std::sin(F(alfa)) * F(p.krachtnorm) + F(p.kracht.y));
    }

    p.versnelling.x = static_cast<float>(F(p.kracht.x) / F(p.massa));
    p.versnelling.y = static_cast<float>(F(p.kracht.y) / F(p.massa));

    p.pos.x = static_cast<float>(F(p.snelheid.x) * F(0.2f) + F(p.pos.x) +
                                 F(p.versnelling.x) * F(0.04f) / F(2.0f));
    p.pos.y = static_cast<float>(F(p.snelheid.y) * F(0.2f) + F(p.pos.y) +
                                 F(p.versnelling.y) * F(0.04f) / F(2.0f));

    p.snelheid.x = static_cast<float>(F(p.versnelling.x) * F(0.2f) + F(p.snelheid.x));
    p.snelheid.y = static_cast<float>(F(p.versnelling.y) * F(0.2f) + F(p.snelheid.y));
}
