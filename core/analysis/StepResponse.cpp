#include "analysis/StepResponse.h"

#include "model/Loop.h"

#include <algorithm>
#include <cmath>

#include <sys/mman.h>
#include <unistd.h>

namespace tornavex {

namespace {

constexpr double PowerOnRateHz = 1000;
constexpr uint64_t ProgressStride = 16384;

// Maps the pages of a large reserved buffer in one call: touching a million samples' worth
// of fresh pages one fault at a time costs a fifth of a run on a virtual machine.
void Prefault(void *data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (page > 0 && last > first) {
        // Only a hint: an older kernel refuses it and the pages fault in as written.
        madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace

double BoardRate(double hz) {
    if (!(hz >= 1 && hz <= 10'000'000)) {
        return PowerOnRateHz;
    }
    return static_cast<double>(static_cast<uint64_t>(std::llround(hz * 1000.0))) / 1000.0;
}

ChannelResponse AnalyseChannel(std::vector<int16_t> codes) {
    ChannelResponse r;
    r.codes = std::move(codes);
    const auto &c = r.codes;
    const size_t n = c.size();
    if (n == 0) {
        return r;
    }
    // Integer passes, which the compiler vectorises: a million samples are judged in a
    // small fraction of the time it took to compute them.
    const size_t tail = std::max<size_t>(1, n / 10);
    int64_t tailSum = 0;
    for (size_t i = n - tail; i < n; ++i) {
        tailSum += c[i];
    }
    r.finalValue = static_cast<double>(tailSum) / static_cast<double>(tail);
    const double inLo = std::ceil(r.finalValue - SettleToleranceCodes);
    const double inHi = std::floor(r.finalValue + SettleToleranceCodes);
    size_t settle = n;
    while (settle > 0 && c[settle - 1] >= inLo && c[settle - 1] <= inHi) {
        --settle;
    }
    if (settle <= n - tail) {
        r.settlingSample = settle;
    }

    int lowest = c[0], highest = c[0];
    for (const int16_t v : c) {
        lowest = std::min<int>(lowest, v);
        highest = std::max<int>(highest, v);
    }
    const double above = highest - r.finalValue, below = r.finalValue - lowest;
    const double step = r.finalValue - c.front();
    if (std::fabs(step) >= SettleToleranceCodes) {
        r.overshootCodes = std::max(0.0, step > 0 ? above : below);
        r.overshootPercent = 100.0 * r.overshootCodes / std::fabs(step);
    } else {
        r.overshootCodes = std::max(above, below);
    }
    // Only a channel that did not settle can oscillate; the one frequency rule says whether
    // it does, leaving out the start.
    if (!r.settlingSample) {
        const std::vector<double> values(c.begin(), c.end());
        r.oscillation = FindOscillation(values);
        r.oscillates = r.oscillation.has_value();
    }
    return r;
}

std::optional<StepResult> SimulateStep(const StepSettings &s,
                                       const std::function<bool(uint64_t, uint64_t)> &progress) {
    StepResult result;
    result.rateHz = BoardRate(s.rateHz);
    if (!(s.rateHz >= 1 && s.rateHz <= 10'000'000)) {
        result.rateNote = QStringLiteral("The board refuses a rate outside 1 Hz to 10 MHz "
                                         "and keeps running at 1000 Hz.");
    }
    const uint64_t steps = std::clamp<uint64_t>(s.steps, 1, MaxSimulationSteps);

    // As the simulated board after a Test: power-on (default words at 1000 Hz), the 56
    // words, then the rate.
    const uint64_t board = s.board < 0 ? 0 : static_cast<uint64_t>(s.board);
    quorlan_model::Loop loop(s.model.plant, s.model.noiseVolts,
                             quorlan_model::BoardSeed(s.model.seed, board));
    loop.SetHum(s.model.humHz, s.model.humVolts);
    for (int row = 0; row < RegCount; ++row) {
        loop.SetParam(row, DefaultWord(row));
    }
    loop.SetRate(PowerOnRateHz);
    for (int row = 0; row < RegCount; ++row) {
        loop.SetParam(row, s.words[static_cast<size_t>(row)]);
    }
    loop.SetRate(result.rateHz);

    // Reserved, not resized: zero-filling a million samples first costs a tenth of a run.
    std::array<std::vector<int16_t>, 2> codes;
    for (auto &c : codes) {
        c.reserve(steps);
        Prefault(c.data(), steps * sizeof(int16_t));
    }
    for (uint64_t done = 0; done < steps;) {
        const uint64_t chunk = std::min(ProgressStride, steps - done);
        for (uint64_t i = 0; i < chunk; ++i) {
            const auto out = loop.Step();
            codes[0].push_back(out[0].adc);
            codes[1].push_back(out[1].adc);
        }
        done += chunk;
        if (progress && !progress(done, steps)) {
            return std::nullopt;
        }
    }
    for (int c = 0; c < 2; ++c) {
        result.channels[static_cast<size_t>(c)] =
            AnalyseChannel(std::move(codes[static_cast<size_t>(c)]));
    }
    return result;
}

} // namespace tornavex
