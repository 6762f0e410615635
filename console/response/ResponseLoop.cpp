// The response window's loop with a plant: the open loop L and the predicted closed loop
// L / (1 + L) of each channel, drawn beside the filters, and the margins in LoopTable. An
// unstable closed loop says so in red whatever its margins read.
#include "response/ResponseUnit.h"

#include "RegTable.h"
#include "common/ErrorBox.h"
#include "common/PlantDialog.h"
#include "params/NumberRules.h"
#include "plot/PlotColumns.h"
#include "plot/PlotView.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <cmath>
#include <numbers>

namespace tornavex {

namespace {

// Turns the plant and shownWords_ into curves, margins and a verdict on stability. BuildLoops has
// to run first: it makes the table cells and the plot series that the other methods address by
// number from firstLoopSeries_. SetPlant stores the plant and calls ShowLoops, which forms each
// channel's loop, takes its margins, samples it open and closed through Curves, and fills plots,
// table and the arrays loopDb_ and loopDeg_. SetMeasuredEdges takes a path of its own to the
// measured series and needs no plant.
const QColor LoopColours[] = {QColor(0xD0, 0x60, 0x00), QColor(0x00, 0x70, 0x70)};
const QColor Red(0xC0, 0x20, 0x20);

// The order has to match the headers in BuildLoops, because ShowLoops picks its cells by these
// numbers.
enum LoopColumn {
    LoopName,
    PhaseColumn,
    CrossoverColumn,
    GainColumn,
    PhaseCrossColumn,
    SensitivityColumn,
    ClosedColumn
};

// A margin that does not exist reads as a dash, so it can't be taken for a margin of zero.
QString Or(const std::optional<double> &value) {
    return value ? NumberText(*value) : QStringLiteral("—");
}

// Gain in dB and unwrapped phase in degrees of h over the grid; NaN where not finite.
void Curves(const std::vector<double> &hz, double rate, auto h, std::vector<double> &db,
            std::vector<double> &deg) {
    // Both start as NaN, so a point skipped in the loop stays a gap in the curve.
    db.assign(hz.size(), NAN);
    deg.assign(hz.size(), NAN);
    double last = NAN;
    for (size_t i = 0; i < hz.size(); ++i) {
        // h takes the frequency as a fraction of the sample rate: 100 Hz at a rate of 10000 is
        // 0.01.
        const std::complex<double> x = h(hz[i] / rate);
        const double g = 20 * std::log10(std::abs(x));
        // A response of exactly zero has a gain of minus infinity and is dropped here, as is a
        // gain beyond ScaleLimitDb either way.
        if (!std::isfinite(g) || std::fabs(g) > ScaleLimitDb)
            continue;
        db[i] = g;
        double p = std::arg(x) * 180 / std::numbers::pi;
        // arg stays within 180 degrees of zero, so whole turns are added to bring p nearest the
        // last phase: after -170, a raw 175 gives round(-345 / 360) = -1 and becomes -185. Without
        // this the curve would jump by 360.
        if (std::isfinite(last))
            p += 360 * std::round((last - p) / 360);
        // last survives skipped points, so the phase after a gap continues from the one before it.
        deg[i] = last = p;
    }
}

} // namespace

void TResponseForm::BuildLoops() {
    const QStringList headers = {QStringLiteral("Loop"),
                                 QStringLiteral("Phase margin (°)"),
                                 QStringLiteral("Crossover (Hz)"),
                                 QStringLiteral("Gain margin (dB)"),
                                 QStringLiteral("Phase crossing (Hz)"),
                                 QStringLiteral("Peak |S|"),
                                 QStringLiteral("Closed loop")};
    LoopTable = new QTableWidget(2, int(headers.size()), this);
    LoopTable->setObjectName(QStringLiteral("LoopTable"));
    LoopTable->setHorizontalHeaderLabels(headers);
    LoopTable->verticalHeader()->hide();
    LoopTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LoopTable->setSelectionMode(QAbstractItemView::NoSelection);
    LoopTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LoopTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    LoopTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    LoopTable->horizontalHeader()->setStretchLastSection(true);
    // Every cell gets its item here, since item() returns null for an unset cell and ShowLoops
    // writes to the items without testing them.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < headers.size(); ++c)
            LoopTable->setItem(
                r, c,
                new QTableWidgetItem(c == 0 ? QStringLiteral("Loop %1").arg(r + 1) : QString()));
    ResponsePlantButton = new QPushButton(QStringLiteral("Plant..."), this);
    ResponsePlantButton->setObjectName(QStringLiteral("ResponsePlantButton"));
    LoopNote =
        new QLabel(QStringLiteral("Open a plant (Plant...) to see the loop's margins."), this);
    LoopNote->setObjectName(QStringLiteral("LoopNote"));
    LoopNote->setWordWrap(true);
    connect(ResponsePlantButton, &QPushButton::clicked, this,
            &TResponseForm::ResponsePlantButtonClick);
    // After the filters' curves, so their series keep their numbers.
    for (PlotView *plot : {GainPlot, PhasePlot}) {
        // One number serves both plots, so both must hold equally many series at this point. From
        // it, offsets 0 and 1 are the open loops, 2 and 3 the closed ones, 4 and 5 the measured
        // ones; the order of these calls fixes that.
        firstLoopSeries_ =
            plot->AddSeries(QStringLiteral("Loop 1"), LoopColours[0], CurveColumns({}, {}));
        plot->AddSeries(QStringLiteral("Loop 2"), LoopColours[1], CurveColumns({}, {}));
        plot->AddSeries(QStringLiteral("Loop 1 closed"), LoopColours[0].lighter(150),
                        CurveColumns({}, {}));
        plot->AddSeries(QStringLiteral("Loop 2 closed"), LoopColours[1].lighter(150),
                        CurveColumns({}, {}));
        plot->AddSeries(QStringLiteral("Loop 1 measured"), LoopColours[0].darker(150),
                        CurveColumns({}, {}));
        plot->AddSeries(QStringLiteral("Loop 2 measured"), LoopColours[1].darker(150),
                        CurveColumns({}, {}));
    }
}

// Replaces the plant and redraws everything that depends on it; the measured curves stay as they
// are.
void TResponseForm::SetPlant(const IdentifiedPlant &plant) {
    Guarded([&] {
        plant_ = plant;
        ShowLoops();
    });
}

void TResponseForm::SetMeasuredEdges(int channel, const std::vector<EdgeCodes> &edges,
                                     double rateHz) {
    Guarded([&] {
        if (channel < 0 || channel > 1)
            return;
        // A measurement without a result leaves the optional empty and m null.
        measured_[size_t(channel)] = MeasureResponse(edges, rateHz);
        const MeasuredResponse *m =
            measured_[size_t(channel)] ? &*measured_[size_t(channel)] : nullptr;
        const int series = firstLoopSeries_ + 4 + channel;
        // With no result, empty vectors replace the source, so no points of an earlier measurement
        // stay in the plot.
        GainPlot->SetSeriesSource(series, CurveColumns(m ? m->hz : std::vector<double>{},
                                                       m ? m->gainDb : std::vector<double>{}));
        PhasePlot->SetSeriesSource(series, CurveColumns(m ? m->hz : std::vector<double>{},
                                                        m ? m->phaseDeg : std::vector<double>{}));
        // The measured series shows itself by its own data alone, whether or not a plant is open.
        for (PlotView *plot : {GainPlot, PhasePlot})
            plot->SetSeriesVisible(series, m != nullptr && !m->hz.empty());
    });
}

void TResponseForm::ResponsePlantButtonClick() {
    Guarded([&] {
        // An empty result from the dialog leaves the present plant and its curves alone.
        if (const auto plant = OpenPlantFile(this))
            SetPlant(*plant);
    });
}

// Recomputes all that follows from the plant, and has to run again when the plant, shownWords_ or
// responses_ change.
void TResponseForm::ShowLoops() {
    for (int c = 0; c < 2; ++c) {
        // Margins and gain curves are emptied before the early return below, so without a plant or
        // a frequency grid none of an earlier loop are left behind.
        margins_[size_t(c)].reset();
        for (PlotView *plot : {GainPlot, PhasePlot}) {
            plot->SetSeriesVisible(firstLoopSeries_ + c, plant_.has_value());
            plot->SetSeriesVisible(firstLoopSeries_ + 2 + c, plant_.has_value());
        }
    }
    for (auto &curve : loopDb_)
        curve.clear();
    if (!plant_ || responses_.hz.empty())
        return;
    const quorlan_model::Plant twin = TwinPlant(*plant_);
    const double rate = responses_.rateHz;
    for (int c = 0; c < 2; ++c) {
        // Channels differ in their words alone; the plant and the rate are the same for both
        // loops.
        const Rational loop = OpenLoop(shownWords_, c, twin, rate);
        const LoopMargins m = ComputeMargins(loop, rate);
        margins_[size_t(c)] = m;
        std::vector<double> db, deg;
        // Curves assigns both vectors afresh, so the same pair can serve the open loop and then
        // the closed one.
        Curves(
            responses_.hz, rate, [&](double f) { return EvaluateRational(loop, f); }, db, deg);
        GainPlot->SetSeriesSource(firstLoopSeries_ + c, CurveColumns(responses_.hz, db));
        PhasePlot->SetSeriesSource(firstLoopSeries_ + c, CurveColumns(responses_.hz, deg));
        loopDb_[size_t(c)] = db;
        loopDeg_[size_t(c)] = deg;
        // Same grid and same rational loop as above, with the feedback closed around it.
        Curves(
            responses_.hz, rate, [&](double f) { return ClosedLoop(loop, f); }, db, deg);
        GainPlot->SetSeriesSource(firstLoopSeries_ + 2 + c, CurveColumns(responses_.hz, db));
        PhasePlot->SetSeriesSource(firstLoopSeries_ + 2 + c, CurveColumns(responses_.hz, deg));
        // Indexed like the plot series: 0 and 1 are the open loops, 2 and 3 the closed ones.
        loopDb_[size_t(2 + c)] = db;
        loopDeg_[size_t(2 + c)] = deg;

        auto cell = [&](int column) { return LoopTable->item(c, column); };
        cell(PhaseColumn)->setText(Or(m.phaseMarginDeg));
        // The crossover is the frequency at which the phase margin is read, so it has a meaning
        // only when that margin exists. The phase crossing and the gain margin go together in the
        // same way.
        cell(CrossoverColumn)->setText(m.phaseMarginDeg ? NumberText(m.crossoverHz) : "—");
        cell(GainColumn)->setText(Or(m.gainMarginDb));
        cell(PhaseCrossColumn)->setText(m.gainMarginDb ? NumberText(m.phaseCrossoverHz) : "—");
        // A peak that is not finite has no frequency worth naming, so the cell says so in a word.
        cell(SensitivityColumn)
            ->setText(std::isfinite(m.sensitivityPeak)
                          ? QStringLiteral("%1 at %2 Hz")
                                .arg(NumberText(m.sensitivityPeak), NumberText(m.sensitivityPeakHz))
                          : QStringLiteral("infinite"));
        QTableWidgetItem *closed = cell(ClosedColumn);
        closed->setText(
            m.stable ? QStringLiteral("stable (largest |z| %1)").arg(NumberText(m.maxRootRadius, 6))
                     : QStringLiteral("unstable (root at |z| = %1)")
                           .arg(NumberText(m.maxRootRadius, 6)));
        // An empty brush takes the red away again when a loop that was unstable becomes stable.
        closed->setBackground(m.stable ? QBrush() : QBrush(Red));
        closed->setForeground(m.stable ? QBrush() : QBrush(Qt::white));
    }
    // A plant without a resonance reads as static; one with a resonance but no damping value shows
    // a damping of 0.
    LoopNote->setText(QStringLiteral("Plant: gain %1, %2, delay %3 samples.")
                          .arg(NumberText(plant_->gain))
                          .arg(plant_->resonanceHz
                                   ? QStringLiteral("resonance %1 Hz, damping %2")
                                         .arg(NumberText(*plant_->resonanceHz),
                                              NumberText(plant_->damping.value_or(0)))
                                   : QStringLiteral("static"))
                          .arg(plant_->delaySamples));
}

} // namespace tornavex
