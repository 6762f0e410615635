// The reference step window: steps one channel's reference between two levels on the
// running board, one live write per dwell, and measures each edge beside the twin's
// prediction of it. Nothing is written unless Start is pressed.
#pragma once

#include "steps/StepRun.h"
#include "tuning/PlantFile.h"

#include <QWidget>

#include <future>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace tornavex {

class BoardSession;
class ConsoleHost;
class PlotView;
class TStepIdentify;

class TStepForm : public QWidget {
    Q_OBJECT
public:
    // Steps on the session's board; the host's field of the stepped row is the run's until it
    // ends, and what the field holds then goes back to the board.
    TStepForm(BoardSession &session, ConsoleHost &host, QWidget *parent = nullptr);
    ~TStepForm() override;

    QComboBox *StepChannelCombo;
    QLineEdit *StepLowEdit;
    QLineEdit *StepHighEdit;
    QLineEdit *StepDwellEdit;
    QSpinBox *StepEdgesSpin;
    QPushButton *StepStartButton;
    QPushButton *StepStopButton;
    QTableWidget *EdgeTable;
    PlotView *StepPlot;
    QLabel *PlantLabel;
    TStepIdentify *Identify; // the Identify section
    QLabel *StepStatus;
    // Brings table, plot and status up to date while a run goes on.
    QTimer *StepTime;

    bool Running() const;
    // The reference row the run writes: 5 for channel 1, 6 for channel 2.
    int SteppedRow() const;
    // Ends a run, if any, measuring what it can and writing the row's field value back
    // (to the board it stepped, while its words are known). cause: why it ended before its
    // last edge, for the status ("another board was chosen"); none for Stop or its end.
    void EndRun(const QString &cause = {});
    // The session is about to end the run itself (a Test, which writes nothing back): why.
    void SetEndCause(const QString &cause);
    // The edges of the run going on or of the last one.
    const std::vector<EdgeResult> &Edges() const;
    // The plant identified from the last run's edges, if any (PlantIdentified tells when).
    std::optional<tornavex::IdentifiedPlant> IdentifiedPlant() const;

signals:
    // The Identify section found a plant; the session has it too.
    void PlantIdentified(const tornavex::IdentifiedPlant &plant);

public slots:
    void StepStartButtonClick();
    void StepStopButtonClick();
    void StepLevelEditChange();
    void StepTimeTimer();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void ShowEdges();
    void ShowOverlay();
    void SetRunning(bool running);
    // The run going on, or none.
    StepRun *Run() const;
    // Shows how the run ended, whoever ended it.
    void ShowEnd(bool restored);

    // The twin's curve of the newest edge, dashed over the measured ones: computed on a
    // thread of its own whenever the words or the levels change.
    void ShowPrediction();

    BoardSession *session_;
    ConsoleHost *host_;
    QString endCause_;
    bool showingEnd_ = false;
    double rate_ = 0;
    quorlan_model::ModelSettings model_;
    ParamWords curveWords_{};
    uint32_t curveTo_ = 0;
    bool curveAsked_ = false;
    std::future<EdgePrediction> curve_;
    int row_ = 5;
};

} // namespace tornavex
