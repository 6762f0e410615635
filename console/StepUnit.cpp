/*
 * Steps the board's reference between two levels and shows each edge's measured figures beside the
 * predicted ones, in a table and a plot. Start checks the fields and builds a StepRun; Tick hands
 * it the poll counts, while a 200 ms timer redraws and notices that the run is done or has failed.
 * Stop, closing, destruction and the timer all go through EndRun, which copies the results out
 * before the run is destroyed. The predicted curve is computed on another thread, one at a time,
 * and a later redraw picks it up. A non-null run_ marks a run in progress.
 */
#include "StepUnit.h"

#include "DataUnit.h"
#include "ErrorBox.h"
#include "MainUnit.h"
#include "ModelSettings.h"
#include "NumberRules.h"
#include "PlotColumns.h"
#include "PlotView.h"
#include "ResponseUnit.h"
#include "StepIdentify.h"
#include "TestSequence.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tornavex {

namespace {

const QString Dash = QStringLiteral("\u2014");
// A heading's place in this list is the column number that Figures, SummaryFigures, Cell and
// ShowEdges rely on, partly as bare numbers. Adding or moving a column means changing all of them
// together.
const char *const Columns[] = {"Edge",
                               "Direction",
                               "From",
                               "To",
                               "Delay",
                               "Rise (s)",
                               "Overshoot (%)",
                               "Settling (s)",
                               "Final",
                               "Predicted\nrise (s)",
                               "Predicted\novershoot (%)",
                               "Predicted\nsettling (s)"};
constexpr int ColumnCount = int(std::size(Columns));
constexpr int RefreshMs = 200;
// Plot series are addressed by the order in which the constructor adds them: the single edges take
// 0 to OverlayKeptCurves - 1, then come the mean and the prediction.
constexpr int MeanSeries = OverlayKeptCurves;
constexpr int PredictedSeries = OverlayKeptCurves + 1;
const QColor PredictedColour(0xD5, 0x5E, 0x00);
const QColor EdgeColour(0x9C, 0xC7, 0xE4);
const QColor MeanColour(0x00, 0x72, 0xB2);

template <class W> W *Named(W *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QString Separator() {
    return QLocale::system().decimalPoint();
}

// The numbers of one edge in the table's column order; NaN where there is none.
std::array<double, ColumnCount> Figures(const EdgeResult &e) {
    const double nan = std::nan("");
    // An absent optional becomes NaN, which Cell later draws as a dash.
    auto or_ = [nan](const auto &v) { return v ? double(*v) : nan; };
    const EdgeMeasures &m = e.measured, &p = e.predicted;
    // Predicted figures count only once the prediction has arrived and itself contains a step;
    // otherwise its columns stay NaN.
    const bool predicted = e.predictedKnown && p.step;
    // The second entry only holds the place of the direction, which ShowEdges writes as a word.
    return {double(e.edge),
            nan,
            m.from,
            m.to,
            m.step ? or_(m.delaySamples) : nan,
            m.step ? or_(m.riseS) : nan,
            m.step ? m.overshootPct : nan,
            m.step ? or_(m.settlingS) : nan,
            m.final,
            predicted ? or_(p.riseS) : nan,
            predicted ? p.overshootPct : nan,
            predicted ? or_(p.settlingS) : nan};
}

// The last row's figure of each column.
std::array<MeanSd, ColumnCount> SummaryFigures(const EdgeSummary &s) {
    // The two empty entries stand for the edge number and the direction, which have no mean;
    // ShowEdges fills those cells itself and reads from index 2 on.
    return {MeanSd{},
            MeanSd{},
            s.from,
            s.to,
            s.delaySamples,
            s.riseS,
            s.overshootPct,
            s.settlingS,
            s.final,
            s.predictedRiseS,
            s.predictedOvershootPct,
            s.predictedSettlingS};
}

// Formats by column: levels and the delay as whole numbers, overshoot with one decimal, times with
// four significant digits, so 0.0123456 s reads 0.01235. In the level columns -0.3 reads 0, not
// -0.
QString Cell(int column, double v) {
    if (!std::isfinite(v))
        return Dash;
    switch (column) {
    case 2:
    case 3:
    case 8:
        // No "-0" for a level that rounds to nothing.
        return QString::number(std::abs(v) < 0.5 ? 0.0 : v, 'f', 0);
    case 4:
        return QString::number(v, 'f', 0);
    case 6:
    case 10:
        return QString::number(v, 'f', 1);
    default:
        return QString::number(v, 'g', 4);
    }
}

} // namespace

TStepForm::TStepForm(TMainForm &main, QWidget *parent) : QWidget(parent, Qt::Window), main_(&main) {
    setObjectName(QStringLiteral("StepForm"));
    setWindowTitle(QStringLiteral("Step Reference"));
    // Closing this window, even as the last one open, doesn't end the program.
    setAttribute(Qt::WA_QuitOnClose, false);

    StepChannelCombo = Named(new QComboBox(this), "StepChannelCombo");
    StepChannelCombo->addItems({QStringLiteral("Channel 1"), QStringLiteral("Channel 2")});
    StepLowEdit = Named(new QLineEdit(QStringLiteral("0"), this), "StepLowEdit");
    StepHighEdit = Named(new QLineEdit(QStringLiteral("4096"), this), "StepHighEdit");
    StepDwellEdit = Named(new QLineEdit(QStringLiteral("1"), this), "StepDwellEdit");
    StepEdgesSpin = Named(new QSpinBox(this), "StepEdgesSpin");
    StepEdgesSpin->setRange(1, MaxStepEdges);
    StepEdgesSpin->setValue(10);
    // The edits' starting texts are set before textChanged is connected, so StepLevelEditChange
    // doesn't run for them and their valid look is set here.
    for (QLineEdit *edit : {StepLowEdit, StepHighEdit, StepDwellEdit})
        TMainForm::SetValid(edit, true);
    StepLowEdit->setToolTip(QStringLiteral("The reference row's text for the low level, read by "
                                           "that row's rule"));
    // toolTip() returns a copy, so the replacement changes only the text for the high field.
    StepHighEdit->setToolTip(
        StepLowEdit->toolTip().replace(QStringLiteral("low"), QStringLiteral("high")));
    StepDwellEdit->setToolTip(QStringLiteral("Seconds at each level: at least two poll ticks "
                                             "(0.2 s), at most an hour"));
    StepStartButton = Named(new QPushButton(QStringLiteral("&Start"), this), "StepStartButton");
    StepStopButton = Named(new QPushButton(QStringLiteral("S&top"), this), "StepStopButton");
    StepStopButton->setEnabled(false);

    EdgeTable = Named(new QTableWidget(0, ColumnCount, this), "EdgeTable");
    QStringList headers;
    for (const char *column : Columns)
        headers << QLatin1String(column);
    EdgeTable->setHorizontalHeaderLabels(headers);
    EdgeTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    EdgeTable->verticalHeader()->hide();
    EdgeTable->verticalHeader()->setDefaultSectionSize(20);
    EdgeTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    StepPlot = Named(new PlotView(this), "StepPlot");
    StepPlot->SetXLabel(QStringLiteral("Time after the edge (s)"));
    StepPlot->SetYLabel(QStringLiteral("Normalised step"));
    StepPlot->SetLegendVisible(false);
    // The newest edges one by one, light; their mean over every edge on top.
    for (int k = 0; k < OverlayKeptCurves; ++k)
        StepPlot->AddSeries(QStringLiteral("Edge"), EdgeColour, {});
    StepPlot->AddSeries(QStringLiteral("Mean of the edges"), MeanColour, {});
    StepPlot->AddSeries(QStringLiteral("Prediction"), PredictedColour, {});
    StepPlot->SetSeriesDashed(PredictedSeries, true);
    PlantLabel = Named(new QLabel(this), "PlantLabel");
    PlantLabel->setWordWrap(true);
    StepStatus = Named(new QLabel(this), "StepStatus");
    StepStatus->setWordWrap(true);
    // The status quotes what was typed into the fields, so markup in it must show as plain
    // characters.
    StepStatus->setTextFormat(Qt::PlainText);

    StepTime = Named(new QTimer(this), "StepTime");
    // Only the interval is set here; SetRunning starts and stops the timer with the run.
    StepTime->setInterval(RefreshMs);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Channel:"), StepChannelCombo);
    form->addRow(QStringLiteral("&Low:"), StepLowEdit);
    form->addRow(QStringLiteral("&High:"), StepHighEdit);
    form->addRow(QStringLiteral("&Dwell (s):"), StepDwellEdit);
    form->addRow(QStringLiteral("&Edges:"), StepEdgesSpin);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(StepStartButton);
    buttons->addWidget(StepStopButton);
    form->addRow(buttons);
    auto *top = new QHBoxLayout;
    top->addLayout(form);
    top->addWidget(StepPlot, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top, 3);
    layout->addWidget(EdgeTable, 2);
    layout->addWidget(PlantLabel);
    Identify = new TStepIdentify(this);
    layout->addWidget(Identify);
    connect(Identify, &TStepIdentify::PlantIdentified, this, &TStepForm::PlantIdentified);
    layout->addWidget(StepStatus);
    resize(1100, 620);

    connect(StepStartButton, &QPushButton::clicked, this, &TStepForm::StepStartButtonClick);
    connect(StepStopButton, &QPushButton::clicked, this, &TStepForm::StepStopButtonClick);
    for (QLineEdit *edit : {StepLowEdit, StepHighEdit, StepDwellEdit})
        connect(edit, &QLineEdit::textChanged, this, &TStepForm::StepLevelEditChange);
    connect(StepTime, &QTimer::timeout, this, &TStepForm::StepTimeTimer);

    // These settings serve the label alone; Start reads them again into model_ for the run's
    // predictions.
    const quorlan_model::Plant plant = quorlan_model::ModelSettingsFromEnvironment().plant;
    PlantLabel->setText(
        QStringLiteral("The prediction assumes the simulated board's plant settings "
                       "(QUORLAN_SIM_PLANT_*): gain %1, resonance %2 Hz, damping %3.")
            .arg(plant.gain)
            .arg(plant.resonanceHz)
            .arg(plant.damping));
}

// The wait follows EndRun because the last redraw in there can itself start a prediction. EndRun
// also reaches the board through main_, so the main form must still be usable at this point. The
// valid() test is needed since waiting on an empty future is undefined.
TStepForm::~TStepForm() {
    EndRun();
    if (curve_.valid())
        curve_.wait();
}

std::optional<IdentifiedPlant> TStepForm::IdentifiedPlant() const {
    return Identify->Plant();
}

// The row is set at Start and not reset when the run ends, so afterwards it still names the row
// stepped last.
int TStepForm::SteppedRow() const {
    return row_;
}

// Gives the live results during a run and the copy EndRun made after it. Don't hold the reference
// across Start or EndRun: the first clears last_, the second destroys the run.
const std::vector<EdgeResult> &TStepForm::Edges() const {
    return run_ ? run_->Edges() : last_;
}

// Marks only whether each text reads as a number. Whether the values make a usable plan is decided
// at Start by StepPlanProblem, which also needs the rate.
void TStepForm::StepLevelEditChange() {
    Guarded([&] {
        const QString separator = Separator();
        TMainForm::SetValid(StepLowEdit,
                            ReadSingleWord(StepLowEdit->text(), separator).has_value());
        TMainForm::SetValid(StepHighEdit,
                            ReadSingleWord(StepHighEdit->text(), separator).has_value());
        TMainForm::SetValid(StepDwellEdit,
                            ReadDecimal(StepDwellEdit->text(), separator).has_value());
    });
}

// Each refusal explains itself in the status and returns before any member is changed, so the
// previous run's results stay in place until a new plan has passed every check.
void TStepForm::StepStartButtonClick() {
    Guarded([&] {
        if (run_)
            return;
        if (!main_->Board.Known()) {
            StepStatus->setText(QStringLiteral("Test loads the board first."));
            return;
        }
        // The rate comes from the stream's current run, not from a field: without a rate there is
        // no run, and a rate that was refused gets its own message.
        const RunInfo &info = DataForm->Stream.Run();
        if (!info.rateHz) {
            StepStatus->setText(info.refusedRateHz
                                    ? RateRefusalText(*info.refusedRateHz) +
                                          QStringLiteral(": Test at a rate it takes first.")
                                    : QStringLiteral("The board's rate is not known."));
            return;
        }
        const QString separator = Separator();
        const auto low = ReadSingleWord(StepLowEdit->text(), separator);
        const auto high = ReadSingleWord(StepHighEdit->text(), separator);
        const auto dwell = ReadDecimal(StepDwellEdit->text(), separator);
        if (!low || !high || !dwell) {
            StepStatus->setText(
                !low ? QStringLiteral("Low \"%1\" does not read as a number.")
                           .arg(StepLowEdit->text())
                : !high ? QStringLiteral("High \"%1\" does not read as a number.")
                              .arg(StepHighEdit->text())
                        : QStringLiteral("Dwell \"%1\" does not read as a number of seconds.")
                              .arg(StepDwellEdit->text()));
            return;
        }
        StepPlan plan;
        plan.channel = StepChannelCombo->currentIndex();
        plan.lowWord = *low;
        plan.highWord = *high;
        plan.dwellSeconds = static_cast<double>(*dwell);
        plan.edges = StepEdgesSpin->value();
        // An empty text means the plan can be run at this rate; anything else is the reason shown
        // to the user.
        if (const QString problem = StepPlanProblem(plan, info.rateHz); !problem.isEmpty()) {
            StepStatus->setText(problem);
            return;
        }
        // SetRunning and EndRun index RegTable with this row, so it must be set before either is
        // called.
        row_ = ReferenceRow(plan.channel);
        last_.clear();
        Identify->Clear();
        rate_ = *info.rateHz;
        model_ = quorlan_model::ModelSettingsFromEnvironment();
        // Forces a fresh prediction for this run even if the words and the target match the last
        // one asked for, since the rate, the dwell or the model may differ.
        curveAsked_ = false;
        run_ = std::make_unique<StepRun>(plan, rate_, main_->SelectedDevice(), main_->Board,
                                         DataForm->Stream, model_);
        // The stream began at the Test: the twin can follow the board from its reset.
        run_->SetLoadedAtStreamStart(info.words.has_value());
        SetRunning(true);
        StepStatus->setText(QStringLiteral("Stepping \"%1\"; the first edge comes after one dwell.")
                                .arg(QLatin1String(RegTable[size_t(row_)].Name)));
        // The new run has no edges yet, so this empties the table of the previous run's rows.
        ShowEdges();
    });
}

void TStepForm::StepStopButtonClick() {
    Guarded([&] { EndRun(); });
}

// Ends the run whether it completed, failed or was stopped, and does nothing when there is none,
// so every path may call it freely. The order matters: finish, copy the results, redraw, and only
// then destroy the run.
void TStepForm::EndRun() {
    if (!run_)
        return;
    // Finish receives the value the row holds now, not one saved at Start.
    run_->Finish(RegTable[size_t(row_)].Value);
    // The edges' codes go to the response window's measured response.
    if (main_->ResponseForm != nullptr)
        main_->ResponseForm->SetMeasuredEdges(run_->Plan().channel, run_->KeptEdgeCodes(), rate_);
    // The failure and the edges are copied out here because the status text below needs them after
    // run_ is gone.
    const std::optional<QString> failure = run_->Failure();
    last_ = run_->Edges();
    Identify->SetEdges(run_->IdentifyEdges());
    // Must come before the reset: ShowOverlay draws nothing without a run, so the last edge would
    // be missing from the plot.
    ShowEdges();
    run_.reset();
    SetRunning(false);
    StepStatus->setText(
        failure ? *failure
                : QStringLiteral("%1 edges measured; \"%2\" is back at its field's value.")
                      .arg(last_.size())
                      .arg(QLatin1String(RegTable[size_t(row_)].Name)));
    main_->ShowBoardState();
}

// Locks the plan's fields for the length of the run and turns the redraw timer on or off with it.
// Relies on row_ already naming the stepped row.
void TStepForm::SetRunning(bool running) {
    StepStartButton->setEnabled(!running);
    StepStopButton->setEnabled(running);
    for (QWidget *w : std::initializer_list<QWidget *>{StepChannelCombo, StepLowEdit, StepHighEdit,
                                                       StepDwellEdit, StepEdgesSpin})
        w->setEnabled(!running);
    // The field of the row being stepped is the run's until it ends.
    if (QLineEdit *field = RegTable[size_t(row_)].ValueEdit)
        field->setReadOnly(running);
    if (running)
        StepTime->start();
    else
        StepTime->stop();
}

// Only passes the count on. The end of a run is left to the timer, so it can be noticed up to one
// refresh interval after the tick that completed it.
void TStepForm::Tick(std::optional<uint32_t> count) {
    if (run_)
        run_->Tick(count);
}

void TStepForm::StepTimeTimer() {
    Guarded([&] {
        if (!run_)
            return;
        // EndRun does its own final redraw, so there is nothing left to draw after it.
        if (run_->Done() || run_->Failure()) {
            EndRun();
            return;
        }
        ShowEdges();
        main_->ShowBoardState();
    });
}

void TStepForm::ShowEdges() {
    const std::vector<EdgeResult> &edges = Edges();
    const int rows = int(edges.size());
    // One row more than there are edges, for the summary; an empty table gets no summary row.
    EdgeTable->setRowCount(rows + (rows > 0 ? 1 : 0));
    auto set = [&](int row, int column, const QString &text) {
        QTableWidgetItem *item = EdgeTable->item(row, column);
        // Cells are created once and reused, and a text is set only if it differs, so a refresh
        // every 200 ms doesn't make the table repaint and resize its columns for nothing.
        if (item == nullptr) {
            item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            EdgeTable->setItem(row, column, item);
        }
        if (item->text() != text)
            item->setText(text);
    };
    for (int r = 0; r < rows; ++r) {
        const EdgeResult &e = edges[size_t(r)];
        const auto figures = Figures(e);
        for (int c = 0; c < ColumnCount; ++c) {
            if (c == 1)
                set(r, c, e.rising ? QStringLiteral("rising") : QStringLiteral("falling"));
            else if (c == 4 && !e.measured.step)
                set(r, c, QStringLiteral("no step"));
            else if (c >= 9 && !e.predictedKnown)
                set(r, c, QStringLiteral("\u2026"));
            else
                set(r, c, Cell(c, figures[size_t(c)]));
        }
    }
    if (rows == 0)
        return;
    // The last row: each column's mean ± standard deviation over the edges that have it.
    set(rows, 0, QStringLiteral("mean \u00B1 sd"));
    set(rows, 1, QString());
    const auto summary = SummaryFigures(SummariseEdges(edges));
    for (int c = 2; c < ColumnCount; ++c) {
        // n is the number of edges that have this figure. Both parts take the column's own format,
        // so a level with mean 4095.8 and deviation 0.3 reads 4096 ± 0.
        const MeanSd &f = summary[size_t(c)];
        set(rows, c,
            f.n == 0 ? Dash : Cell(c, f.mean) + QStringLiteral(" \u00B1 ") + Cell(c, f.sd));
    }
    ShowOverlay();
}

// Redraws the measured curves from the run's current overlay. Once the run is gone it returns at
// once, which leaves the last curves standing in the plot.
void TStepForm::ShowOverlay() {
    if (!run_)
        return;
    const StepOverlay overlay = run_->Overlay();
    auto curve = [&](const auto &values) {
        std::vector<double> x, y;
        for (size_t i = 0; i < values.size(); ++i) {
            // Each value is plotted at the middle of its column: with columns of 0.01 s, the one
            // at index 3 lies at 0.035 s.
            x.push_back((double(i) + 0.5) * overlay.columnSeconds);
            y.push_back(double(values[i]));
        }
        return CurveColumns(std::move(x), std::move(y));
    };
    for (int k = 0; k < OverlayKeptCurves; ++k) {
        // Until enough edges have come, the unused series are hidden.
        const bool have = size_t(k) < overlay.curves.size();
        StepPlot->SetSeriesVisible(k, have);
        if (have)
            StepPlot->SetSeriesSource(k, curve(overlay.curves[size_t(k)].values));
    }
    StepPlot->SetSeriesSource(MeanSeries, curve(overlay.mean));
    // Without a mean the range would be zero wide, so the old one is kept.
    if (!overlay.mean.empty())
        StepPlot->SetXRange(0, double(overlay.mean.size()) * overlay.columnSeconds);
    ShowPrediction();
}

// First collects a finished prediction, then starts another if the newest edge calls for one. Runs
// at each redraw with edges, so it must never block.
void TStepForm::ShowPrediction() {
    // A zero wait only asks whether the result is there. get() then leaves the future invalid,
    // which is what lets the code below start the next one.
    if (curve_.valid() && curve_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const EdgePrediction p = curve_.get();
        const double span = p.measures.to - p.measures.from;
        // Per column the mean of its samples, scaled as the measured overlay is.
        std::vector<double> x, y;
        const size_t n = p.after.size();
        const size_t columns = std::min<size_t>(n, OverlayColumns);
        // A prediction that ends where it began has no span to divide by; the loop is skipped and
        // the curve is empty.
        for (size_t c = 0; c < columns && span != 0; ++c) {
            // Integer bounds share the samples out without gaps: 10 samples in 4 columns split at
            // 0, 2, 5, 7 and 10. There are never more columns than samples, so each has at least
            // one and the division by hi - lo holds.
            const size_t lo = c * n / columns, hi = (c + 1) * n / columns;
            double sum = 0;
            for (size_t i = lo; i < hi; ++i)
                sum += p.after[i];
            x.push_back((double(lo + hi) / 2) / rate_);
            // From 1000 to 1500, a column mean of 1250 becomes 0.5.
            y.push_back((sum / double(hi - lo) - p.measures.from) / span);
        }
        StepPlot->SetSeriesSource(PredictedSeries, CurveColumns(std::move(x), std::move(y)));
    }
    // A future still valid here is a prediction being computed; the next redraw tries again.
    if (!run_ || run_->Edges().empty() || curve_.valid())
        return;
    // The newest edge with the board's words now, the reference at its level before.
    const EdgeResult &e = run_->Edges().back();
    // If the board isn't known at the moment, the words of the last prediction stand in for its
    // own.
    ParamWords words = main_->Board.Known() ? main_->Board.Words() : curveWords_;
    words[size_t(row_)] = e.fromWord;
    // Without this test every redraw would compute the same curve again.
    if (curveAsked_ && words == curveWords_ && e.toWord == curveTo_)
        return;
    curveAsked_ = true;
    curveWords_ = words;
    curveTo_ = e.toWord;
    // std::async copies its arguments, so the thread works on its own data while the form goes on
    // changing its members.
    curve_ =
        std::async(std::launch::async, &RunEdgePrediction, words, run_->Plan().channel, e.toWord,
                   rate_, run_->DwellSampleCount(), model_, std::optional<EdgeHistory>{});
}

// Closing the window ends the run too, so the stepping doesn't go on unseen.
void TStepForm::closeEvent(QCloseEvent *event) {
    Guarded([&] { EndRun(); });
    event->accept();
}

} // namespace tornavex
