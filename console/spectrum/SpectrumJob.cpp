/*
 * Turns one job into an outcome that holds, for each channel analysed, a spectrum, its peaks, its
 * running RMS, a predicted density and the lines where the measurement exceeds it. The samples
 * come from the job's own codes or, when a path is set, from a recording read block by block;
 * either way each channel's spectrum goes through the same analysis step. Failures travel as text,
 * one for a whole recording or one per channel.
 */
#include "spectrum/SpectrumJob.h"

#include "analysis/ChannelSpectra.h"
#include "recording/RecordingSamples.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace tornavex {

namespace {

constexpr int MaxPeaks = 10;

// Each early return leaves the later fields of out empty, and the window relies on that: without a
// spectrum it shows problem, without a predicted density predictionNote.
void Analyse(int channel, Result<Spectrum> read, const SpectrumJob &job, ChannelSpectrum &out) {
    if (!read) {
        out.problem = read.Why();
        return;
    }
    out.spectrum = std::move(read).Value();
    const Spectrum &s = *out.spectrum;
    out.cumulative = CumulativeRms(s);
    out.peaks = FindPeaks(s, MaxPeaks);
    out.predictionNote = job.haveWords ? UnpredictableChannel(channel, job.format, job.startCommand)
                                       : QStringLiteral("no Test has loaded the board's words");
    if (!out.predictionNote.isEmpty())
        return;
    // A kept prediction is used only with exactly one value per bin of this spectrum, since the
    // two are paired by index. It skips the noise estimate and the model run.
    if (const auto &kept = job.predicted[size_t(channel)]; kept && kept->size() == s.psd.size()) {
        out.predicted = *kept;
    } else {
        NoiseModel model;
        model.words = job.words;
        model.rateHz = s.settings.rateHz;
        model.plant = job.plant;
        model.plantSource = job.plantSource;
        const auto noise = EstimateSensorNoise(s, model, channel);
        if (!noise) {
            out.predictionNote = PredictNoise(model, channel, s).problem;
            return;
        }
        model.sensorNoiseVolts = *noise;
        NoisePrediction p = PredictNoise(model, channel, s);
        out.predictionNote = p.problem;
        out.predicted = std::move(p.psd);
    }
    if (out.predicted.empty())
        return;
    for (const ModelExcess &e : ExcessOverModel(s, out.predicted))
        out.excess.push_back(ExcessText(channel, e));
}

// The job is taken by value because the recording's header replaces its rate, words, start command
// and format; the window and segment length stay as asked.
SpectrumOutcome FromRecording(SpectrumJob job) {
    SpectrumOutcome o;
    const Result<RecordingHeader> header = ReadRecordingHeader(job.recording);
    if (!header) {
        o.problem = header.Why();
        return o;
    }
    const RecordingHeader &h = *header;
    job.settings.rateHz = h.rateHz;
    job.words = h.words;
    job.startCommand = h.startCommand;
    job.format = h.format;
    job.haveWords = true;
    const uint64_t from = SettledFrom(h);
    ChannelSpectra spectra(h.format, from, job.settings);
    const Outcome read = ReadRecordingWords(
        h, [&](uint64_t first, std::span<const uint32_t> words) { spectra.Consume(first, words); });
    if (!read) {
        o.problem = read.Why();
        return o;
    }
    o.rateHz = h.rateHz;
    o.words = h.words;
    o.haveWords = true;
    o.samples = spectra.Samples();
    o.sourceText =
        QStringLiteral("%1 from sample %2, after %3").arg(h.path).arg(from).arg(h.change);
    for (int c = 0; c < ChannelCount(h.format); ++c)
        Analyse(c, spectra.Channel(c), job, o.channels[size_t(c)]);
    return o;
}

} // namespace

QString UnpredictableChannel(int channel, SampleFormat format, uint32_t startCommand) {
    if (format == SampleFormat::Unsigned32)
        return QStringLiteral("the samples are whole 32-bit words, not a channel's codes");
    // Bit 8 stands for channel 0 and bit 9 for channel 1, so 0x200 rules out only channel 1,
    // called channel 2 in the text.
    if (startCommand & (1u << (8 + channel)))
        return QStringLiteral("channel %1 carries the DAC's codes; the twin predicts the sensor's")
            .arg(channel + 1);
    return {};
}

SpectrumOutcome RunSpectrumJob(const SpectrumJob &job) noexcept {
    try {
        if (!job.recording.isEmpty())
            return FromRecording(job);
        SpectrumOutcome o;
        o.rateHz = job.settings.rateHz;
        o.sourceText = job.sourceText;
        // A live job fills one channel only, so the longer of the two gives the sample count.
        o.samples = std::max(job.codes[0].size(), job.codes[1].size());
        for (int c = 0; c < 2; ++c)
            if (!job.codes[size_t(c)].empty())
                Analyse(
                    c, ComputeSpectrum(std::span<const double>(job.codes[size_t(c)]), job.settings),
                    job, o.channels[size_t(c)]);
        return o;
    } catch (const std::exception &e) {
        SpectrumOutcome o;
        o.problem = QStringLiteral("The spectrum could not be computed: %1").arg(e.what());
        return o;
    } catch (...) {
        SpectrumOutcome o;
        o.problem = QStringLiteral("The spectrum could not be computed");
        return o;
    }
}

} // namespace tornavex
