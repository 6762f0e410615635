// What the spectrum window computes, away from its widgets so that it can run off the GUI
// thread: each channel's Welch spectrum of copied codes (or of a recording read in blocks),
// its spurs, cumulative RMS and the twin's prediction. Everything in codes; the window
// scales to volts and dB as it draws.
#pragma once

#include "analysis/NoisePrediction.h"
#include "analysis/SpectrumPeaks.h"
#include "stream/SampleFormat.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace tornavex {

struct SpectrumJob {
    SpectrumSettings settings;
    // The samples per channel, oldest first; empty for a channel the format lacks. Or a
    // recording's path, read by the job itself.
    std::array<std::vector<double>, 2> codes;
    QString recording;
    // For the prediction: the words in force, the start command and format they ran with.
    ParamWords words{};
    uint32_t startCommand = 0;
    SampleFormat format = SampleFormat::Signed16x2;
    bool haveWords = false;
    quorlan_model::Plant plant;
    QString plantSource;
    QString sourceText; // for the status: "the newest 18432 samples"
    // The prediction at these very bins from an earlier job with the same loop, per channel:
    // the loop's response over every bin is most of a spectrum's cost, and live it holds.
    std::array<std::optional<std::vector<double>>, 2> predicted;
};

struct ChannelSpectrum {
    std::optional<Spectrum> spectrum;
    QString problem;                // why there is none
    std::vector<double> cumulative; // codes RMS up to each bin's upper edge
    std::vector<double> predicted;  // codes^2/Hz; empty with predictionNote saying why
    QString predictionNote;
    std::vector<SpectrumPeak> peaks; // in codes
    std::vector<QString> excess;     // "ch1 45–55 Hz: 24 dB above the model"
};

struct SpectrumOutcome {
    std::array<ChannelSpectrum, 2> channels;
    QString problem; // a recording that could not be read
    QString sourceText;
    uint64_t samples = 0;
    double rateHz = 0;
    // A recording's own words and gain rows, for the volts.
    ParamWords words{};
    bool haveWords = false;
};

// Runs on any thread; throws nothing.
SpectrumOutcome RunSpectrumJob(const SpectrumJob &job) noexcept;

// Why the twin predicts nothing for this channel's codes; empty when it does.
QString UnpredictableChannel(int channel, SampleFormat format, uint32_t startCommand);

} // namespace tornavex
