#include "LateWrites.h"

#include "EdgeMeasure.h"
#include "EdgePrediction.h"

#include <algorithm>
#include <cmath>

namespace tornavex {

std::optional<double> HalfwayAt(const std::vector<int16_t> &codes) {
    if (codes.size() < 2)
        return std::nullopt;
    const double from = codes.front(), to = TailMean(codes);
    const double half = (from + to) / 2;
    for (size_t k = 1; k < codes.size(); ++k)
        if ((codes[k] - half) * (to - from) >= 0) {
            const double a = codes[k - 1] - half, b = codes[k] - half;
            return double(k - 1) + (a == b ? 1.0 : a / (a - b));
        }
    return std::nullopt;
}

// A live write takes effect when the board gets it, which on a busy machine is some samples
// after the count read by then, where its event lies: such an edge's response starts that
// much later. Each edge's write is moved by how much later its response passes half its step
// than the promptest edge's, in whole samples, once that is two samples or more; the plant's
// own delay stays common to all.
void AlignWrites(StepEdges &work, const std::vector<int> &use) {
    std::vector<std::pair<int, double>> halfway;
    for (int i : use)
        // The first edge of a run begun at a Test starts from the loop at rest, and may rise
        // quite differently: it is left as it is.
        if (!(work.fromRest && i == 0))
            if (const auto at = HalfwayAt(work.edges[size_t(i)].codes))
                halfway.push_back({i, *at});
    if (halfway.size() < 2)
        return;
    double first = halfway.front().second;
    for (const auto &h : halfway)
        first = std::min(first, h.second);
    const int row = ReferenceRow(work.channel);
    for (const auto &[i, at] : halfway) {
        // Within a sample and a half, edges differ by noise and by what the loop went
        // through before (the first edge starts from rest), not by when the write landed.
        if (at - first < 1.5)
            continue;
        const auto late = static_cast<uint64_t>(std::lround(at - first));
        const MeasuredEdge &e = work.edges[size_t(i)];
        for (LoopWrite &w : work.writes)
            if (w.sample == e.index && w.row == row && w.word == e.toWord)
                w.sample += late;
    }
    std::stable_sort(work.writes.begin(), work.writes.end(),
                     [](const LoopWrite &a, const LoopWrite &b) { return a.sample < b.sample; });
}

} // namespace tornavex
