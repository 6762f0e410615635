// The main window's Board menu: live writes to the running board beside the Test, and the
// warning before an unstable set goes out. Nothing here runs unless the operator asks.
#include "MainUnit.h"

#include "access/LiveWrites.h"
#include "analysis/FilterResponse.h"
#include "benchtest/BenchUnit.h"
#include "common/ErrorBox.h"
#include "params/NumberRules.h"
#include "scope/ScopeUnit.h"
#include "step/StepUnit.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QSignalBlocker>

namespace tornavex {

namespace {

const QString NotLoaded = QStringLiteral("Test loads the board first");

} // namespace

void TMainForm::CreateBoardActions() {
    // A QMenu hides its actions' tool tips by default; without this the reason for a disabled
    // Apply or Revert would not be seen.
    BoardMenu->setToolTipsVisible(true);
    ApplyAction = BoardMenu->addAction(QStringLiteral("&Apply Changed Rows"));
    ApplyAction->setObjectName(QStringLiteral("ApplyAction"));
    ApplyAction->setShortcut(QKeySequence(Qt::Key_F5));
    RevertAction = BoardMenu->addAction(QStringLiteral("&Revert Fields to Board"));
    RevertAction->setObjectName(QStringLiteral("RevertAction"));
    BoardMenu->addSeparator();
    StepAction = BoardMenu->addAction(QStringLiteral("&Step Reference..."));
    StepAction->setObjectName(QStringLiteral("StepAction"));
    StepAction->setShortcut(QKeySequence(Qt::Key_F6));
    BenchAction = BoardMenu->addAction(QStringLiteral("&Bench Test..."));
    BenchAction->setObjectName(QStringLiteral("BenchAction"));
    BenchAction->setShortcut(QKeySequence(Qt::Key_F7));
    connect(BenchAction, &QAction::triggered, this, &TMainForm::BenchActionClick);
    connect(ApplyAction, &QAction::triggered, this, &TMainForm::ApplyActionClick);
    connect(RevertAction, &QAction::triggered, this, &TMainForm::RevertActionClick);
    connect(StepAction, &QAction::triggered, this, &TMainForm::StepActionClick);

    UnstableLabel = new QLabel(this);
    UnstableLabel->setObjectName(QStringLiteral("UnstableLabel"));
    UnstableLabel->setWordWrap(true);
    UnstableLabel->setContentsMargins(8, 2, 8, 2);
    QPalette red = UnstableLabel->palette();
    red.setColor(QPalette::WindowText, QColor(0xC0, 0x00, 0x00));
    UnstableLabel->setPalette(red);
    UnstableLabel->hide();
}

// Brings the actions, row states, tool tips and warning into line with the board's words. Code
// that changes those words or the fields has to call it afterwards, as Apply and Revert do.
void TMainForm::ShowBoardState() {
    const bool known = Board.Known();
    for (QAction *action : {ApplyAction, RevertAction}) {
        action->setEnabled(known);
        action->setToolTip(known ? QString() : NotLoaded);
    }
    // Until the fields are made only the actions can be set: what follows reads the rows, RateEdit
    // and StartEdit.
    if (RegTable[0].ValueEdit == nullptr)
        return;
    for (int row = 0; row < RegCount; ++row)
        ShowRowState(row);
    // Apply never sends these two; say so while they differ from what the Test sent.
    RateEdit->setToolTip(known && RateEdit->text() != TestRateText
                             ? QStringLiteral("Test sends the rate; Apply does not. The last "
                                              "Test sent %1 Hz.")
                                   .arg(TestRateText)
                             : QString());
    // The text is compared, here and for the rate, not the value: after a Test at 10, a field
    // reading 10.0 counts as different.
    StartEdit->setToolTip(known && StartEdit->text() != TestStartText
                              ? QStringLiteral("Test sends the start command; Apply does not. "
                                               "The last Test sent %1.")
                                    .arg(TestStartText)
                              : QString());
    ShowUnstableWarning();
}

// Judges the fields as they stand, with or without a loaded board. An empty text means there is
// nothing to warn of and hides the label.
void TMainForm::ShowUnstableWarning() {
    const QString warning = UnstableSendWarning(WordsOf(RegTable));
    UnstableLabel->setText(warning);
    UnstableLabel->setVisible(!warning.isEmpty());
}

void TMainForm::ApplyActionClick() {
    Guarded([&] {
        // Known comes first, so without a board the fields are not even checked; an invalid field
        // stops the whole Apply before any row is sent.
        if (!Board.Known() || WarnIfInvalid())
            return;
        // The session keeps a step run's reference row out of it until the run ends.
        const std::vector<int> rows = session_.Apply(WordsOf(RegTable));
        if (ScopeForm != nullptr)
            ScopeForm->ShowMessage(rows.empty() ? QStringLiteral("Nothing to apply")
                                   : rows.size() == 1
                                       ? QStringLiteral("Applied 1 row")
                                       : QStringLiteral("Applied %1 rows").arg(rows.size()));
        ShowBoardState();
    });
}

void TMainForm::RevertActionClick() {
    Guarded([&] {
        if (!Board.Known())
            return;
        const QString separator = QLocale::system().decimalPoint();
        for (int row = 0; row < RegCount; ++row) {
            TRegEntry &entry = RegTable[size_t(row)];
            const uint32_t held = Board.Words()[size_t(row)];
            // A matching word alone is not enough: a field marked invalid gets its text back even
            // when its word already equals the board's.
            if (entry.Value == held && Valid(entry.ValueEdit))
                continue;
            // As the set-up shows a word: the text by the display rule, the word kept whole.
            {
                // With signals on, setText would run the field's handler, which could read back a
                // word without the digits the display rule leaves out. The word and the valid mark
                // are therefore set by hand below.
                const QSignalBlocker quiet(entry.ValueEdit);
                entry.ValueEdit->setText(DefaultText(row, held, separator));
            }
            entry.Value = held;
            SetValid(entry.ValueEdit, true);
        }
        ShowBoardState();
        ShowParamsTitle();
    });
}

void TMainForm::StepActionClick() {
    Guarded([&] {
        // Made at the first use and kept, so later calls bring the same window forward. The
        // destructor deletes it by hand, before the session it works on goes.
        if (StepForm == nullptr) {
            StepForm = new TStepForm(session_, *this, this);
        }
        StepForm->show();
        StepForm->raise();
        StepForm->activateWindow();
    });
}

void TMainForm::BenchActionClick() {
    Guarded([&] {
        if (BenchForm == nullptr)
            BenchForm = new TBenchForm(session_, *this, this);
        BenchForm->show();
        BenchForm->raise();
        BenchForm->activateWindow();
        BenchForm->SerialEdit->setFocus();
    });
}

// With endHere the step run ends now; without it the cause is only set for a later end. A bench
// run is abandoned either way, with its own fixed reason instead of the cause passed in.
void TMainForm::EndStepRun(const QString &cause, bool endHere) {
    if (StepForm != nullptr) {
        if (endHere)
            StepForm->EndRun(cause);
        else
            StepForm->SetEndCause(cause);
    }
    if (BenchForm != nullptr)
        BenchForm->Abandon(QStringLiteral("a Test or another board came before its end"));
}

// Fills fields and sends nothing itself. Signals stay on, unlike in Revert; rows out of range are
// skipped, and an absent rate leaves RateEdit alone.
void TMainForm::ProposeFields(const FieldProposal &proposal) {
    // Typed as the operator would: each row's own handler reads it, and it is marked.
    for (const auto &[row, text] : proposal.rows)
        if (row >= 0 && row < RegCount)
            RegTable[size_t(row)].ValueEdit->setText(text);
    if (proposal.rate)
        RateEdit->setText(*proposal.rate);
}

// Read-only stops typing, not setText: Revert and ProposeFields can still change a held row.
void TMainForm::HoldRow(int row, bool held) {
    if (row >= 0 && row < RegCount)
        if (QLineEdit *field = RegTable[size_t(row)].ValueEdit)
            field->setReadOnly(held);
}

void TMainForm::BoardWordsChanged() {
    ShowBoardState();
}

// Takes the button's own path, so a Test started by code runs the same steps as a click.
void TMainForm::Test() {
    TestButtonClick();
}

} // namespace tornavex
