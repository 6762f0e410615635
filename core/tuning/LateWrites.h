// Live writes that reached the board late: found from when each edge's response passes half
// its step, and moved to where they took effect, so that the twin replays what the board did.
#pragma once

#include "StepEdges.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tornavex {

// When an edge's response crosses half its step, in samples after its event (interpolated);
// none if it never does.
std::optional<double> HalfwayAt(const std::vector<int16_t> &codes);

// Moves the stepping write of each used edge (indices into work.edges) that responds late.
void AlignWrites(StepEdges &work, const std::vector<int> &use);

} // namespace tornavex
