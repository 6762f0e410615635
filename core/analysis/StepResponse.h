// The loop's response from rest, offline: the loop model of the simulated board, loaded
// with the words a Test would send, stepped against the simulated plant. Nothing is sent
// to any board. Sample for sample it is what the simulated library delivers to a Test with
// the same words, rate and settings (start command 0x3E0FF: both channels' sensor codes).
#pragma once

#include "analysis/Oscillation.h"
#include "model/ModelSettings.h"
#include "params/ParamWords.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tornavex {

inline constexpr uint64_t MaxSimulationSteps = 1'000'000;
// Within this many codes of the final value counts as settled.
inline constexpr int SettleToleranceCodes = 50;

struct StepSettings {
    ParamWords words{};
    double rateHz = 1000;
    uint64_t steps = 2000;              // 1 .. MaxSimulationSteps
    int64_t board = 0;                  // whose noise seed the run draws from
    quorlan_model::ModelSettings model; // normally ModelSettingsFromEnvironment()
};

struct ChannelResponse {
    std::vector<int16_t> codes;
    double finalValue = 0; // mean of the last tenth of the run
    // First sample from which on the codes stay within the tolerance of the final value;
    // absent when the last tenth itself does not.
    std::optional<uint64_t> settlingSample;
    // Codes beyond the final value on the far side from the start (a channel that starts
    // where it ends: the largest distance from it); as a percentage of the step when the
    // step is at least the tolerance.
    double overshootCodes = 0;
    std::optional<double> overshootPercent;
    // Unsettled, and ending in a regular oscillation (FindOscillation), in codes.
    bool oscillates = false;
    std::optional<Oscillation> oscillation;
};

struct StepResult {
    double rateHz = 0; // the rate the board runs
    QString rateNote;  // why it differs from the one asked for; empty when it does not
    std::array<ChannelResponse, 2> channels;
};

// The rate the simulated board runs after ADC_SetRate(hz) following a reset: kept to
// 1 mHz within 1 Hz .. 10 MHz; anything else is refused and the board keeps 1000 Hz.
double BoardRate(double hz);

// progress(done, total) is called every few thousand steps; returning false cancels the
// run, which then gives nullopt.
std::optional<StepResult>
SimulateStep(const StepSettings &settings,
             const std::function<bool(uint64_t done, uint64_t total)> &progress = {});

// Settling, overshoot and oscillation of one channel's codes.
ChannelResponse AnalyseChannel(std::vector<int16_t> codes);

} // namespace tornavex
