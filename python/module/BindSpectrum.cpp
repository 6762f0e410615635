// Noise spectra of a recording's or a board's codes: Welch's average, its levels and spurs,
// as tornavex-cli spectrum reads them (docs/spectrum.md).
#include "Bindings.h"

#include "analysis/ChannelSpectra.h"
#include "analysis/Measurements.h"
#include "analysis/SpectrumPeaks.h"
#include "recording/RecordingSamples.h"

#include <cmath>
#include <limits>

namespace tornavex::python {

namespace {

// The cap handed to FindPeaks. It limits only the "peaks" list; the density and the RMS levels
// still cover all bins.
constexpr int MaxPeaks = 10;


// Builds the dict both spectrum calls return. Entry k of frequency_hz and of density describes the
// same bin. With unitsPerCode 1 the levels stay in codes; with a channel's volt gain they come out
// in volts. The name hides the core's Result template in this namespace, which is why the callers
// spell out tornavex::Result.
py::dict Result(const Spectrum &s, double unitsPerCode, const std::vector<SpectrumBand> &bands) {
    const auto bins = static_cast<py::ssize_t>(s.psd.size());
    py::array_t<double> hz(bins), density(bins);
    const std::vector<double> levels = Density(s, unitsPerCode);
    for (py::ssize_t k = 0; k < bins; ++k) {
        hz.mutable_data()[k] = s.Hz(size_t(k));
        density.mutable_data()[k] = levels[size_t(k)];
    }
    py::list bandRms, peaks;
    for (const SpectrumBand &b : bands)
        bandRms.append(BandRms(s, b.first, b.second, unitsPerCode));
    for (const SpectrumPeak &p : FindPeaks(s, MaxPeaks, unitsPerCode))
        peaks.append(py::make_tuple(p.hz, p.rms, p.db, p.aboveFloorDb));
    py::dict d;
    d["frequency_hz"] = hz;
    d["density"] = density;
    // A band from 0 to infinity takes in the whole spectrum, so this total is integrated the same
    // way as each entry of band_rms.
    d["rms"] = BandRms(s, 0, std::numeric_limits<double>::infinity(), unitsPerCode);
    d["band_rms"] = bandRms;
    d["peaks"] = peaks;
    d["averages"] = s.averages;
    d["bin_hz"] = s.binHz;
    d["enbw_hz"] = s.enbwHz;
    d["rate_hz"] = s.settings.rateHz;
    d["window"] = S(SpectrumWindowKey(s.settings.window));
    d["segment"] = s.settings.segment;
    return d;
}

// Every argument is checked before the samples are read, so a bad channel, window or segment costs
// no pass over a long file.
py::dict RecordingSpectrum(const std::string &path, int channel, int64_t segment,
                           const std::string &window, bool volts,
                           const std::vector<SpectrumBand> &bands) {
    if (channel != 1 && channel != 2)
        throw Input(QStringLiteral("channel %1: neither 1 nor 2").arg(channel));
    const tornavex::Result<RecordingHeader> header = ReadRecordingHeader(Q(path));
    if (!header)
        throw Input(header.Why());
    const RecordingHeader &h = *header;
    if (channel > ChannelCount(h.format))
        throw Input(QStringLiteral("channel 2: %1 holds one channel").arg(Q(path)));
    const SpectrumSettings settings = Settings(h.rateHz, segment, window);
    // Channels are 1 and 2 to a script but 0 and 1 in the core, hence each channel - 1 here.
    ChannelSpectra spectra(h.format, SettledFrom(h), settings, int(channel - 1));
    Outcome read = Done{};
    {
        // The interpreter's lock is let go for the read alone. The callback must therefore touch
        // no Python object, and the outcome is kept outside the block so that it is judged, and
        // the dict built, with the lock held again.
        py::gil_scoped_release release;
        read = ReadRecordingWords(h, [&](uint64_t first, std::span<const uint32_t> words) {
            spectra.Consume(first, words);
        });
    }
    if (!read)
        throw Input(read.Why());
    const tornavex::Result<Spectrum> spectrum = spectra.Channel(int(channel - 1));
    if (!spectrum)
        throw Input(QStringLiteral("%1: %2").arg(SettledText(h), spectrum.Why()));
    // The scale comes from the words stored in the recording, not from any board's present ones.
    // Its gain alone is applied.
    RunInfo run;
    run.words = h.words;
    py::dict d = Result(*spectrum, volts ? VoltScale(run, channel - 1).gain : 1, bands);
    d["samples"] = spectra.Samples();
    d["source"] = S(SettledText(h));
    return d;
}

} // namespace

// Turns a script's arguments into settings or throws an input error naming the bad one. The window
// and segment are checked singly for a precise message, then the whole set, rate included, by
// CheckSpectrumSettings.
SpectrumSettings Settings(double rateHz, int64_t segment, const std::string &window) {
    SpectrumSettings settings;
    settings.rateHz = rateHz;
    const auto w = SpectrumWindowFromText(Q(window));
    if (!w)
        throw Input(QStringLiteral("window \"%1\": not hann, flattop, blackmanharris or "
                                   "rectangular")
                        .arg(Q(window)));
    settings.window = *w;
    if (!UsableSegment(segment))
        throw Input(QStringLiteral("segment %1: not a power of two from %2 to %3")
                        .arg(segment)
                        .arg(MinSpectrumSegment)
                        .arg(MaxSpectrumSegment));
    // Narrowed to int only once UsableSegment has bounded it; an earlier cast could turn a huge
    // value into a plausible one.
    settings.segment = int(segment);
    if (const Outcome usable = CheckSpectrumSettings(settings); !usable)
        throw Input(usable.Why());
    return settings;
}

// The codes are interleaved pairs, so channel 2 of sample 3 is codes[2 * 3 + 1] = codes[7]. The
// channel is not checked here: the caller passes 1 or 2, and a buffer of at least 2 * samples
// codes.
py::dict CodesSpectrum(const int32_t *codes, uint64_t samples, int channel, const RunInfo &run,
                       const SpectrumSettings &settings, bool volts,
                       const std::vector<SpectrumBand> &bands) {
    std::vector<double> values(samples);
    for (uint64_t i = 0; i < samples; ++i)
        values[i] = double(codes[2 * i + uint64_t(channel - 1)]);
    const tornavex::Result<Spectrum> read = ComputeSpectrum(values, settings);
    if (!read)
        throw Input(read.Why());
    py::dict d = Result(*read, volts ? VoltScale(run, channel - 1).gain : 1, bands);
    d["samples"] = samples;
    d["source"] = S(QStringLiteral("%1 samples read").arg(samples));
    return d;
}

void RegisterSpectrum(py::module_ &m) {
    m.def("recording_spectrum", &RecordingSpectrum);
}

} // namespace tornavex::python
