// Where identification's fits start: one point from the measured shape of the first edge
// that steps (the closed loop's ringing period stands for f0, its overshoot for zeta), and
// a spread of others over the band the rate can show.
#pragma once

#include "steps/StepEdges.h"

#include <vector>

namespace tornavex {

struct StartingPoint {
    double gain = 1, resonanceHz = 1, damping = 0.5;
};

std::vector<StartingPoint> StartingPoints(const StepEdges &edges, const std::vector<int> &use);

} // namespace tornavex
