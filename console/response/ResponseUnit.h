// The filter response window: gain and phase of the board's filters from the words in
// RegTable at the rate in RateEdit, their stability, and the loop's offline step response.
// It follows the operator's typing; nothing is sent to any board.
#pragma once

#include "analysis/FilterResponse.h"
#include "analysis/StepResponse.h"
#include "tuning/LoopMargins.h"
#include "tuning/MeasuredResponse.h"
#include "tuning/PlantFile.h"

#include <QWidget>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QThread;
class QTimer;

namespace tornavex {

class PlotView;
class BoardSession;
class ConsoleHost;

class TResponseForm : public QWidget {
    Q_OBJECT
public:
    // Follows main's register rows and rate; a window of its own, closed with main.
    // Draws the host's fields as they stand, with the session's plant and measured edges.
    TResponseForm(BoardSession &session, ConsoleHost &host, QWidget *parent = nullptr);
    ~TResponseForm() override;

    // Recomputes now if the words or the rate changed since the last time.
    void Refresh();
    // What is shown; rateHz is the rate the curves are drawn at.
    const ResponseSet &Responses() const { return responses_; }
    const std::optional<StepResult> &Simulation() const { return simulation_; }
    bool Simulating() const { return worker_ != nullptr; }
    // The hover text at a frequency: the nearest grid point's gain and phase per shown curve.
    QString Readout(double hz) const;

    QTableWidget *FilterTable;
    PlotView *GainPlot;
    PlotView *PhasePlot;
    QLabel *RateNote;
    QLabel *ScaleNote; // which curves are off the scale, and where
    QPushButton *SimulateButton;
    QPushButton *CancelButton;
    QSpinBox *StepsSpin;
    QProgressBar *SimulateProgress;
    PlotView *StepPlot;
    QTableWidget *StepTable;
    QLabel *SimulateNote;
    QWidget *SimulationPanel; // the step response's controls, plot and table
    QTimer *RefreshTimer;     // coalesces a burst of edits into one recompute per frame
    // The loop with a plant (ResponseLoop.cpp): "Loop 1", "Loop 2" and their closed loops
    // in the plots, margins per channel in LoopTable.
    QTableWidget *LoopTable;
    QPushButton *ResponsePlantButton;
    QLabel *LoopNote;
    const std::optional<IdentifiedPlant> &Plant() const { return plant_; }
    const std::array<std::optional<LoopMargins>, 2> &Margins() const { return margins_; }
    const std::array<std::optional<MeasuredResponse>, 2> &Measured() const { return measured_; }

public slots:
    void SetPlant(const IdentifiedPlant &plant);
    // A step run's kept edges of one channel (0 or 1) at the rate it ran: drawn as
    // "Loop N measured" beside the predicted closed loop.
    void SetMeasuredEdges(int channel, const std::vector<EdgeCodes> &edges, double rateHz);
    // The session's measured edges of the channel, if any.
    void ShowMeasuredEdges(int channel);
    void ResponsePlantButtonClick();
    void SimulateButtonClick();
    void CancelButtonClick();
    void FilterTableChange();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The rate to draw at, and the note saying why it is not RateEdit's.
    double ChosenRate(QString &note);
    void ShowResponses();
    void ShowFilterRow(int row, const FilterReport &report);
    void BuildSimulation(); // ResponseSimulate.cpp
    void BuildLoops();      // ResponseLoop.cpp
    void ShowLoops();
    void SimulationDone();
    void ShowSimulation();
    void StopWorker();

    BoardSession *session_;
    ConsoleHost *host_;
    std::optional<IdentifiedPlant> plant_;
    std::array<std::optional<LoopMargins>, 2> margins_;
    std::array<std::optional<MeasuredResponse>, 2> measured_;
    int firstLoopSeries_ = 0;
    // The loops' curves on the grid, for the readout: L 1, L 2, closed 1, closed 2.
    std::array<std::vector<double>, 4> loopDb_, loopDeg_;
    double lastUsableRate_ = 10;
    ParamWords shownWords_{};
    double shownRate_ = -1;
    ResponseSet responses_;
    std::optional<StepResult> simulation_;
    // What the simulation shown was run with; when the fields differ it is marked stale.
    ParamWords simulatedWords_{};
    QString simulatedRateText_;
    bool stale_ = false;
    void MarkSimulationStale();
    void SetStaleLook(bool stale);

    QThread *worker_ = nullptr;
    std::atomic<bool> cancel_{false};
    std::atomic<uint64_t> done_{0};
    std::shared_ptr<std::optional<StepResult>> workerResult_;
    QTimer *ProgressTimer;
};

} // namespace tornavex
