/*
 * Works out one channel's spectrum figures and prints a set of such results as text, CSV or JSON.
 * AnalyseChannel comes first, per channel, and fills a ChannelResult that the three writers only
 * read. Densities stay in codes^2/Hz throughout, and unitsPerCode brings them to the printed unit
 * on the way out. A result may stop at two stages: with no spectrum, problem holds the reason;
 * with a spectrum but an empty predicted, predictionNote does. The writers branch on those two
 * fields, so a new early return must leave them consistent.
 */
#include "SpectrumReport.h"

#include "analysis/Measurements.h"
#include "model/ModelSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tornavex::cli {

namespace {

constexpr int MaxPeaks = 10;

// Counts significant digits, not decimals: at the default 6, 1234567 becomes 1.23457e+06.
// QString::number ignores the locale, so the decimal point cannot be mistaken for a CSV comma.
QString Number(double v, int digits = 6) {
    return QString::number(v, 'g', digits);
}

QString UnitText(const SpectrumRequest &r) {
    return r.volts ? QStringLiteral("V") : QStringLiteral("codes");
}

QString BandText(const Band &b) {
    return QStringLiteral("%1\u2013%2 Hz").arg(Number(b.from), Number(b.to));
}

// Why the twin has nothing to say about this channel's codes; empty when it has.
QString Unpredictable(int channel, const SpectrumSource &source) {
    if (source.format == SampleFormat::Unsigned32)
        return QStringLiteral("the samples are whole 32-bit words, not a channel's codes");
    // Bit 8 stands for channel 0 and bit 9 for channel 1: a start command of 0x200 rules out a
    // prediction for the second channel only, which the message calls channel 2.
    if (source.startCommand & (1u << (8 + channel)))
        return QStringLiteral("channel %1 carries the DAC's codes; the twin predicts the "
                              "sensor's")
            .arg(channel + 1);
    return {};
}

// Puts the predicted density into a copy of the measured spectrum, so BandRms integrates both over
// the same bins and the two RMS figures can be compared. HUGE_VAL leaves the band open at the top.
double PredictedRms(const ChannelResult &c) {
    if (c.predicted.empty() || !c.spectrum)
        return 0;
    Spectrum s = *c.spectrum;
    s.psd = c.predicted;
    return BandRms(s, 0, HUGE_VAL, c.unitsPerCode);
}

} // namespace

// The measured figures are filled in before any prediction is tried, so a channel the twin cannot
// predict still reports its RMS, bands and spurs.
ChannelResult AnalyseChannel(int channel, Result<Spectrum> read, const SpectrumSource &source,
                             const SpectrumRequest &request) {
    ChannelResult c;
    c.channel = channel;
    if (!read) {
        c.problem = read.Why();
        return c;
    }
    // From here on s refers to the spectrum inside c; read has been moved from and must not be
    // used again.
    c.spectrum = std::move(read).Value();
    const Spectrum &s = *c.spectrum;
    // Without volts unitsPerCode stays 1 and the figures are in codes. Only the gain is kept,
    // since a single factor has no place for an offset.
    if (request.volts) {
        RunInfo run;
        run.words = source.words;
        c.unitsPerCode = VoltScale(run, channel).gain;
    }
    // Same order and length as request.bands; the writers pair the two lists by index.
    for (const Band &b : request.bands)
        c.bandRms.push_back(BandRms(s, b.from, b.to, c.unitsPerCode));
    c.peaks = FindPeaks(s, MaxPeaks, c.unitsPerCode);

    c.predictionNote = Unpredictable(channel, source);
    if (!c.predictionNote.isEmpty())
        return c;
    NoiseModel model;
    model.words = source.words;
    model.rateHz = s.settings.rateHz;
    model.plant =
        request.plant ? *request.plant : quorlan_model::ModelSettingsFromEnvironment().plant;
    model.plantSource = request.plantSource;
    // A given noise figure wins over an estimate. The estimate is handed the model, so words, rate
    // and plant have to be set before this point.
    if (request.noiseVolts) {
        model.sensorNoiseVolts = *request.noiseVolts;
    } else if (const auto measured = EstimateSensorNoise(s, model, channel)) {
        model.sensorNoiseVolts = *measured;
        c.noiseMeasured = true;
    }
    c.noiseVolts = model.sensorNoiseVolts;
    // On a problem predicted stays empty, which the writers take as the sign to print the note
    // instead.
    NoisePrediction p = PredictNoise(model, channel, s);
    if (!p.problem.isEmpty()) {
        c.predictionNote = p.problem;
        return c;
    }
    c.predicted = std::move(p.psd);
    // Reads c.predicted because p.psd has just been moved into it.
    c.excess = ExcessOverModel(s, c.predicted);
    return c;
}

void WriteSpectrumText(QTextStream &out, const SpectrumSource &source,
                       const SpectrumRequest &request, const std::vector<ChannelResult> &channels) {
    const SpectrumSettings &set = request.settings;
    out << "Spectrum of " << source.text << ": " << source.samples << " samples at "
        << Number(set.rateHz) << " Hz\n";
    const QString unit = UnitText(request);
    for (const ChannelResult &c : channels) {
        out << "\nChannel " << c.channel + 1;
        // A channel that could not be read gets its reason on the heading line, and the remaining
        // channels are still printed.
        if (!c.spectrum) {
            out << ": " << c.problem << '\n';
            continue;
        }
        const Spectrum &s = *c.spectrum;
        out << ": RMS " << Number(BandRms(s, 0, HUGE_VAL, c.unitsPerCode), 4) << ' ' << unit << "; "
            << SpectrumWindowName(set.window) << " window, segments of " << set.segment << " ("
            << Number(s.binHz, 4) << " Hz bins, resolution bandwidth " << Number(s.enbwHz, 4)
            << " Hz), " << s.averages << " averages\n";
        for (size_t b = 0; b < request.bands.size(); ++b)
            out << "  band " << BandText(request.bands[b]) << ": RMS " << Number(c.bandRms[b], 4)
                << ' ' << unit << '\n';
        if (c.peaks.empty())
            out << "  no spurs above the noise floor\n";
        for (const SpectrumPeak &p : c.peaks)
            out << "  spur " << QString::number(p.hz, 'f', 2) << " Hz: RMS " << Number(p.rms, 4)
                << ' ' << unit << " (" << QString::number(p.db, 'f', 1) << " dB), "
                << QString::number(p.aboveFloorDb, 'f', 1) << " dB above the floor\n";
        if (c.predicted.empty()) {
            out << "  model: " << c.predictionNote << '\n';
            continue;
        }
        // The noise is held in volts and printed in millivolts: 0.0012 shows as 1.2 mV.
        out << "  model: " << request.plantSource << ", sensor noise "
            << Number(c.noiseVolts * 1e3, 4) << " mV RMS "
            << (c.noiseMeasured ? "(measured)" : "(given)") << ", predicted RMS "
            << Number(PredictedRms(c), 4) << ' ' << unit << '\n';
        if (c.excess.empty())
            out << "  no band stands above the model\n";
        for (const ModelExcess &e : c.excess)
            out << "  " << ExcessText(c.channel, e) << '\n';
    }
}

// One row per bin and two columns per channel. A channel without a spectrum keeps its columns with
// empty cells, so column positions depend only on which channels were asked for.
void WriteSpectrumCsv(QTextStream &out, const SpectrumRequest &request,
                      const std::vector<ChannelResult> &channels) {
    out << "hz";
    for (const ChannelResult &c : channels)
        out << ",ch" << c.channel + 1 << "_density,ch" << c.channel + 1 << "_prediction";
    out << "\n# unit: " << UnitText(request) << "/sqrt(Hz)\n";
    // The first channel with a spectrum supplies the frequency column. Row k is taken as the same
    // frequency for the other channels, so their spectra must share its bins.
    const ChannelResult *first = nullptr;
    for (const ChannelResult &c : channels)
        if (c.spectrum && !first)
            first = &c;
    if (!first)
        return;
    std::vector<std::vector<double>> density;
    // The empty vector holds the place of a failed channel, keeping density[i] in step with
    // channels[i].
    for (const ChannelResult &c : channels)
        density.push_back(c.spectrum ? Density(*c.spectrum, c.unitsPerCode)
                                     : std::vector<double>{});
    for (size_t k = 0; k < first->spectrum->psd.size(); ++k) {
        // Ten digits keep neighbouring bins apart at high frequencies: with six, 100000.25 would
        // print as 100000.
        out << Number(first->spectrum->Hz(k), 10);
        for (size_t i = 0; i < channels.size(); ++i) {
            const ChannelResult &c = channels[i];
            out << ',' << (k < density[i].size() ? Number(density[i][k]) : QString()) << ',';
            // The root turns codes^2/Hz into codes per root hertz, and fabs keeps the density
            // positive under a negative gain: a prediction of 4 at -0.5 units per code prints 1.
            if (k < c.predicted.size())
                out << Number(std::sqrt(c.predicted[k]) * std::fabs(c.unitsPerCode));
        }
        out << '\n';
    }
}

void WriteSpectrumJson(QTextStream &out, const SpectrumSource &source,
                       const SpectrumRequest &request, const std::vector<ChannelResult> &channels) {
    const SpectrumSettings &set = request.settings;
    QJsonArray list;
    // Written once at the root, from the last channel that has a spectrum; both stay 0 when none
    // has.
    int averages = 0;
    double enbwHz = 0;
    for (const ChannelResult &c : channels) {
        QJsonObject o{{QStringLiteral("channel"), c.channel + 1}};
        if (!c.spectrum) {
            o.insert(QStringLiteral("error"), c.problem);
            list.append(o);
            continue;
        }
        const Spectrum &s = *c.spectrum;
        averages = s.averages;
        enbwHz = s.enbwHz;
        o.insert(QStringLiteral("rms"), BandRms(s, 0, HUGE_VAL, c.unitsPerCode));
        QJsonArray bands, peaks, excess;
        for (size_t b = 0; b < request.bands.size(); ++b)
            bands.append(QJsonObject{{QStringLiteral("from"), request.bands[b].from},
                                     {QStringLiteral("to"), request.bands[b].to},
                                     {QStringLiteral("rms"), c.bandRms[b]}});
        for (const SpectrumPeak &p : c.peaks)
            peaks.append(QJsonObject{{QStringLiteral("hz"), p.hz},
                                     {QStringLiteral("rms"), p.rms},
                                     {QStringLiteral("db"), p.db}});
        o.insert(QStringLiteral("bands"), bands);
        o.insert(QStringLiteral("peaks"), peaks);
        // An explicit null tells a channel without a prediction from one whose spectrum failed,
        // which has an error and no prediction member at all.
        if (c.predicted.empty()) {
            o.insert(QStringLiteral("prediction"), QJsonValue(QJsonValue::Null));
            o.insert(QStringLiteral("predictionNote"), c.predictionNote);
        } else {
            for (const ModelExcess &e : c.excess)
                excess.append(QJsonObject{{QStringLiteral("from"), e.fromHz},
                                          {QStringLiteral("to"), e.toHz},
                                          {QStringLiteral("db"), e.db},
                                          {QStringLiteral("text"), ExcessText(c.channel, e)}});
            o.insert(QStringLiteral("prediction"),
                     QJsonObject{{QStringLiteral("plant"), request.plantSource},
                                 {QStringLiteral("sensorNoiseV"), c.noiseVolts},
                                 {QStringLiteral("sensorNoise"), c.noiseMeasured
                                                                     ? QStringLiteral("measured")
                                                                     : QStringLiteral("given")},
                                 {QStringLiteral("rms"), PredictedRms(c)},
                                 {QStringLiteral("aboveModel"), excess}});
        }
        list.append(o);
    }
    // The sample count is cast because QJsonValue takes signed 64-bit integers, not unsigned ones.
    // The doubles go in unrounded, unlike those of the text and CSV forms.
    const QJsonObject root{{QStringLiteral("source"), source.text},
                           {QStringLiteral("samples"), qint64(source.samples)},
                           {QStringLiteral("rateHz"), set.rateHz},
                           {QStringLiteral("window"), SpectrumWindowKey(set.window)},
                           {QStringLiteral("segment"), set.segment},
                           {QStringLiteral("averages"), averages},
                           {QStringLiteral("enbwHz"), enbwHz},
                           {QStringLiteral("unit"), UnitText(request)},
                           {QStringLiteral("channels"), list}};
    out << QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace tornavex::cli
