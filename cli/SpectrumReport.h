// What spectrum prints: per channel the density, band RMS, spurs and the twin's prediction
// beside it, as text, CSV or JSON. The command gathers the samples; this reads them.
#pragma once

#include "analysis/NoisePrediction.h"
#include "analysis/SpectrumPeaks.h"
#include "stream/SampleFormat.h"

#include <QString>
#include <QTextStream>

#include <optional>
#include <vector>

namespace tornavex::cli {

struct Band {
    double from = 0, to = 0;
};

// What was asked for, read from the command line.
struct SpectrumRequest {
    SpectrumSettings settings; // the rate is the source's
    bool volts = false;
    std::vector<Band> bands;
    std::optional<quorlan_model::Plant> plant; // from --plant; else the simulated board's
    QString plantSource;
    std::optional<double> noiseVolts; // given; else measured
    std::vector<int> channels;        // 0, 1
};

// What the samples came from, and the loop they ran in.
struct SpectrumSource {
    QString text;
    ParamWords words{};
    uint32_t startCommand = 0;
    SampleFormat format = SampleFormat::Signed16x2;
    uint64_t samples = 0; // analysed
};

struct ChannelResult {
    int channel = 0;
    std::optional<Spectrum> spectrum;
    QString problem; // why there is no spectrum
    double unitsPerCode = 1;
    std::vector<double> bandRms;
    std::vector<SpectrumPeak> peaks;
    // The prediction at the spectrum's bins, codes^2/Hz; empty with a note saying why.
    std::vector<double> predicted;
    QString predictionNote;
    double noiseVolts = 0;
    bool noiseMeasured = false;
    std::vector<ModelExcess> excess;
};

ChannelResult AnalyseChannel(int channel, Result<Spectrum> read, const SpectrumSource &source,
                             const SpectrumRequest &request);

void WriteSpectrumText(QTextStream &out, const SpectrumSource &source,
                       const SpectrumRequest &request, const std::vector<ChannelResult> &channels);
void WriteSpectrumCsv(QTextStream &out, const SpectrumRequest &request,
                      const std::vector<ChannelResult> &channels);
void WriteSpectrumJson(QTextStream &out, const SpectrumSource &source,
                       const SpectrumRequest &request, const std::vector<ChannelResult> &channels);

} // namespace tornavex::cli
