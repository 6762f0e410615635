#include "steps/StepEdges.h"

#include "RegTable.h"
#include "analysis/StepResponse.h"
#include "steps/EdgeMeasure.h"
#include "steps/EdgePrediction.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tornavex {

namespace {

constexpr double PowerOnRateHz = 1000;
// Idle stretches are stepped this many samples at a time while looking for rest.
constexpr uint64_t Stretch = 256;
constexpr int MaxIdleStretches = 256;
// Beyond this many codes the model has run away: no plant worth fitting does that.
constexpr double RunawayCodes = 1e7;

float Float(uint32_t word) {
    return std::bit_cast<float>(word);
}

int16_t DacCode(double value) {
    if (std::isnan(value))
        return 0;
    return int16_t(std::clamp(std::round(value), -32768.0, 32767.0));
}

size_t WindowLength(const MeasuredEdge &e) {
    const std::span<const int16_t> codes = e.codes;
    if (codes.empty())
        return 0;
    const double to = TailMean(codes);
    const double band = std::max(SettleBandShare * std::fabs(to - codes.front()), MinStepCodes);
    size_t last = 0;
    for (size_t i = 0; i < codes.size(); ++i)
        if (std::fabs(codes[i] - to) > band)
            last = i;
    return std::min(codes.size(), last + last / 4 + 64);
}

} // namespace

std::optional<double> TailNoiseRms(const StepEdges &edges, const std::vector<int> &use) {
    double squares = 0;
    size_t count = 0;
    for (int i : use) {
        const std::vector<int16_t> &codes = edges.edges[size_t(i)].codes;
        if (codes.size() < 64)
            continue;
        const auto tail = std::span<const int16_t>(codes).last(codes.size() / 4);
        double mean = 0;
        for (const int16_t c : tail)
            mean += c;
        mean /= double(tail.size());
        for (const int16_t c : tail)
            squares += (c - mean) * (c - mean);
        count += tail.size();
    }
    if (count == 0)
        return std::nullopt;
    // A board without noise still rounds: a twelfth of a code squared.
    return std::sqrt(std::max(squares / double(count), 1.0 / 12));
}

void LeaveOutUnusable(StepEdges &edges, std::vector<int> &use) {
    std::vector<int> kept;
    for (int i : use) {
        const MeasuredEdge &e = edges.edges[size_t(i)];
        QString why;
        if (e.codes.empty())
            why = QStringLiteral("no codes after it");
        else if (std::any_of(e.codes.begin(), e.codes.end(),
                             [](int16_t c) { return c == INT16_MAX || c == INT16_MIN; }))
            why = QStringLiteral("the sensor's codes reach the ADC's range");
        if (why.isEmpty())
            kept.push_back(i);
        else
            edges.leftOut.push_back({e.edge, why});
    }
    use = std::move(kept);
}

StepReplay::StepReplay(const StepEdges &edges, const std::vector<int> &use)
    : edges_(edges), use_(use) {
    for (int i : use_) {
        const MeasuredEdge &e = edges.edges[size_t(i)];
        const size_t n = WindowLength(e);
        windows_.emplace_back(measured_.size(), n);
        measured_.insert(measured_.end(), e.codes.begin(), e.codes.begin() + ptrdiff_t(n));
    }
}

bool StepReplay::Run(const quorlan_model::Plant &plant, double *out,
                     std::vector<char> *limited) const {
    using quorlan_model::Loop;
    const int c = edges_.channel;
    Loop loop(plant, 0.0, 0);
    // Without noise the converters' rounding would bias the fit by a fraction of a code
    // that the board's noise averages away.
    loop.SetExactConverters(true);
    // As the simulated board after a Test: power-on words at 1000 Hz, the words, the rate.
    for (int r = 0; r < RegCount; ++r)
        loop.SetParam(r, DefaultWord(r));
    loop.SetRate(PowerOnRateHz);
    ParamWords words = edges_.startWords;
    for (int r = 0; r < RegCount; ++r)
        loop.SetParam(r, words[size_t(r)]);
    loop.SetRate(BoardRate(edges_.rateHz));
    if (limited)
        limited->assign(use_.size(), 0);

    const double toCodes = 1.0 / quorlan_model::AdcVoltsPerCode;
    const int g = quorlan_model::OutputGain1 + 2 * c;
    // The DAC at MinControl/MaxControl or its range: the output may be flat while the loop
    // winds up behind the limit.
    auto atLimit = [&](int16_t dac) {
        const double gain = Float(words[size_t(g)]), off = Float(words[size_t(g + 1)]);
        return dac == INT16_MAX || dac == INT16_MIN ||
               dac == DacCode(gain * Float(words[quorlan_model::MaxControl]) + off) ||
               dac == DacCode(gain * Float(words[quorlan_model::MinControl]) + off);
    };
    // Steps n samples; returns the span of the output in codes (infinity when it ran away),
    // or of the DAC's codes when those moved more, or infinity when it reached a limit.
    auto idle = [&](uint64_t n) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        int16_t dacLo = INT16_MAX, dacHi = INT16_MIN;
        bool limited = false;
        for (uint64_t i = 0; i < n; ++i) {
            const double y = loop.PlantOutput(c) * toCodes;
            lo = std::min(lo, y);
            hi = std::max(hi, y);
            const int16_t dac = loop.Step()[size_t(c)].dac;
            dacLo = std::min(dacLo, dac);
            dacHi = std::max(dacHi, dac);
            limited = limited || atLimit(dac);
        }
        if (!std::isfinite(hi - lo) || !(std::fabs(hi) < RunawayCodes))
            return std::numeric_limits<double>::infinity();
        return limited ? std::numeric_limits<double>::max()
                       : std::max(hi - lo, double(dacHi) - double(dacLo));
    };
    if (!edges_.fromRest) {
        for (int i = 0; i < MaxIdleStretches; ++i) {
            const double span = idle(Stretch);
            if (!std::isfinite(span))
                return false;
            if (span <= SettledSpanCodes)
                break;
        }
    }

    size_t w = 0;
    uint64_t n = edges_.start;
    auto apply = [&] {
        for (; w < edges_.writes.size() && edges_.writes[w].sample <= n; ++w) {
            const LoopWrite &lw = edges_.writes[w];
            words[size_t(lw.row)] = lw.word;
            loop.SetParam(lw.row, lw.word);
        }
    };
    for (size_t k = 0; k < use_.size(); ++k) {
        const MeasuredEdge &e = edges_.edges[size_t(use_[k])];
        if (e.index < n)
            continue; // overlaps the window before: cannot happen for edges in order
        while (n < e.index) {
            apply();
            const uint64_t next =
                w < edges_.writes.size() ? std::min(edges_.writes[w].sample, e.index) : e.index;
            if (next - n > 2 * Stretch) {
                const double span = idle(Stretch);
                if (!std::isfinite(span))
                    return false;
                n = span <= SettledSpanCodes ? next : n + Stretch;
            } else {
                if (!std::isfinite(idle(next - n)))
                    return false;
                n = next;
            }
        }
        const auto [offset, length] = windows_[k];
        for (size_t j = 0; j < length; ++j, ++n) {
            apply();
            const double y = loop.PlantOutput(c) * toCodes;
            if (!(std::fabs(y) < RunawayCodes))
                return false;
            out[offset + j] = y;
            const int16_t dac = loop.Step()[size_t(c)].dac;
            if (limited && !(*limited)[k]) {
                const double gain = Float(words[size_t(g)]), off = Float(words[size_t(g + 1)]);
                (*limited)[k] =
                    dac == INT16_MAX || dac == INT16_MIN ||
                    dac == DacCode(gain * Float(words[quorlan_model::MaxControl]) + off) ||
                    dac == DacCode(gain * Float(words[quorlan_model::MinControl]) + off);
            }
        }
    }
    return true;
}

} // namespace tornavex
