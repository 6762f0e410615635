/*
 * Lists first guesses of gain, frequency and damping for a fit. The first edge in use with a large
 * enough step gives one from its overshoot and ringing; three fixed guesses, scaled to the sample
 * rate, follow it, or stand alone when no edge will do.
 */
#include "tuning/FitStart.h"

#include "steps/EdgeMeasure.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tornavex {

std::vector<StartingPoint> StartingPoints(const StepEdges &edges, const std::vector<int> &use) {
    const double rate = edges.rateHz;
    std::vector<StartingPoint> out;
    auto add = [&](double k, double hz, double zeta) {
        out.push_back({k, std::clamp(hz, 0.5, 0.45 * rate), zeta});
    };
    for (int i : use) {
        const std::vector<int16_t> &c = edges.edges[size_t(i)].codes;
        const double from = c.front(), to = TailMean(c), step = to - from;
        if (std::fabs(step) < MinStepCodes)
            continue;
        // Crossings of the final value with a hysteresis of a twentieth of the step.
        std::vector<size_t> crossings;
        int side = -1;
        double peak = 0;
        for (size_t n = 0; n < c.size(); ++n) {
            // Runs from -1 at the first code to 0 at the final value, whichever way the step goes,
            // so a peak of 0.2 is 20 % overshoot.
            const double u = (c[n] - to) / step;
            peak = std::max(peak, u);
            if (side < 0 && u > 0.05) {
                side = 1;
                crossings.push_back(n);
            } else if (side > 0 && u < -0.05) {
                side = -1;
                crossings.push_back(n);
            }
        }
        const double overshoot = std::clamp(peak, 0.01, 0.9);
        const double l = std::log(overshoot);
        // A second-order system's damping from its overshoot: 0.2 gives about 0.46.
        const double zeta =
            std::clamp(-l / std::sqrt(std::numbers::pi * std::numbers::pi + l * l), 0.05, 0.7);
        // Crossings lie half a period apart: at 10 kHz, crossings at samples 100, 150 and 200 give
        // 100 Hz.
        const double hz = crossings.size() >= 3
                              ? rate * double(crossings.size() - 1) /
                                    (2.0 * double(crossings.back() - crossings.front()))
                              : 0.05 * rate;
        add(1, hz, zeta);
        break;
    }
    add(1, 0.02 * rate, 0.3);
    add(1, 0.15 * rate, 0.3);
    add(0.5, 0.4 * rate, 0.5);
    return out;
}

} // namespace tornavex
