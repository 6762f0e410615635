// Where each step's write took effect. A live write lands somewhere in a bracket of samples
// (the board's waiting count just before and just after it); the fit picks, per edge, the
// whole sample in that bracket at which the twin reproduces the edge best.
#pragma once

#include "model/Loop.h"
#include "steps/StepEdges.h"

#include <vector>

namespace tornavex {

// The widest bracket profiled; a wider one is profiled over its first samples only.
inline constexpr uint64_t MaxOnsetOffsets = 16;

// Whether any used edge (indices into edges.edges) has a bracket wider than one sample.
bool AnyOpenBracket(const StepEdges &edges, const std::vector<int> &use);

// Moves the stepping write of each used edge to the sample of its bracket where the replay
// of plant fits that edge's codes with the least squared error. Returns whether any moved.
bool PlaceOnsets(StepEdges &edges, const std::vector<int> &use, const quorlan_model::Plant &plant);

} // namespace tornavex
