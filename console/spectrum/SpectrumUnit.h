#pragma once

#include "spectrum/SpectrumJob.h"
#include "stream/SampleHistory.h"
#include "tuning/PlantFile.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <future>
#include <optional>
#include <utility>

class QComboBox;
class QLabel;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace tornavex {

class PlotView;

// What the spectrum window reads besides the history, from whoever made it.
struct SpectrumContext {
    // The scope's paused span as history indices [from, to); none while it runs live.
    std::function<std::optional<std::pair<uint64_t, uint64_t>>()> pausedSpan;
    // The plant the step window identified last, if any; else the simulated board's.
    std::function<std::optional<IdentifiedPlant>()> plant;
};

// The noise spectrum of one channel: Welch's density, its spurs, the cumulative RMS and the
// twin's prediction dashed, from the scope's history live, its paused span or a recording.
// The sums run on a worker thread; the window only copies samples and draws.
class TSpectrumForm : public QWidget {
    Q_OBJECT
public:
    TSpectrumForm(const SampleHistory &history, SpectrumContext context, QWidget *parent = nullptr);
    ~TSpectrumForm() override;

    QComboBox *SpectrumSourceCombo;
    QComboBox *SpectrumChannelCombo;
    QComboBox *SpectrumWindowCombo;
    QComboBox *SpectrumSegmentCombo;
    QSpinBox *SpectrumAveragesSpin;
    QComboBox *SpectrumUnitCombo;
    PlotView *SpectrumPlot;
    QTableWidget *PeakTable;
    QLabel *BandRmsLabel;
    QLabel *SpectrumModelLabel;
    QLabel *SpectrumStatus;
    // Looks for a finished computation and starts the next one live.
    QTimer *SpectrumTime;

    enum Source { Live, Paused, Recording };
    enum Unit { Codes, Volts, CodesDb, VoltsDb };

    // Analyses a recording, as choosing one in SpectrumSourceCombo does after its dialog.
    void OpenRecording(const QString &path);
    // Starts a computation now from the chosen source (a live one waits for the last).
    void Recompute();
    // Waits for the computation under way, if any, and one asked for meanwhile, and shows it.
    void WaitForSpectrum();
    const SpectrumOutcome &Outcome() const { return outcome_; }
    // The channel shown's RMS between the band cursors, in the unit shown (before dB).
    std::optional<double> BandRmsValue() const;
    // Computations finished since the window was made.
    int Computed() const { return computed_; }

public slots:
    void SpectrumSourceComboChange();
    void SettingsChange();
    void ShowChange();
    void SpectrumPlotCursor(int cursor, double x);
    void SpectrumTimeTimer();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The job's samples from the history: the newest that give the averages asked for, within
    // [from, to).
    bool GatherFromHistory(SpectrumJob &job, uint64_t from, uint64_t to);
    void Start(SpectrumJob job);
    void Take(SpectrumOutcome outcome);
    // The words in force for the live and paused sources: the last Test's with each live write.
    std::optional<ParamWords> WordsInForce() const;
    double UnitsPerCode(int channel) const;
    bool Db() const;
    // Draw, table and labels from outcome_ in the unit chosen.
    void ShowOutcome();
    void ShowBand();
    void PlaceBand();
    QString LevelText(double value) const;

    const SampleHistory &history_;
    SpectrumContext context_;
    std::future<SpectrumOutcome> running_;
    SpectrumOutcome outcome_;
    QString recording_;
    QElapsedTimer clock_;
    qint64 startedAt_ = -1000000;
    uint64_t startedEnd_ = 0, startedGeneration_ = ~uint64_t{0};
    bool restart_ = false; // settings changed while a computation ran
    int computed_ = 0;
    double shownRate_ = 0;
    int shownSegment_ = 0;
    std::array<int, 3> series_{-1, -1, -1}; // density, prediction, cumulative
    // The live prediction per channel, and the loop, rate and bins it was made for; made
    // again when any of them changes, or after a while for the sensor noise measured.
    struct KeptPrediction {
        ParamWords words{};
        double rateHz = 0;
        int segment = 0;
        QString plant;
        qint64 at = 0;
        std::vector<double> psd;
    };
    std::array<std::optional<KeptPrediction>, 2> kept_;
    // Keys of the job under way, to keep its predictions by.
    KeptPrediction runningKey_;
};

} // namespace tornavex
