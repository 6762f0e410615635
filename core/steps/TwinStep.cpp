/*
 * Steps one channel's reference in the loop model and measures the result as a board edge is
 * measured. RunTwinStep lets the model come to rest, writes the word StepLevel picks and passes
 * the codes after it to MeasureEdgeFrom; SettlesAtEnd then holds the final level against the one
 * the gain at rest predicts. Each run builds its own Loop, so runs share nothing.
 */
#include "steps/TwinStep.h"

#include "analysis/StepResponse.h"
#include "steps/EdgePrediction.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tornavex {

namespace {

using namespace quorlan_model;

double Float(const ParamWords &words, int row) {
    return double(std::bit_cast<float>(words[size_t(row)]));
}

uint32_t Word(double value) {
    return std::bit_cast<uint32_t>(static_cast<float>(value));
}

} // namespace

namespace {

// Codes per unit of the reference input at rest, where the integrator makes the measurement
// meet the reference: reference gain / (rotation x slope x sensor gain x filter's DC gain).
double CodesPerInput(const ParamWords &w, int c) {
    const int l = Linear1A0 + 4 * c;
    // The gain at z = 1, with A1 and A2 taken as added in the recursion, hence their minus signs.
    const double filterDc = (Float(w, SensorB0) + Float(w, SensorB1) + Float(w, SensorB2)) /
                            (1.0 - Float(w, SensorA1) - Float(w, SensorA2));
    const double perCode = Float(w, c == 0 ? RotA11 : RotA22) * Float(w, l + 1) *
                           Float(w, SensorGain1 + 2 * c) * filterDc;
    return Float(w, ReferenceGain1 + 2 * c) / perCode;
}

} // namespace

std::optional<uint32_t> StepLevel(const ParamWords &w, int c) {
    const double input = TwinStepCodes / CodesPerInput(w, c);
    // A zero product in perCode makes the gain infinite and input 0; a zero reference gain makes
    // input infinite. Neither gives a usable step.
    if (!std::isfinite(input) || input == 0)
        return std::nullopt;
    return Word(Float(w, ReferenceRow(c)) + input);
}

TwinStep RunTwinStep(const ParamWords &words, int channel, const Plant &plant, double rateHz,
                     uint64_t samples) {
    const int row = ReferenceRow(channel);
    const size_t c = size_t(channel);
    Loop loop(plant, 0.0, 0);
    // As the board after a Test: power-on words at 1000 Hz, the words, the rate.
    for (int r = 0; r < RegCount; ++r)
        loop.SetParam(r, DefaultWord(r));
    loop.SetRate(1000.0);
    for (int r = 0; r < RegCount; ++r)
        loop.SetParam(r, words[size_t(r)]);
    loop.SetRate(BoardRate(rateHz));

    TwinStep t;
    t.levelBefore = words[size_t(row)];
    t.levelAfter = StepLevel(words, channel).value_or(t.levelBefore);
    // Rest: a block of 64 codes within 2 codes of each other.
    constexpr uint64_t Block = 64;
    std::vector<int16_t> block(Block);
    // Whole blocks are run, so samples = 100 allows 128 steps. If no block rests, settledBefore
    // stays false and the edge starts from the last block's tail mean.
    for (uint64_t done = 0; done < samples; done += Block) {
        for (int16_t &code : block)
            code = loop.Step()[c].adc;
        const auto [lo, hi] = std::minmax_element(block.begin(), block.end());
        if (*hi - *lo <= SettledSpanCodes) {
            t.settledBefore = true;
            break;
        }
    }
    const double from = TailMean(block);
    loop.SetParam(row, t.levelAfter);
    t.after.resize(samples);
    for (uint64_t i = 0; i < samples; ++i)
        t.after[i] = loop.Step()[c].adc;
    t.measures = MeasureEdgeFrom(from, t.after, BoardRate(rateHz));
    // Taken from the two words, not from TwinStepCodes, so float rounding counts and an unchanged
    // level gives no step.
    const double moved =
        (double(std::bit_cast<float>(t.levelAfter)) - double(std::bit_cast<float>(t.levelBefore))) *
        CodesPerInput(words, channel);
    // Only integral action makes the measurement meet the reference.
    const bool integral = (words[0] & (1u << channel)) &&
                          Float(words, Kf1 + 4 * channel + 2) != 0 &&
                          Float(words, SumError1 + channel) != 0;
    if (integral && std::isfinite(moved))
        t.expectedTo = from + moved;
    return t;
}

bool SettlesAtEnd(const TwinStep &t) {
    const double band =
        std::max(SettleBandShare * std::fabs(t.measures.to - t.measures.from), MinStepCodes);
    // With a band of 50 codes, a final level 30 codes from expectedTo fails although it lies
    // within the band.
    return t.measures.step && t.measures.settlingS &&
           (!t.expectedTo || std::fabs(t.measures.to - *t.expectedTo) < band / 2);
}

// The words come by value, so the caller's set is unchanged; the row at Kf1 + 4 * channel itself
// is kept.
ParamWords WithPid(ParamWords words, int channel, double kp, double ki, double kd) {
    const size_t g = size_t(Kf1 + 4 * channel);
    words[g + 1] = Word(kp);
    words[g + 2] = Word(ki);
    words[g + 3] = Word(kd);
    return words;
}

} // namespace tornavex
