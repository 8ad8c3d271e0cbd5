// The three bodies, the starting scene and the gravity step.
//
// Arithmetic rules, which are part of the behaviour because the course is
// chaotic and one flipped bit grows into a different picture within minutes:
//   - every stored quantity is a 32-bit float, rounded when it is assigned;
//   - expressions between assignments are evaluated in double precision;
//   - every constant is a float literal (0.2f, not 0.2) promoted to double;
//   - evaluation follows the written order, left to right.
// The build keeps FP contraction off and never uses fast-math, so every
// compiler and build type produces the same bits.
#pragma once

struct PointRc {
    float x;
    float y;
};

struct PlaneetRc {
    float massa;
    float grootte;     // radius of the drawn disc, in pixels
    float krachtnorm;  // last pairwise attraction; scratch for the step
    PointRc pos;
    PointRc snelheid;
    PointRc kracht;
    PointRc versnelling;
};

// Exactly three bodies, indexed 1 to 3 like the scene is written down.
struct PlanetenRc {
    PlaneetRc body[3];

    PlaneetRc& operator[](int index) { return body[index - 1]; }
    const PlaneetRc& operator[](int index) const { return body[index - 1]; }
};

constexpr int aantalPlaneten = 3;

// The scene, zero-filled until Initialisatie loads it.
extern PlanetenRc planeten;

// Scratch of the step: distance and direction of the pair being handled.
extern float afstand;
extern float alfa;

// Loads the fixed starting scene into planeten.
void Initialisatie();

// Euclidean distance. The x square is rounded to float before the y square
// is added; the root is returned unrounded and rounded where it is stored.
double CalculateDistance(PointRc p1, PointRc p2);

// Advances body i (1 to 3) by one time step under the pull of the other two,
// at their current positions.
void Stap(int i);
