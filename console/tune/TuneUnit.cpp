/*
 * Reads a plant, targets and the current parameter words from the window, has the twin search for
 * better gains on a worker thread, and offers the chosen set to the main window. ReadInputs
 * gathers everything, TuneButtonClick copies it into the thread, and TuningFinished takes the
 * outcome back on the window's own thread for ShowResult to display. A non-null worker_ means a
 * tuning is under way, and it blocks a second start as well as a refresh of the table. The result
 * fields are recorded at the start, so that a result is shown and used with the inputs it came
 * from.
 */
#include "tune/TuneUnit.h"

#include "tune/TuneText.h"

#include "analysis/StepResponse.h"
#include "common/ConsoleHost.h"
#include "common/ErrorBox.h"
#include "common/PlantDialog.h"
#include "model/ModelSettings.h"
#include "params/NumberRules.h"
#include "session/BoardSession.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tornavex {

using namespace tune;

namespace {

QLineEdit *Edit(const char *name, const QString &text, QWidget *parent) {
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

// A field read by the decimal rule, within [lo, hi].
std::optional<double> Field(const QLineEdit *edit, double lo, double hi) {
    // The range test is written as a negated "inside" so that a NaN is refused too: both
    // comparisons are false for it, and the negation turns that into a rejection. The bounds
    // themselves are accepted.
    const auto v = ReadDecimal(edit->text(), Separator());
    if (!v || !(double(*v) >= lo && double(*v) <= hi))
        return std::nullopt;
    return double(*v);
}

} // namespace

TTuneForm::TTuneForm(BoardSession &session, ConsoleHost &host, QWidget *parent)
    : QWidget(parent, Qt::Window), host_(&host) {
    setObjectName(QStringLiteral("TuneForm"));
    setWindowTitle(QStringLiteral("Tune Loop"));

    TuneChannelCombo = new QComboBox(this);
    TuneChannelCombo->setObjectName(QStringLiteral("TuneChannelCombo"));
    TuneChannelCombo->addItems({QStringLiteral("Loop 1"), QStringLiteral("Loop 2")});
    // A default TuneTargets supplies the starting texts, so the defaults are kept in one place.
    const TuneTargets targets;
    PhaseMarginEdit = Edit("PhaseMarginEdit", Text(targets.phaseMarginDeg), this);
    GainMarginEdit = Edit("GainMarginEdit", Text(targets.gainMarginDb), this);
    OvershootEdit = Edit("OvershootEdit", Text(targets.overshootPct), this);
    TuneKfCheck = new QCheckBox(QStringLiteral("Tune Kf too"), this);
    TuneKfCheck->setObjectName(QStringLiteral("TuneKfCheck"));

    // The simulated plant until another is typed or opened.
    const quorlan_model::Plant sim = quorlan_model::ModelSettingsFromEnvironment().plant;
    PlantGainEdit = Edit("PlantGainEdit", Text(sim.gain), this);
    PlantHzEdit = Edit("PlantHzEdit", Text(sim.resonanceHz), this);
    PlantDampingEdit = Edit("PlantDampingEdit", Text(sim.damping), this);
    PlantDelayEdit = Edit("PlantDelayEdit", QString::number(sim.delaySamples), this);
    PlantRateEdit = Edit("PlantRateEdit", QString(), this);
    PlantRateEdit->setPlaceholderText(QStringLiteral("the main window's rate"));
    TunePlantButton = new QPushButton(QStringLiteral("Open Plant..."), this);
    TunePlantButton->setObjectName(QStringLiteral("TunePlantButton"));
    TuneButton = new QPushButton(QStringLiteral("Tune"), this);
    TuneButton->setObjectName(QStringLiteral("TuneButton"));
    CancelTuneButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelTuneButton->setObjectName(QStringLiteral("CancelTuneButton"));
    CancelTuneButton->setEnabled(false);
    UseTunedButton = new QPushButton(QStringLiteral("Use these values"), this);
    UseTunedButton->setObjectName(QStringLiteral("UseTunedButton"));
    UseTunedButton->setEnabled(false);
    TuneNote = new QLabel(this);
    TuneNote->setObjectName(QStringLiteral("TuneNote"));
    TuneNote->setWordWrap(true);

    TuneTable = new QTableWidget(3, int(TuneColumns().size()), this);
    TuneTable->setObjectName(QStringLiteral("TuneTable"));
    TuneTable->setHorizontalHeaderLabels(TuneColumns());
    TuneTable->verticalHeader()->hide();
    TuneTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TuneTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    TuneTable->setSelectionMode(QAbstractItemView::SingleSelection);
    TuneTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    TuneTable->horizontalHeader()->setStretchLastSection(true);
    // Three rows whole, without a scroll bar.
    TuneTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    TuneTable->verticalHeader()->setDefaultSectionSize(20);
    TuneTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TuneTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is the header, three rows of 20 pixels and the frame at top and bottom: a 24
    // pixel header and a 1 pixel frame give 24 + 60 + 2 = 86. The 20 must match the section size
    // set above, or a row is cut off.
    TuneTable->setFixedHeight(TuneTable->horizontalHeader()->sizeHint().height() + 3 * 20 +
                              2 * TuneTable->frameWidth());
    // The order must match the SetRow values, which ShowSet and UseTunedButtonClick use as row
    // numbers.
    const QStringList names = {QStringLiteral("Current"), QStringLiteral("Ziegler–Nichols"),
                               QStringLiteral("Optimised")};
    // Every cell gets an item now, since ShowSet writes through item() without testing for null.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < TuneColumns().size(); ++c)
            TuneTable->setItem(r, c, new QTableWidgetItem(c == 0 ? names[r] : QString()));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Channel"), TuneChannelCombo);
    form->addRow(QStringLiteral("Phase margin at least (deg)"), PhaseMarginEdit);
    form->addRow(QStringLiteral("Gain margin at least (dB)"), GainMarginEdit);
    form->addRow(QStringLiteral("Overshoot at most (%)"), OvershootEdit);
    form->addRow(QString(), TuneKfCheck);
    form->addRow(QStringLiteral("Plant gain (V/V)"), PlantGainEdit);
    form->addRow(QStringLiteral("Plant resonance (Hz; empty: static)"), PlantHzEdit);
    form->addRow(QStringLiteral("Plant damping"), PlantDampingEdit);
    form->addRow(QStringLiteral("Plant delay (samples)"), PlantDelayEdit);
    form->addRow(QStringLiteral("Plant measured at (Hz), tuned at"), PlantRateEdit);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(TunePlantButton);
    buttons->addStretch();
    buttons->addWidget(TuneButton);
    buttons->addWidget(CancelTuneButton);
    buttons->addWidget(UseTunedButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(TuneTable);
    layout->addWidget(TuneNote);

    connect(TuneButton, &QPushButton::clicked, this, &TTuneForm::TuneButtonClick);
    connect(CancelTuneButton, &QPushButton::clicked, this, &TTuneForm::CancelTuneButtonClick);
    connect(TunePlantButton, &QPushButton::clicked, this, &TTuneForm::TunePlantButtonClick);
    connect(UseTunedButton, &QPushButton::clicked, this, &TTuneForm::UseTunedButtonClick);
    // The current set's row follows the channel and the plant as they are typed.
    connect(TuneChannelCombo, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([&] { ShowCurrent(); }); });
    // editingFinished comes on Enter or loss of focus, not at each key, so a half-typed number is
    // not judged. Setting the text from code does not emit it.
    for (QLineEdit *edit :
         {PlantGainEdit, PlantHzEdit, PlantDampingEdit, PlantDelayEdit, PlantRateEdit})
        connect(edit, &QLineEdit::editingFinished, this,
                [this] { Guarded([&] { ShowCurrent(); }); });
    resize(1000, 450);
    // Needs the fields and the table items to exist, so it comes after both are built.
    ShowCurrent();

    // The plant a step run identified, now and whenever another comes in.
    connect(&session, &BoardSession::PlantChanged, this,
            [this](const tornavex::IdentifiedPlant &plant) { Guarded([&] { SetPlant(plant); }); });
    // A plant identified before this window opened sent its signal too early to be caught here, so
    // it is fetched once; it replaces the simulated plant in the fields.
    if (session.Plant())
        SetPlant(*session.Plant());
}

// Unreadable, zero, negative and infinite rates all become NaN, so callers need a single isfinite
// test before using the value.
double TTuneForm::MainRate() const {
    const auto rate = ReadDecimal(host_->CurrentParamSet().rate, Separator());
    return rate && double(*rate) > 0 && std::isfinite(double(*rate)) ? double(*rate) : std::nan("");
}

// The thread reads cancel_ through this and is a child of the form, so it must have ended before
// the members and children are destroyed.
TTuneForm::~TTuneForm() {
    StopWorker();
}

// Closing cancels a tuning and blocks until the search notices, so the thread does not run on
// behind a closed window.
void TTuneForm::closeEvent(QCloseEvent *event) {
    StopWorker();
    event->accept();
}

// Checks the fields in turn and returns the first problem found. An empty rate or resonance is a
// valid choice with its own meaning, not an error.
Result<IdentifiedPlant> TTuneForm::FieldPlant() const {
    IdentifiedPlant p;
    const auto gain = Field(PlantGainEdit, -100, 100);
    const auto delay = Field(PlantDelayEdit, 0, quorlan_model::MaxDelaySamples);
    if (!gain)
        return Problem{QStringLiteral("The plant gain is not a number from -100 to 100")};
    // A fraction is refused rather than rounded: 2.5 differs from its floor, 2. The cast to int
    // below is therefore exact.
    if (!delay || *delay != std::floor(*delay))
        return Problem{
            QStringLiteral("The plant delay is not a whole number of samples from 0 to %1")
                .arg(quorlan_model::MaxDelaySamples)};
    p.gain = *gain;
    p.delaySamples = int(*delay);
    // Only an empty field falls back on the main window's rate; a typed but unreadable one is
    // reported instead.
    if (PlantRateEdit->text().trimmed().isEmpty()) {
        p.rateHz = MainRate();
        if (!std::isfinite(p.rateHz))
            return Problem{QStringLiteral("The main window's rate is not a rate in hertz")};
    } else if (const auto rate = Field(PlantRateEdit, 1, 1e7)) {
        p.rateHz = *rate;
    } else {
        return Problem{QStringLiteral("The plant's rate is not a rate from 1 Hz to 10 MHz")};
    }
    // With the resonance empty, both it and the damping stay unset, and the text in the damping
    // field is not even read.
    if (!PlantHzEdit->text().trimmed().isEmpty()) {
        p.resonanceHz = Field(PlantHzEdit, 1e-3, 1e9);
        p.damping = Field(PlantDampingEdit, 0, 1);
        if (!p.resonanceHz)
            return Problem{
                QStringLiteral("The plant resonance is not a frequency from 0.001 Hz to 1 GHz")};
        // Field accepts its bounds, so 0 and 1 get through it and have to be excluded here.
        if (!p.damping || *p.damping <= 0 || *p.damping >= 1)
            return Problem{QStringLiteral("The plant damping is not strictly between 0 and 1")};
    }
    return p;
}

// Fills the plant fields and judges the current set once at the end, because setText does not fire
// editingFinished. During a tuning the fields change but ShowCurrent returns at once, and the
// worker goes on with its own copies.
void TTuneForm::SetPlant(const IdentifiedPlant &plant) {
    Guarded([&] {
        PlantGainEdit->setText(Text(plant.gain));
        PlantHzEdit->setText(plant.resonanceHz ? Text(*plant.resonanceHz) : QString());
        PlantDampingEdit->setText(plant.damping ? Text(*plant.damping) : QString());
        PlantDelayEdit->setText(QString::number(plant.delaySamples));
        // A plant without a positive rate empties the field, which FieldPlant then reads as the
        // main window's rate.
        PlantRateEdit->setText(plant.rateHz > 0 ? Text(plant.rateHz) : QString());
        ShowCurrent();
    });
}

void TTuneForm::TunePlantButtonClick() {
    Guarded([&] {
        // When no plant comes back, the fields keep what they hold.
        if (const auto plant = OpenPlantFile(this))
            SetPlant(*plant);
    });
}

// Takes one snapshot by value, so later edits do not reach a tuning that uses it. The plant is
// checked first, and its problem is passed on before any target is looked at.
Result<TTuneForm::Inputs> TTuneForm::ReadInputs() const {
    const tornavex::Result<IdentifiedPlant> plant = FieldPlant();
    if (!plant)
        return Problem{plant.Why()};
    const auto pm = Field(PhaseMarginEdit, 0, 90);
    const auto gm = Field(GainMarginEdit, 0, 60);
    const auto os = Field(OvershootEdit, 0, 100);
    if (!pm || !gm || !os)
        return Problem{QStringLiteral("A target is not a number (phase margin 0 to 90 deg, gain "
                                      "margin 0 to 60 dB, overshoot 0 to 100 %)")};
    Inputs in;
    in.targets.phaseMarginDeg = *pm;
    in.targets.gainMarginDb = *gm;
    in.targets.overshootPct = *os;
    in.targets.tuneKf = TuneKfCheck->isChecked();
    in.words = WordsOf(RegTable);
    in.channel = TuneChannelCombo->currentIndex();
    // The plant's rate goes through BoardRate here, and ShowResult and UseTunedButtonClick put the
    // main window's rate through it before comparing. Comparing a raw rate with this one could
    // report a difference where there is none.
    in.rateHz = BoardRate(plant->rateHz);
    in.twin = TwinPlant(*plant);
    return in;
}

void TTuneForm::ShowCurrent() {
    // While a worker runs, the table and the result are left to TuningFinished.
    if (worker_ != nullptr)
        return;
    // What was tuned before no longer belongs to these fields.
    result_.reset();
    UseTunedButton->setEnabled(false);
    // The rows are emptied before the inputs are read, so a field that can't be read leaves a
    // blank table rather than figures for an earlier plant.
    for (int row = 0; row < 3; ++row)
        ShowSet(row, nullptr);
    const tornavex::Result<Inputs> in = ReadInputs();
    if (!in)
        return;
    // Judged directly on the window's thread: it is a single set, not a search.
    const SetJudgement current =
        JudgeSet(in->words, in->channel, in->twin, in->rateHz,
                 TuneHorizon(in->words, in->channel, in->twin, in->rateHz), in->targets);
    ShowSet(CurrentRow, &current);
}

void TTuneForm::TuneButtonClick() {
    Guarded([&] {
        // The worker pointer is cleared in TuningFinished, so a second start is refused until the
        // previous outcome has been collected.
        if (worker_ != nullptr)
            return;
        const tornavex::Result<Inputs> in = ReadInputs();
        if (!in) {
            TuneNote->setText(in.Why() + u'.');
            return;
        }
        // Plain copies for the thread to capture by value, as the inputs are local to this call.
        const ParamWords words = in->words;
        const int channel = in->channel;
        const double hz = in->rateHz;
        const quorlan_model::Plant twin = in->twin;
        const TuneTargets targets = in->targets;
        // Kept for ShowResult and UseTunedButtonClick, which run later, when the channel, targets
        // and rate in the window may be different.
        resultRateHz_ = hz;
        resultTargets_ = targets;

        // Must be cleared before the thread starts, or a cancel left from the last tuning would
        // stop this one.
        cancel_ = false;
        resultChannel_ = channel;
        resultTunedKf_ = targets.tuneKf;
        // The thread and the form share these two, so they outlive this call. No lock is needed:
        // only the thread writes them while it runs, and the form reads them after wait().
        auto result = std::make_shared<std::optional<TuneResult>>();
        auto failure = std::make_shared<QString>();
        workerResult_ = result;
        workerProblem_ = failure;
        worker_ = QThread::create([this, words, channel, twin, hz, targets, result, failure] {
            // Nothing may escape the thread: what goes wrong is said in the note.
            try {
                *result = TuneChannel(words, channel, twin, hz, targets,
                                      [this] { return cancel_.load(); });
            } catch (const std::exception &e) {
                *failure = QString::fromLocal8Bit(e.what());
            } catch (...) {
                *failure = QStringLiteral("Unknown error");
            }
        });
        worker_->setParent(this);
        // Connected before start(), so that a quick end is not missed. The form is the context
        // object, so the lambda runs on the form's thread, where widgets may be touched.
        connect(worker_, &QThread::finished, this, [this] { Guarded([&] { TuningFinished(); }); });
        TuneButton->setEnabled(false);
        CancelTuneButton->setEnabled(true);
        UseTunedButton->setEnabled(false);
        TuneNote->setText(
            QStringLiteral("Tuning %1 in the twin...").arg(TuneChannelCombo->currentText()));
        worker_->start();
    });
}

void TTuneForm::CancelTuneButtonClick() {
    // The search sees it between evaluations; the window follows when the thread ends.
    cancel_ = true;
    // The Tune button stays disabled as well; TuningFinished enables it once the thread has ended.
    CancelTuneButton->setEnabled(false);
}

// Ends a tuning synchronously: asks it to stop, waits, then collects the outcome directly instead
// of relying on the finished signal, which needs the event loop.
void TTuneForm::StopWorker() {
    if (worker_ == nullptr)
        return;
    cancel_ = true;
    worker_->wait();
    TuningFinished();
}

// Reached through the finished signal or from StopWorker. Whichever comes second finds worker_
// null and returns, so an outcome is handled once.
void TTuneForm::TuningFinished() {
    if (worker_ == nullptr)
        return;
    worker_->wait();
    // Deletion is left to the event loop, since this may be running in answer to the thread's own
    // signal.
    worker_->deleteLater();
    worker_ = nullptr;
    TuneButton->setEnabled(true);
    CancelTuneButton->setEnabled(false);
    // Empty after a cancel or an exception, which also drops the result of an earlier tuning.
    result_ = *workerResult_;
    // A failure leaves no result either, so it is tested first; otherwise it would be reported as
    // a cancel.
    if (!workerProblem_->isEmpty())
        TuneNote->setText(QStringLiteral("Tuning failed: %1.").arg(*workerProblem_));
    else if (!result_)
        TuneNote->setText(QStringLiteral("Tuning was cancelled."));
    ShowResult();
    // Sent last, so a listener finds Tuning() false and Result() up to date.
    emit TuningDone();
}

void TTuneForm::UseTunedButtonClick() {
    Guarded([&] {
        if (!result_)
            return;
        // The selected row's set, the optimised one otherwise.
        const QList<QTableWidgetItem *> selected = TuneTable->selectedItems();
        const int row = selected.isEmpty() ? OptimisedRow : selected.first()->row();
        // The rule row holds only dashes in this case, so there is nothing to propose.
        if (row == RuleRow && !result_->ruleFound)
            return;
        const SetJudgement &j = row == CurrentRow ? result_->current
                                : row == RuleRow  ? result_->rule
                                                  : result_->optimised;
        // Typed into the rows as the operator would: the main window marks each one whose
        // word is not on the board.
        const int g = quorlan_model::Kf1 + 4 * resultChannel_;
        const double gains[4] = {j.gains.kf, j.gains.kp, j.gains.ki, j.gains.kd};
        // Kf is proposed only if it was searched, by the user's choice or because the tuner added
        // it. Otherwise the loop starts at 1: for channel 1 it fills rows Kf1 + 5 to Kf1 + 7 and
        // leaves Kf alone.
        const bool kf = resultTunedKf_ || result_->kfAdded;
        FieldProposal proposal;
        for (int i = kf ? 0 : 1; i < 4; ++i)
            proposal.rows.emplace_back(g + i, GainText(gains[i], Separator()));
        // The gains hold at the rate they were tuned at.
        const double mainRate = MainRate();
        // The rate is proposed only when the main window's differs or can't be read; otherwise the
        // proposal carries gains alone.
        if (!(std::isfinite(mainRate) && BoardRate(mainRate) == resultRateHz_))
            proposal.rate = Text(resultRateHz_);
        host_->ProposeFields(proposal);
    });
}

} // namespace tornavex
