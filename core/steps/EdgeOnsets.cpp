/*
 * Shifts the writes that step the reference so that a replay of the plant matches the measured
 * codes best. PlaceOnsets replays a trial copy once per offset, fills a table of squared errors by
 * edge and offset, then moves each write in the caller's edges to its lowest entry. Writes are
 * sorted by sample before each replay and again at the end.
 */
#include "steps/EdgeOnsets.h"

#include "steps/EdgePrediction.h"

#include <algorithm>
#include <limits>

namespace tornavex {

namespace {

// An index of 100 with an indexLast of 105 gives 5, with 140 gives 16 (MaxOnsetOffsets); an
// indexLast at or below index gives 0 instead of wrapping round.
uint64_t Width(const MeasuredEdge &e) {
    return std::min(e.indexLast > e.index ? e.indexLast - e.index : 0, MaxOnsetOffsets);
}

// The write that steps edge e: its row and word, inside its bracket.
LoopWrite *SteppingWrite(StepEdges &edges, const MeasuredEdge &e) {
    const int row = ReferenceRow(edges.channel);
    for (LoopWrite &w : edges.writes)
        if (w.row == row && w.word == e.toWord && w.sample >= e.index &&
            w.sample <= std::max(e.index, e.indexLast))
            return &w;
    return nullptr;
}

// Stable, so writes on the same sample keep their order.
void SortWrites(StepEdges &edges) {
    std::stable_sort(edges.writes.begin(), edges.writes.end(),
                     [](const LoopWrite &a, const LoopWrite &b) { return a.sample < b.sample; });
}

} // namespace

bool AnyOpenBracket(const StepEdges &edges, const std::vector<int> &use) {
    return std::any_of(use.begin(), use.end(),
                       [&](int i) { return Width(edges.edges[size_t(i)]) > 0; });
}

bool PlaceOnsets(StepEdges &edges, const std::vector<int> &use,
                 const quorlan_model::Plant &plant) {
    uint64_t widest = 0;
    for (int i : use)
        widest = std::max(widest, Width(edges.edges[size_t(i)]));
    if (widest == 0)
        return false;
    // Edges lie apart in settled stretches, so one replay with every edge at offset o
    // scores each edge at o; the replay at each offset gives the whole profile.
    std::vector<std::vector<double>> sse(use.size(),
                                         std::vector<double>(size_t(widest) + 1,
                                                             std::numeric_limits<double>::infinity()));
    for (uint64_t o = 0; o <= widest; ++o) {
        StepEdges trial = edges;
        for (int i : use) {
            const MeasuredEdge &e = trial.edges[size_t(i)];
            if (LoopWrite *w = SteppingWrite(trial, e))
                w->sample = e.index + std::min(o, Width(e));
        }
        SortWrites(trial);
        const StepReplay replay(trial, use);
        std::vector<double> out(replay.Values());
        // A failed replay leaves this offset's errors infinite, so it can't beat an offset that
        // was scored.
        if (!replay.Run(plant, out.data()))
            continue;
        for (size_t k = 0; k < use.size(); ++k) {
            // A narrower edge sat at its own last offset in this replay, so its score would only
            // repeat: with a width of 2, offsets 3 and up stay infinite.
            if (o > Width(trial.edges[size_t(use[k])]))
                continue;
            const auto [at, length] = replay.Windows()[k];
            double sum = 0;
            for (size_t j = at; j < at + length; ++j)
                sum += (out[j] - replay.Measured()[j]) * (out[j] - replay.Measured()[j]);
            sse[k][size_t(o)] = sum;
        }
    }
    bool moved = false;
    for (size_t k = 0; k < use.size(); ++k) {
        const MeasuredEdge &e = edges.edges[size_t(use[k])];
        LoopWrite *w = SteppingWrite(edges, e);
        if (w == nullptr)
            continue;
        const uint64_t now = std::min(w->sample - e.index, Width(e));
        // Starting from the present offset with a strict comparison keeps the write in place on a
        // tie: errors of 9, 4, 4 leave a write at offset 2 there, while one at 0 goes to 1.
        uint64_t bestAt = now;
        for (uint64_t o = 0; o <= Width(e); ++o)
            if (sse[k][size_t(o)] < sse[k][size_t(bestAt)])
                bestAt = o;
        if (bestAt != now) {
            w->sample = e.index + bestAt;
            moved = true;
        }
    }
    SortWrites(edges);
    return moved;
}

} // namespace tornavex
