/*
 * Runs the step window: it reads the fields into a plan, has the session start the run, and
 * redraws the edges on a timer while it lasts. Whether a run is on is the session's knowledge, not
 * a flag kept here. EndRun only asks the session to end it; the session's StepEnded signal then
 * leads to ShowEnd, which draws the last edges, passes them to the identify section and unlocks
 * the fields. From start to end the stepped row is held with the host, and on ending it goes back
 * to its field's word.
 */
#include "step/StepUnit.h"

#include "access/TestSequence.h"
#include "common/ConsoleHost.h"
#include "common/ErrorBox.h"
#include "common/FieldLook.h"
#include "model/ModelSettings.h"
#include "params/NumberRules.h"
#include "plot/PlotColumns.h"
#include "plot/PlotView.h"
#include "response/ResponseUnit.h"
#include "session/BoardSession.h"
#include "step/StepIdentify.h"
#include "step/StepTable.h"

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

using namespace steptable;

namespace {

constexpr int RefreshMs = 200;
const QColor PredictedColour(0xD5, 0x5E, 0x00);
const QColor EdgeColour(0x9C, 0xC7, 0xE4);
const QColor MeanColour(0x00, 0x72, 0xB2);

template <class W> W *Named(W *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Used both for the check while typing and for the reading at Start, so the two judge a field's
// text by the same decimal mark.
QString Separator() {
    return QLocale::system().decimalPoint();
}

} // namespace

// Keeps pointers to the session and the host, and the destructor may still use both, so they must
// outlive the form.
TStepForm::TStepForm(BoardSession &session, ConsoleHost &host, QWidget *parent)
    : QWidget(parent, Qt::Window), session_(&session), host_(&host) {
    setObjectName(QStringLiteral("StepForm"));
    setWindowTitle(QStringLiteral("Step Reference"));
    // This window does not count when Qt decides whether the last window has closed and the
    // application should quit.
    setAttribute(Qt::WA_QuitOnClose, false);

    StepChannelCombo = Named(new QComboBox(this), "StepChannelCombo");
    StepChannelCombo->addItems({QStringLiteral("Channel 1"), QStringLiteral("Channel 2")});
    StepLowEdit = Named(new QLineEdit(QStringLiteral("0"), this), "StepLowEdit");
    StepHighEdit = Named(new QLineEdit(QStringLiteral("4096"), this), "StepHighEdit");
    StepDwellEdit = Named(new QLineEdit(QStringLiteral("1"), this), "StepDwellEdit");
    StepEdgesSpin = Named(new QSpinBox(this), "StepEdgesSpin");
    StepEdgesSpin->setRange(1, MaxStepEdges);
    StepEdgesSpin->setValue(10);
    // The texts were given to the constructors and textChanged is connected only further down, so
    // the fields' first look is set by hand.
    for (QLineEdit *edit : {StepLowEdit, StepHighEdit, StepDwellEdit})
        SetFieldValid(edit, true);
    StepLowEdit->setToolTip(QStringLiteral("The reference row's text for the low level, read by "
                                           "that row's rule"));
    // toolTip() returns a copy, so the replacement leaves the Low field's own tip as it is.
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
    // The minimum height below counts eleven rows at this size, 11 * 20 = 220 pixels, so both
    // numbers change together.
    EdgeTable->verticalHeader()->setDefaultSectionSize(20);
    EdgeTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Ten edges and their summary without scrolling, as a run's default plan makes them.
    EdgeTable->setMinimumHeight(EdgeTable->horizontalHeader()->sizeHint().height() + 11 * 20 +
                                EdgeTable->horizontalScrollBar()->sizeHint().height() +
                                2 * EdgeTable->frameWidth());

    StepPlot = Named(new PlotView(this), "StepPlot");
    StepPlot->SetXLabel(QStringLiteral("Time after the edge (s)"));
    StepPlot->SetYLabel(QStringLiteral("Normalised step"));
    StepPlot->SetLegendVisible(false);
    // The newest edges one by one, light; their mean over every edge on top.
    for (int k = 0; k < OverlayKeptCurves; ++k)
        StepPlot->AddSeries(QStringLiteral("Edge"), EdgeColour, {});
    // Series are addressed by the order in which they are added. The kept curves take 0 to
    // OverlayKeptCurves - 1, so the mean must come next and the prediction after it to match
    // MeanSeries and PredictedSeries.
    StepPlot->AddSeries(QStringLiteral("Mean of the edges"), MeanColour, {});
    StepPlot->AddSeries(QStringLiteral("Prediction"), PredictedColour, {});
    StepPlot->SetSeriesDashed(PredictedSeries, true);
    PlantLabel = Named(new QLabel(this), "PlantLabel");
    PlantLabel->setWordWrap(true);
    StepStatus = Named(new QLabel(this), "StepStatus");
    StepStatus->setWordWrap(true);
    // Status messages quote what was typed into the fields, which must appear literally and not as
    // markup.
    StepStatus->setTextFormat(Qt::PlainText);

    StepTime = Named(new QTimer(this), "StepTime");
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
    // The plant goes to the session, for the windows that tune and draw with it.
    connect(Identify, &TStepIdentify::PlantIdentified, this,
            [this](const tornavex::IdentifiedPlant &plant) {
                // The session takes the plant before the form's own signal goes out, so receivers
                // of that signal run after it.
                Guarded([&] { session_->SetPlant(plant); });
                emit PlantIdentified(plant);
            });
    layout->addWidget(StepStatus);
    resize(1100, 620);

    connect(StepStartButton, &QPushButton::clicked, this, &TStepForm::StepStartButtonClick);
    connect(StepStopButton, &QPushButton::clicked, this, &TStepForm::StepStopButtonClick);
    for (QLineEdit *edit : {StepLowEdit, StepHighEdit, StepDwellEdit})
        connect(edit, &QLineEdit::textChanged, this, &TStepForm::StepLevelEditChange);
    connect(StepTime, &QTimer::timeout, this, &TStepForm::StepTimeTimer);
    // Stop, its end, another board or a Test: the session ends the run, this shows it.
    connect(session_, &BoardSession::StepEnded, this,
            [this](bool restored) { Guarded([&] { ShowEnd(restored); }); });

    // Read once, for the label only. StepStartButtonClick reads the settings again at each start,
    // and the prediction is made with those.
    const quorlan_model::Plant plant = quorlan_model::ModelSettingsFromEnvironment().plant;
    PlantLabel->setText(
        QStringLiteral("The prediction assumes the simulated board's plant settings "
                       "(QUORLAN_SIM_PLANT_*): gain %1, resonance %2 Hz, damping %3.")
            .arg(plant.gain)
            .arg(plant.resonanceHz)
            .arg(plant.damping));
}

// Ends a run while the child widgets still exist, since QWidget's destructor deletes them later
// and ShowEnd needs them. A prediction still being computed cannot be cancelled, so it is waited
// for.
TStepForm::~TStepForm() {
    EndRun();
    if (curve_.valid())
        curve_.wait();
}

std::optional<IdentifiedPlant> TStepForm::IdentifiedPlant() const {
    return Identify->Plant();
}

// Still names the last started row after its run has ended; Running() tells whether it is being
// stepped now.
int TStepForm::SteppedRow() const {
    return row_;
}

bool TStepForm::Running() const {
    return session_->Stepping();
}

// Null once the session has stopped stepping, even though Step() may still hold the finished run;
// ShowOverlay and the timer then do nothing. ShowEnd raises showingEnd_ to open it for one last
// drawing.
StepRun *TStepForm::Run() const {
    return session_->Stepping() || showingEnd_ ? session_->Step() : nullptr;
}

// Unlike Run(), does not ask whether the run is still going, so a finished run's edges remain
// readable. The static empty vector gives the returned reference something to refer to when there
// is no run.
const std::vector<EdgeResult> &TStepForm::Edges() const {
    static const std::vector<EdgeResult> none;
    return session_->Step() != nullptr ? session_->Step()->Edges() : none;
}

// Checks all three fields whichever one changed, and only alters their look. Start reads the texts
// again and does its own refusing.
void TStepForm::StepLevelEditChange() {
    Guarded([&] {
        const QString separator = Separator();
        SetFieldValid(StepLowEdit, ReadSingleWord(StepLowEdit->text(), separator).has_value());
        SetFieldValid(StepHighEdit, ReadSingleWord(StepHighEdit->text(), separator).has_value());
        SetFieldValid(StepDwellEdit, ReadDecimal(StepDwellEdit->text(), separator).has_value());
    });
}

// The checks come first and write nothing but the status line. The form's run state changes only
// after StartStep has accepted the plan, so a refused start leaves the previous run's table, plot
// and plant in place.
void TStepForm::StepStartButtonClick() {
    Guarded([&] {
        if (Running())
            return;
        if (!session_->Board().Known()) {
            StepStatus->setText(QStringLiteral("Test loads the board first."));
            return;
        }
        const RunInfo &info = session_->Stream().Run();
        // A rate is required: rate_ later turns sample positions into seconds for the predicted
        // curve and sets the decimals of the time columns. The message tells a rate the board
        // refused from one that is not known at all.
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
            // Names only the first unreadable field, in the order Low, High, Dwell.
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
        // Channels count from 0 in the plan: "Channel 1" is index 0.
        plan.channel = StepChannelCombo->currentIndex();
        plan.lowWord = *low;
        plan.highWord = *high;
        plan.dwellSeconds = static_cast<double>(*dwell);
        plan.edges = StepEdgesSpin->value();
        if (const Outcome fit = CheckStepPlan(plan, info.rateHz); !fit) {
            StepStatus->setText(fit.Why());
            return;
        }
        const int row = ReferenceRow(plan.channel);
        const double rate = *info.rateHz;
        // This one reading serves both the session's run and, as model_, the predicted curve, so a
        // change of the environment during the run cannot make them differ.
        const quorlan_model::ModelSettings model = quorlan_model::ModelSettingsFromEnvironment();
        if (const Outcome started =
                session_->StartStep(plan, model, host_->CurrentParamSet().words[size_t(row)]);
            !started) {
            StepStatus->setText(started.Why());
            return;
        }
        // Must be set before SetRunning, which holds this row with the host, and before ShowEdges,
        // whose prediction puts the edge's starting word into this row. rate_ and model_ are
        // likewise needed before the first drawing.
        row_ = row;
        Identify->Clear();
        rate_ = rate;
        model_ = model;
        // Forces a new prediction for the first edge. ShowPrediction compares only the words and
        // the target level, and would otherwise skip an edge that looks like the last run's
        // although the rate, channel or model has changed.
        curveAsked_ = false;
        endCause_.clear();
        SetRunning(true);
        StepStatus->setText(QStringLiteral("Stepping \"%1\"; the first edge comes after one dwell.")
                                .arg(QLatin1String(RegTable[size_t(row_)].Name)));
        // Drawn at once instead of at the first tick, so that the previous run's rows do not
        // linger.
        ShowEdges();
    });
}

void TStepForm::StepStopButtonClick() {
    Guarded([&] { EndRun(); });
}

// Does nothing without a run, so Stop, the timer, closing and the destructor can call it without
// asking first.
void TStepForm::EndRun(const QString &cause) {
    if (!Running())
        return;
    // Stored before EndStep, because ShowEnd picks it up when the session reports the end.
    endCause_ = cause;
    // The row goes back to what its field holds now.
    session_->EndStep(host_->CurrentParamSet().words[size_t(row_)]);
}

// Gives a reason for an end that is brought about elsewhere, without ending the run itself. It is
// ignored when nothing runs.
void TStepForm::SetEndCause(const QString &cause) {
    if (Running())
        endCause_ = cause;
}

// Reached through StepEnded, whoever ended the run; restored tells whether the row's word was
// written back to the board.
void TStepForm::ShowEnd(bool restored) {
    const StepRun *run = session_->Step();
    if (run == nullptr)
        return;
    // Takes the cause and empties it in one step, so it is told once and not again for a later
    // run.
    const QString cause = std::exchange(endCause_, QString());
    const bool done = run->Done();
    const int planned = run->Plan().edges;
    // The edges' codes go to the response window's measured response, open or made later.
    session_->EdgesMeasured(run->Plan().channel, run->KeptEdgeCodes(), rate_);
    const std::optional<QString> failure = run->Failure();
    const size_t edges = run->Edges().size();
    Identify->SetEdges(run->IdentifyEdges());
    // Its last edges, drawn as the run's.
    showingEnd_ = true;
    ShowEdges();
    // Lowered as soon as the drawing is done, so that Run() gives null again until the next start.
    showingEnd_ = false;
    SetRunning(false);
    const QString row = QLatin1String(RegTable[size_t(row_)].Name);
    // Say what went to the board: the row written back, to which board, or nothing.
    const QString back = restored
                             ? QStringLiteral("\"%1\" was written back to %2 (its field's value)")
                                   .arg(row, session_->Stream().Run().boardText)
                             : QStringLiteral("nothing was written back");
    // A failure outranks a cause, and a cause counts only if the run was cut short. A run ended
    // after 4 of 10 edges with a cause reads "The run ended after 4 of 10 edges: ..."; with no
    // cause, as from the Stop button, it reads "4 edges measured; ...". The cause and the
    // write-back text go in through one arg() call, so a "%4" inside the cause is not replaced.
    QString status;
    if (failure)
        status = *failure;
    else if (!cause.isEmpty() && !done)
        status = QStringLiteral("The run ended after %1 of %2 edges: %3; %4.")
                     .arg(edges)
                     .arg(planned)
                     .arg(cause, back);
    else
        status = restored
                     ? QStringLiteral("%1 edges measured; \"%2\" is back at its field's value.")
                           .arg(edges)
                           .arg(row)
                     : QStringLiteral("%1 edges measured; %2.").arg(edges).arg(back);
    StepStatus->setText(status);
    // Ending the run may have changed the row's word on the board, so the host is told once more
    // after the last tick.
    host_->BoardWordsChanged();
}

// The input fields and the Start button are the reverse of the Stop button, so the plan shown
// stays that of the run under way. Uses row_, which must already name the stepped row.
void TStepForm::SetRunning(bool running) {
    StepStartButton->setEnabled(!running);
    StepStopButton->setEnabled(running);
    for (QWidget *w : std::initializer_list<QWidget *>{StepChannelCombo, StepLowEdit, StepHighEdit,
                                                       StepDwellEdit, StepEdgesSpin})
        w->setEnabled(!running);
    // The field of the row being stepped is the run's until it ends.
    host_->HoldRow(row_, running);
    if (running)
        StepTime->start();
    else
        StepTime->stop();
}

void TStepForm::StepTimeTimer() {
    Guarded([&] {
        const StepRun *run = Run();
        if (run == nullptr)
            return;
        // Looked at before drawing: EndRun leads to ShowEnd, which draws the final edges itself,
        // so this tick need not.
        if (run->Done() || run->Failure()) {
            EndRun();
            return;
        }
        ShowEdges();
        host_->BoardWordsChanged();
    });
}

// Closing the window ends the run, so that the board is not stepped on with nothing on screen to
// stop it.
void TStepForm::closeEvent(QCloseEvent *event) {
    Guarded([&] { EndRun(); });
    event->accept();
}

} // namespace tornavex
