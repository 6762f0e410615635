// The Tune window's table of sets and the note under it.
#include "tune/TuneUnit.h"

#include "analysis/StepResponse.h"
#include "common/ConsoleHost.h"
#include "tune/TuneText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <cmath>

namespace tornavex {

using namespace tune;

// Fills one row from a judged set, or blanks it when set is null. Column 0 is left alone in both
// cases, so the row keeps its name. The column numbers follow the order of TuneColumns, and each
// cell must already hold an item, because item() is dereferenced unchecked.
void TTuneForm::ShowSet(int row, const SetJudgement *set) {
    auto cell = [&](int column) { return TuneTable->item(row, column); };
    if (set == nullptr) {
        for (int c = 1; c < TuneColumns().size(); ++c)
            cell(c)->setText(QString());
        return;
    }
    const SetJudgement &j = *set;
    const LoopMargins &m = j.margins;
    cell(1)->setText(Text(j.gains.kp));
    cell(2)->setText(Text(j.gains.ki));
    cell(3)->setText(Text(j.gains.kd));
    // The frequency travels inside the unit text, so a set without this margin shows a lone dash
    // and no frequency.
    cell(4)->setText(
        Optional(m.phaseMarginDeg, QStringLiteral("° at %1 Hz").arg(Text(m.crossoverHz))));
    cell(5)->setText(
        Optional(m.gainMarginDb, QStringLiteral(" dB at %1 Hz").arg(Text(m.phaseCrossoverHz))));
    cell(6)->setText(Optional(j.step.riseS));
    cell(7)->setText(j.step.step ? Text(j.step.overshootPct) + QStringLiteral(" %")
                                 : QStringLiteral("—"));
    cell(8)->setText(j.settles ? Optional(j.step.settlingS) : QStringLiteral("—"));
    // A settling time is shown only for a set judged to settle, whatever the step figures hold.
    cell(9)->setText(Text(j.gains.kf));
    // An unstable closed loop says so whatever its margins read.
    const QString verdict = !m.stable    ? QStringLiteral("unstable closed loop")
                            : !j.settles ? QStringLiteral("does not settle")
                            : j.meets    ? QStringLiteral("meets the targets")
                                         : QStringLiteral("misses a target");
    cell(10)->setText(verdict);
    // The items are reused from one result to the next, so the normal colour is set back
    // explicitly; otherwise a row once red would stay red.
    cell(10)->setForeground(m.stable ? palette().color(QPalette::Text) : QColor(Qt::red));
}

// Without a result this only disables the button, so the note that TuningFinished wrote for a
// failure or a cancel stays in place.
void TTuneForm::ShowResult() {
    UseTunedButton->setEnabled(result_.has_value());
    if (!result_)
        return;
    const TuneResult &r = *result_;
    ShowSet(CurrentRow, &r.current);
    // A rule that gave no set gets dashes, which tells it apart from the blank rows shown before a
    // tuning.
    ShowSet(RuleRow, r.ruleFound ? &r.rule : nullptr);
    if (!r.ruleFound)
        for (int c = 1; c < TuneColumns().size(); ++c)
            TuneTable->item(RuleRow, c)->setText(QStringLiteral("—"));
    ShowSet(OptimisedRow, &r.optimised);

    QStringList note;
    if (r.kfAdded)
        note << QStringLiteral("No set met the targets with Kf as it is, so Kf was searched too.");
    // The misses are named against the targets saved when the tuning started, since the fields may
    // have changed meanwhile.
    note << (r.found ? QStringLiteral("The optimised set meets the targets; \"Use these values\" "
                                      "puts it in the main window's rows.")
                     : QStringLiteral("No set found that meets the targets; the best: %1.")
                           .arg(MissedTargets(r.optimised, resultTargets_)));
    const double mainRate = MainRate();
    // An unreadable main rate is NaN and counts as different. The note then quotes the rate as it
    // stands in the main window.
    if (!(std::isfinite(mainRate) && BoardRate(mainRate) == resultRateHz_))
        note << QStringLiteral("Tuned at %1 Hz, the plant's rate; the main window's rate is %2, "
                               "and \"Use these values\" puts %1 Hz there too (Test sends it).")
                    .arg(Text(resultRateHz_), host_->CurrentParamSet().rate);
    TuneNote->setText(note.join(u' '));
}

} // namespace tornavex
