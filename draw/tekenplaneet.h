// Drawing of one body: its disc, its velocity arrow and its force arrow.
#pragma once

#include "sim/planeten.h"

// Draws `planeet` (a copy) on the surface: a red disc of its size at its
// position, a green arrow to position + 5 * velocity and a blue arrow to
// position + 5 * force, in that order. With `wissen` everything is drawn in
// black, wiping out the body drawn at the same place. Nothing is drawn for a
// body with a coordinate <= 0, nor an arrow whose tip has one.
void TekenPlaneet(PlaneetRc planeet, bool wissen);
