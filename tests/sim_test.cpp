// The bodies, the starting scene and the gravity step.
//
// Expected states come from a separate reference computation of the step
// (tests/reference/step.py, with explicit 32-bit rounding at each stored
// value), written here as hexadecimal floats so that every bit is compared.

#include "sim/planeten.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

struct Toestand {
    float x, y, vx, vy, fx, fy, ax, ay;
};

void ExpectBits(float actual, float expected, const char* what)
{
    EXPECT_EQ(std::bit_cast<std::uint32_t>(actual), std::bit_cast<std::uint32_t>(expected))
        << what << ": " << actual << " (" << std::hexfloat << actual << ") vs " << expected;
}

void ExpectToestand(const PlaneetRc& p, const Toestand& t)
{
    ExpectBits(p.pos.x, t.x, "pos.x");
    ExpectBits(p.pos.y, t.y, "pos.y");
    ExpectBits(p.snelheid.x, t.vx, "snelheid.x");
    ExpectBits(p.snelheid.y, t.vy, "snelheid.y");
    ExpectBits(p.kracht.x, t.fx, "kracht.x");
    ExpectBits(p.kracht.y, t.fy, "kracht.y");
    ExpectBits(p.versnelling.x, t.ax, "versnelling.x");
    ExpectBits(p.versnelling.y, t.ay, "versnelling.y");
}

void Frames(int count)
{
    for (int frame = 0; frame < count; ++frame) {
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
        }
    }
}

class Scene : public ::testing::Test {
  protected:
    void SetUp() override
    {
        planeten = PlanetenRc{};
        Initialisatie();
    }

    // Puts the three bodies at the given places, at rest, with unit masses.
    static void Plaats(PointRc a, PointRc b, PointRc c)
    {
        planeten = PlanetenRc{};
        int i = 1;
        for (PointRc pos : {a, b, c}) {
            planeten[i].pos = pos;
            planeten[i].massa = 1.0f;
            planeten[i].grootte = 1.0f;
            ++i;
        }
    }
};

TEST_F(Scene, StartingSceneSetsOnlyPositionVelocityMassAndSize)
{
    const struct {
        PointRc pos, snelheid;
        float massa, grootte;
    } expected[] = {
        {{201.0f, 300.0f}, {-1.5f, -0.8f}, 36.0f, 19.0f},
        {{150.0f, 140.0f}, {13.0f, -1.0f}, 4.0f, 7.0f},
        {{402.0f, 300.0f}, {5.0f, 9.0f}, 4.0f, 7.0f},
    };
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const PlaneetRc& p = planeten[i];
        const auto& e = expected[i - 1];
        EXPECT_EQ(p.pos.x, e.pos.x);
        EXPECT_EQ(p.pos.y, e.pos.y);
        EXPECT_EQ(p.snelheid.x, e.snelheid.x);
        EXPECT_EQ(p.snelheid.y, e.snelheid.y);
        EXPECT_EQ(p.massa, e.massa);
        EXPECT_EQ(p.grootte, e.grootte);
        EXPECT_EQ(p.krachtnorm, 0.0f);
        EXPECT_EQ(p.kracht.x, 0.0f);
        EXPECT_EQ(p.kracht.y, 0.0f);
        EXPECT_EQ(p.versnelling.x, 0.0f);
        EXPECT_EQ(p.versnelling.y, 0.0f);
    }
}

TEST_F(Scene, RecordKeepsItsFieldOrder)
{
    EXPECT_EQ(offsetof(PlaneetRc, massa), 0u);
    EXPECT_LT(offsetof(PlaneetRc, massa), offsetof(PlaneetRc, grootte));
    EXPECT_LT(offsetof(PlaneetRc, grootte), offsetof(PlaneetRc, krachtnorm));
    EXPECT_LT(offsetof(PlaneetRc, krachtnorm), offsetof(PlaneetRc, pos));
    EXPECT_LT(offsetof(PlaneetRc, pos), offsetof(PlaneetRc, snelheid));
    EXPECT_LT(offsetof(PlaneetRc, snelheid), offsetof(PlaneetRc, kracht));
    EXPECT_LT(offsetof(PlaneetRc, kracht), offsetof(PlaneetRc, versnelling));
}

TEST(Distance, RoundsTheXSquareBeforeAddingTheYSquare)
{
    // 3-4-5 by hand.
    EXPECT_EQ(CalculateDistance({0.0f, 0.0f}, {3.0f, 4.0f}), 5.0);
    // Starting bodies 1 and 2: 51^2 + 160^2 = 28201, root unrounded.
    EXPECT_EQ(CalculateDistance({201.0f, 300.0f}, {150.0f, 140.0f}), std::sqrt(28201.0));
    // dx = 4097: dx^2 = 16785409 is not a float and rounds to 16785408 first;
    // the y square is small enough to show the difference.
    EXPECT_EQ(CalculateDistance({4097.0f, 1.0f}, {0.0f, 0.0f}), std::sqrt(16785408.0 + 1.0));
    EXPECT_NE(CalculateDistance({4097.0f, 1.0f}, {0.0f, 0.0f}), std::sqrt(16785409.0 + 1.0));
}

TEST_F(Scene, FirstFrameMatchesTheReferenceBitForBit)
{
    Frames(1);
    ExpectToestand(planeten[1], {0x1.9166f8p+7f, 0x1.2bd65ap+8f, -0x1.7d25b6p+0f, -0x1.a76e68p-1f,
                                 0x1.00bdd8p+1f, -0x1.373420p+2f, 0x1.c86df2p-5f, -0x1.14a01cp-3f});
    ExpectToestand(planeten[2], {0x1.31378ep+7f, 0x1.17a658p+7f, 0x1.a2b854p+3f, -0x1.809202p-1f,
                                 0x1.b3343ep+0f, 0x1.3e92fap+2f, 0x1.b3343ep-2f, 0x1.3e92fap+0f});
    ExpectToestand(planeten[3],
                   {0x1.92fb42p+8f, 0x1.2dccaep+8f, 0x1.342328p+2f, 0x1.1fd8eep+3f, -0x1.da81c4p+1f,
                    -0x1.86b6e4p-4f, -0x1.da81c4p-1f, -0x1.86b6e4p-6f});
}

TEST_F(Scene, ThousandsOfFramesMatchTheReferenceBitForBit)
{
    // The course is chaotic: one differently rounded value anywhere would
    // have moved these by far more than a bit. Every body is checked at each
    // frame: by frame 5,000 body 2 has left and feels almost nothing, so a
    // fault can show in the other two only. Values from
    // tests/reference/step.py 1000 5000 20000.
    const struct {
        int frame;
        Toestand body[3];
    } expected[] = {
        {1000,
         {{0x1.43f7b8p+8f, 0x1.3bc85cp+8f, -0x1.0238a6p+0f, 0x1.672684p+1f, -0x1.649fc2p+2f,
           -0x1.fe4260p+2f, -0x1.3cffc8p-3f, -0x1.c59056p-3f},
          {0x1.10f198p+8f, 0x1.8b31c8p+7f, 0x1.766e48p+3f, -0x1.e9ecf4p+3f, 0x1.ca6f10p+1f,
           0x1.077ad6p+3f, 0x1.ca6f10p-1f, 0x1.077ad6p+1f},
          {0x1.3acd22p+5f, 0x1.571992p+8f, 0x1.a1582ap+0f, -0x1.0eec2cp+3f, 0x1.ec7abcp+0f,
           -0x1.2851bcp-2f, 0x1.ec7abcp-2f, -0x1.2851bcp-4f}}},
        {5000,
         {{0x1.48536ap+8f, 0x1.f6854ep+8f, -0x1.a743aep-5f, 0x1.dec338p-3f, 0x1.38f57cp-4f,
           0x1.525ba8p-4f, 0x1.162f8ap-9f, 0x1.2cc340p-9f},
          {0x1.49384ap+11f, -0x1.39e108p+10f, 0x1.ac989ep+2f, -0x1.185246p+2f, -0x1.d9b12cp-7f,
           0x1.81d860p-7f, -0x1.d9b12cp-9f, 0x1.81d860p-9f},
          {0x1.e0d1a6p+9f, 0x1.68928cp+10f, -0x1.0d9a8cp+1f, 0x1.001206p+2f, -0x1.fc9b90p-5f,
           -0x1.8217e2p-4f, -0x1.fc9b90p-7f, -0x1.8217e2p-6f}}},
        {20000,
         {{-0x1.46cd7cp+7f, 0x1.0c325ap+11f, -0x1.d3e020p-4f, 0x1.19a618p-7f, 0x1.50b96ap-4f,
           0x1.28816ep-4f, 0x1.2b4f7ap-9f, 0x1.078f7ep-9f},
          {0x1.3407e8p+14f, -0x1.792102p+13f, 0x1.5cc316p+2f, -0x1.b61c76p+1f, -0x1.c7e4ccp-13f,
           0x1.4a5a00p-13f, -0x1.c7e4ccp-15f, 0x1.4a5a00p-15f},
          {0x1.5bd428p+9f, 0x1.6b4c46p+11f, -0x1.2483f4p-2f, 0x1.503302p+2f, -0x1.504ce6p-4f,
           -0x1.2899d6p-4f, -0x1.504ce6p-6f, -0x1.2899d6p-6f}}},
    };
    int done = 0;
    for (const auto& e : expected) {
        Frames(e.frame - done);
        done = e.frame;
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << e.frame << " body " << i);
            ExpectToestand(planeten[i], e.body[i - 1]);
        }
    }
}

TEST_F(Scene, BodiesAreSteppedOneAfterAnother)
{
    // Body 2 must feel body 1 where body 1's own step has just put it.
    Stap(1);
    Stap(2);
    const float afterBodyOne = planeten[2].kracht.x;

    SetUp();
    Stap(2);
    EXPECT_NE(std::bit_cast<std::uint32_t>(planeten[2].kracht.x),
              std::bit_cast<std::uint32_t>(afterBodyOne));
}

TEST_F(Scene, StepReadsNoScratchFromTheFrameBefore)
{
    PlanetenRc polluted = planeten;
    for (PlaneetRc& p : polluted.body) {
        p.krachtnorm = 1e30f;
        p.kracht = {-7.0f, 1e20f};
        p.versnelling = {NAN, NAN};
    }
    PlanetenRc clean = planeten;

    planeten = polluted;
    Frames(1);
    polluted = planeten;
    planeten = clean;
    Frames(1);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        ExpectToestand(polluted[i],
                       {planeten[i].pos.x, planeten[i].pos.y, planeten[i].snelheid.x,
                        planeten[i].snelheid.y, planeten[i].kracht.x, planeten[i].kracht.y,
                        planeten[i].versnelling.x, planeten[i].versnelling.y});
    }
}

// One partner placed around body 1 (the third far away on the same line so
// that its pull has a known direction too); the force direction shows alfa.
struct Direction {
    const char* name;
    PointRc partner;
    float expectedAlfa;
    float expectedNorm;  // unit masses: 1000 / afstand^2
};

class PartnerDirection : public Scene, public ::testing::WithParamInterface<Direction> {};

TEST_P(PartnerDirection, GivesTheStatedAngle)
{
    const Direction& d = GetParam();
    // Bodies 1 and 3 at the same place as body 2 but for the partner: put
    // body 3 exactly on body 2 so both pull the same way.
    Plaats({100.0f, 100.0f}, d.partner, d.partner);
    Stap(1);
    EXPECT_EQ(alfa, d.expectedAlfa);
    EXPECT_EQ(planeten[1].krachtnorm, d.expectedNorm);
    // Two equal pulls, summed one after the other into float.
    const double norm = d.expectedNorm;
    const double cosine = std::cos(static_cast<double>(d.expectedAlfa));
    const double sine = std::sin(static_cast<double>(d.expectedAlfa));
    EXPECT_EQ(planeten[1].kracht.x,
              static_cast<float>(cosine * norm + static_cast<float>(cosine * norm)));
    EXPECT_EQ(planeten[1].kracht.y,
              static_cast<float>(sine * norm + static_cast<float>(sine * norm)));
    EXPECT_TRUE(std::isfinite(planeten[1].pos.x) && std::isfinite(planeten[1].pos.y));
}

INSTANTIATE_TEST_SUITE_P(
    Step, PartnerDirection,
    // At distance 10 each unit mass pulls with 1000 / 100 = 10.
    ::testing::Values(
        Direction{"below", {100.0f, 110.0f}, 1.57f, 10.0f},
        Direction{"above", {100.0f, 90.0f}, -1.57f, 10.0f},
        Direction{"right", {110.0f, 100.0f}, 0.0f, 10.0f},
        // Exactly left: atan(0) = 0, plus the half turn 3.14.
        Direction{"left", {90.0f, 100.0f}, 3.14f, 10.0f},
        // Up and left: atan(1) then + 3.14, rounded to float.
        Direction{"upLeft",
                  {90.0f, 90.0f},
                  static_cast<float>(static_cast<double>(static_cast<float>(std::atan(1.0))) +
                                     static_cast<double>(3.14f)),
                  // afstand = sqrt(200) as a float, squared in double.
                  static_cast<float>(1000.0 / (double{static_cast<float>(std::sqrt(200.0))} *
                                               double{static_cast<float>(std::sqrt(200.0))}))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scene, CoincidingBodiesGiveNonFiniteValuesWithoutTrapping)
{
    // The step defines no value here; it must only keep going.
    Plaats({100.0f, 100.0f}, {100.0f, 100.0f}, {300.0f, 300.0f});
    Frames(3);
    EXPECT_FALSE(std::isfinite(planeten[1].pos.x) && std::isfinite(planeten[2].pos.x));
}

}  // namespace
