// What the spectrum window shows of a computed spectrum: the curves in the unit chosen, the
// spurs in the table and on the plot, the band between the cursors and the model's words.
#include "spectrum/SpectrumUnit.h"

#include "analysis/Measurements.h"
#include "common/ErrorBox.h"
#include "plot/PlotView.h"

#include <QComboBox>
#include <QLabel>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace tornavex {

namespace {

const QColor DensityColour(0x00, 0x72, 0xB2);    // blue
const QColor PredictionColour(0xD5, 0x5E, 0x00); // vermilion, dashed
const QColor CumulativeColour(0x00, 0x9E, 0x73); // bluish green
// Spurs marked on the plot by their frequency.
constexpr size_t MarkedSpurs = 3;
// About a label's width on the log axis of a plot as wide as the window's.
constexpr double LabelDecades = 0.3;

// Fewer decimals as the value grows: 9.5 gives 9.500, 50 gives 50.00 and 1234.5 gives 1234.5.
QString Hz(double hz) {
    return QString::number(hz, 'f', hz < 10 ? 3 : hz < 1000 ? 2 : 1);
}

} // namespace

bool TSpectrumForm::Db() const {
    const int unit = SpectrumUnitCombo->currentIndex();
    return unit == CodesDb || unit == VoltsDb;
}

// The factor is a magnitude, so a channel with a negative gain still gets positive levels. A
// recording's own words come before those in force, as its samples were taken with them. With
// neither, VoltScale gets a run with no words set.
double TSpectrumForm::UnitsPerCode(int channel) const {
    const int unit = SpectrumUnitCombo->currentIndex();
    if (unit != Volts && unit != VoltsDb)
        return 1;
    RunInfo run;
    if (outcome_.haveWords) {
        run.words = outcome_.words;
    } else if (const auto words = WordsInForce()) {
        run.words = *words;
    }
    return std::abs(VoltScale(run, channel).gain);
}

// The value comes in as a linear level already scaled to volts or codes; the conversion to dB
// happens here, last.
QString TSpectrumForm::LevelText(double value) const {
    const int unit = SpectrumUnitCombo->currentIndex();
    const bool volts = unit == Volts || unit == VoltsDb;
    const QString name = volts ? QStringLiteral("V") : QStringLiteral("codes");
    if (Db())
        return QStringLiteral("%1 dB").arg(LevelDb(value), 0, 'f', 1);
    return QStringLiteral("%1 %2").arg(QString::number(value, 'g', 4), name);
}

// Rebuilds everything from outcome_ and the controls, so it also works before the first result:
// without a spectrum the curves, table and marks are simply emptied.
void TSpectrumForm::ShowOutcome() {
    const int ch = SpectrumChannelCombo->currentIndex();
    const ChannelSpectrum &c = outcome_.channels[size_t(ch)];
    const double u = UnitsPerCode(ch);
    const bool db = Db();
    const int unit = SpectrumUnitCombo->currentIndex();
    const bool volts = unit == Volts || unit == VoltsDb;
    const auto level = [&](double v) { return db ? LevelDb(v) : v; };

    SpectrumPlot->SetYScale(db ? PlotView::Scale::Linear : PlotView::Scale::Log10);
    SpectrumPlot->SetYLabel(db ? (volts ? QStringLiteral("dB re 1 V/\u221AHz, dB re 1 V RMS")
                                        : QStringLiteral("dB re 1 code/\u221AHz, dB re 1 code RMS"))
                               : (volts ? QStringLiteral("V/\u221AHz, V RMS")
                                        : QStringLiteral("codes/\u221AHz, codes RMS")));
    std::vector<double> fx, density, predicted, cx, cumulative;
    if (c.spectrum) {
        const Spectrum &s = *c.spectrum;
        // Bin 0 has no place on a log axis, and lost the segments' means anyway.
        for (size_t k = 1; k < s.psd.size(); ++k) {
            fx.push_back(s.Hz(k));
            // The square root turns power per hertz into an amplitude density, to which the scale
            // applies: 4 codes^2/Hz is 2 codes per root hertz, and at 0.001 V a code it is drawn
            // as 0.002 V.
            density.push_back(level(std::sqrt(s.psd[k]) * u));
            if (k < c.predicted.size())
                predicted.push_back(level(std::sqrt(c.predicted[k]) * u));
            // The running RMS counts the whole bin, so its point sits at the bin's upper edge, cut
            // at half the rate: with 1 Hz bins at a rate of 1000 Hz, a bin at 500 Hz is drawn at
            // 500, not 500.5.
            cx.push_back(std::min(s.Hz(k) + s.binHz / 2, s.settings.rateHz / 2));
            cumulative.push_back(level(c.cumulative[k] * u));
        }
        // The range and the band are reset only when the rate or segment length changes, so a live
        // refresh keeps the user's zoom and cursors.
        if (s.settings.rateHz != shownRate_ || s.settings.segment != shownSegment_) {
            shownRate_ = s.settings.rateHz;
            shownSegment_ = s.settings.segment;
            SpectrumPlot->SetXRange(s.binHz, s.settings.rateHz / 2);
            PlaceBand();
        }
    }
    // The handles start at -1, so the series are added once, on the first call, and later calls
    // only replace their data.
    if (series_[0] < 0) {
        series_[0] = SpectrumPlot->AddSeries(QStringLiteral("density"), DensityColour, {});
        series_[1] =
            SpectrumPlot->AddSeries(QStringLiteral("twin's prediction"), PredictionColour, {});
        SpectrumPlot->SetSeriesDashed(series_[1], true);
        series_[2] =
            SpectrumPlot->AddSeries(QStringLiteral("cumulative RMS"), CumulativeColour, {});
    }
    // The prediction can be empty while the density is not, so it gets just as many frequencies as
    // it has points; both began at bin 1 and stay paired.
    const std::vector<double> px(fx.begin(), fx.begin() + std::ptrdiff_t(predicted.size()));
    SpectrumPlot->SetSeriesSource(series_[0], CurveColumns(fx, std::move(density)));
    SpectrumPlot->SetSeriesSource(series_[1], CurveColumns(px, std::move(predicted)));
    SpectrumPlot->SetSeriesVisible(series_[1], !c.predicted.empty());
    SpectrumPlot->SetSeriesSource(series_[2], CurveColumns(std::move(cx), std::move(cumulative)));

    // The spurs: the table, the largest marked on the plot.
    std::vector<PlotMarker> marks;
    PeakTable->setRowCount(int(c.peaks.size()));
    for (size_t i = 0; i < c.peaks.size(); ++i) {
        const SpectrumPeak &p = c.peaks[i];
        // Peaks are filled in only after the spectrum, so there is one to read whenever this loop
        // runs.
        const Spectrum &s = *c.spectrum;
        // The peak bin as a tone's RMS: its power over the window's noise bandwidth.
        const double bin = std::sqrt(s.psd[p.bin] * s.enbwHz) * u;
        const QString cells[3] = {Hz(p.hz), LevelText(bin), LevelText(p.rms * u)};
        for (int col = 0; col < 3; ++col) {
            auto *item = new QTableWidgetItem(cells[col]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            PeakTable->setItem(int(i), col, item);
        }
        if (i >= MarkedSpurs)
            continue;
        // Labels side by side would run into each other: a mark near a labelled one has none.
        const bool crowded = std::any_of(marks.begin(), marks.end(), [&](const PlotMarker &m) {
            // The distance is a ratio on the log axis: 90 Hz is 0.26 decades from a labelled 50 Hz
            // and loses its label, while 150 Hz, 0.48 away, keeps it.
            return !m.label.isEmpty() && std::abs(std::log10(m.x / p.hz)) < LabelDecades;
        });
        marks.push_back({p.hz, crowded ? QString() : Hz(p.hz) + QStringLiteral(" Hz")});
    }
    SpectrumPlot->SetMarkers(std::move(marks));

    QStringList model;
    for (const QString &e : c.excess)
        model << e;
    // A failure of the whole recording takes precedence over the channel's own. With neither, as
    // before the first result, an empty text clears the label.
    if (!c.spectrum)
        model << (outcome_.problem.isEmpty() ? c.problem : outcome_.problem);
    else if (c.predicted.empty() && !c.predictionNote.isEmpty())
        model << QStringLiteral("No prediction: %1.").arg(c.predictionNote);
    else if (c.excess.empty())
        model << QStringLiteral("ch%1: nowhere above the model.").arg(ch + 1);
    SpectrumModelLabel->setText(model.join(QStringLiteral("; ")));

    // With neither a spectrum nor a problem the status is left alone, so a message such as the one
    // about waiting for samples stays readable.
    if (c.spectrum) {
        const Spectrum &s = *c.spectrum;
        SpectrumStatus->setText(
            QStringLiteral("%1, %2-point segments, %3 averages, resolution %4 Hz; %5 at %6 Hz.")
                .arg(SpectrumWindowName(s.settings.window))
                .arg(s.settings.segment)
                .arg(s.averages)
                .arg(QString::number(s.enbwHz, 'g', 3), outcome_.sourceText,
                     QString::number(s.settings.rateHz, 'g', 9)));
    } else if (!outcome_.problem.isEmpty()) {
        SpectrumStatus->setText(outcome_.problem);
    }
    ShowBand();
}

// Reads the spectrum from outcome_, which must be set first. Around a spur the band reaches a
// tenth of its frequency or five bins each way, whichever is more: with 0.5 Hz bins, 50 Hz gives
// 45 to 55 and 10 Hz gives 7.5 to 12.5.
void TSpectrumForm::PlaceBand() {
    const ChannelSpectrum &c = outcome_.channels[size_t(SpectrumChannelCombo->currentIndex())];
    if (!c.spectrum)
        return;
    const Spectrum &s = *c.spectrum;
    // About the largest spur, else the decade below half the rate.
    double lo = s.settings.rateHz / 20, hi = s.settings.rateHz / 2;
    if (!c.peaks.empty()) {
        const double f = c.peaks.front().hz, half = std::max(f / 10, 5 * s.binHz);
        lo = std::max(f - half, s.binHz);
        hi = std::min(f + half, s.settings.rateHz / 2);
    }
    SpectrumPlot->SetCursorX(0, lo);
    SpectrumPlot->SetCursorX(1, hi);
}

void TSpectrumForm::SpectrumPlotCursor(int cursor, double x) {
    Guarded([&] {
        const double nyquist = shownRate_ > 0 ? shownRate_ / 2 : x;
        SpectrumPlot->SetCursorX(cursor, std::clamp(x, 0.0, nyquist));
        ShowBand();
    });
}

std::optional<double> TSpectrumForm::BandRmsValue() const {
    const int ch = SpectrumChannelCombo->currentIndex();
    const ChannelSpectrum &c = outcome_.channels[size_t(ch)];
    const double a = SpectrumPlot->CursorX(0), b = SpectrumPlot->CursorX(1);
    if (!c.spectrum || !std::isfinite(a) || !std::isfinite(b))
        return std::nullopt;
    return BandRms(*c.spectrum, std::min(a, b), std::max(a, b), UnitsPerCode(ch));
}

// Runs after a redraw and after a cursor move alike, so the label follows the channel, the unit
// and the band.
void TSpectrumForm::ShowBand() {
    const auto rms = BandRmsValue();
    if (!rms) {
        BandRmsLabel->setText(QStringLiteral("Band: place C1 and C2"));
        return;
    }
    const double a = SpectrumPlot->CursorX(0), b = SpectrumPlot->CursorX(1);
    BandRmsLabel->setText(QStringLiteral("Band %1\u2013%2 Hz: RMS %3")
                              .arg(Hz(std::min(a, b)), Hz(std::max(a, b)), LevelText(*rms)));
}

} // namespace tornavex
