// The Tune window: one channel's PID tuned in the twin with a plant typed in or opened, at
// the rate the plant was measured at, the current, rule and optimised sets side by side,
// and the chosen one put into the main window's rows and rate (not sent: Apply or Test does
// that). Tuning runs on a worker thread.
#pragma once

#include "tuning/PlantFile.h"
#include "tuning/Tuner.h"

#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QThread;

namespace tornavex {

class BoardSession;
class ConsoleHost;

class TTuneForm : public QWidget {
    Q_OBJECT
public:
    // Tunes with the session's identified plant; "Use these values" proposes the set to the
    // host's fields.
    TTuneForm(BoardSession &session, ConsoleHost &host, QWidget *parent = nullptr);
    ~TTuneForm() override;

    // Rows of TuneTable.
    enum SetRow { CurrentRow = 0, RuleRow = 1, OptimisedRow = 2 };

    const std::optional<TuneResult> &Result() const { return result_; }
    bool Tuning() const { return worker_ != nullptr; }
    // The plant in the fields, or why it can't be read; its rate is the one tuned at.
    tornavex::Result<IdentifiedPlant> FieldPlant() const;

    QComboBox *TuneChannelCombo;
    QLineEdit *PhaseMarginEdit;
    QLineEdit *GainMarginEdit;
    QLineEdit *OvershootEdit;
    QCheckBox *TuneKfCheck;
    QLineEdit *PlantGainEdit;
    QLineEdit *PlantHzEdit; // empty: a static plant
    QLineEdit *PlantDampingEdit;
    QLineEdit *PlantDelayEdit;
    // The rate the delay counts samples at, and the loop is tuned at; empty: the main
    // window's rate.
    QLineEdit *PlantRateEdit;
    QPushButton *TunePlantButton;
    QPushButton *TuneButton;
    // Stops a tuning under way; what it found so far is dropped.
    QPushButton *CancelTuneButton;
    QTableWidget *TuneTable;
    QPushButton *UseTunedButton;
    QLabel *TuneNote;

public slots:
    void SetPlant(const IdentifiedPlant &plant);
    void TuneButtonClick();
    void CancelTuneButtonClick();
    void TunePlantButtonClick();
    void UseTunedButtonClick();

signals:
    // A tuning has ended, with a result or a note saying why not.
    void TuningDone();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Inputs {
        ParamWords words{};
        int channel = 0;
        quorlan_model::Plant twin;
        double rateHz = 0;
        TuneTargets targets;
    };
    // What a tuning takes from the fields and the main window, or why it can't.
    tornavex::Result<Inputs> ReadInputs() const;
    // The current set judged with the plant in the fields, the other rows emptied.
    void ShowCurrent();
    void ShowSet(int row, const SetJudgement *set);
    void TuningFinished();
    void ShowResult();
    void StopWorker();
    double MainRate() const; // NaN when the main window's rate doesn't read

    ConsoleHost *host_;
    std::optional<TuneResult> result_;
    int resultChannel_ = 0;
    bool resultTunedKf_ = false;
    double resultRateHz_ = 0;
    TuneTargets resultTargets_;
    QThread *worker_ = nullptr;
    std::atomic<bool> cancel_{false};
    std::shared_ptr<std::optional<TuneResult>> workerResult_;
    std::shared_ptr<QString> workerProblem_;
};

} // namespace tornavex
