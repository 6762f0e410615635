// The step window's Identify section: the plant identified from the last run's edges, off
// the window's thread, shown with its intervals, and saved as a plant file.
#pragma once

#include "tuning/PlantIdentify.h"

#include <QWidget>

#include <future>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tornavex {

class TStepIdentify : public QWidget {
    Q_OBJECT
public:
    explicit TStepIdentify(QWidget *parent = nullptr);
    ~TStepIdentify() override; // waits for an identification still running

    QPushButton *IdentifyButton;
    QTableWidget *PlantTable; // rows K, f0, zeta, delay, fit; value and 95 % interval
    QLabel *IdentifyStatus;   // the static-plant text, the edges left out, or why it failed
    QPushButton *SavePlantButton;
    // Shown after a poor fit, which is not handed on by itself: hands it on all the same.
    QPushButton *UsePlantButton;
    QTimer *IdentifyTime; // collects the result while one runs

    // A finished run's edges: what Identify works on. Anything shown of an earlier run goes.
    void SetEdges(StepEdges edges);
    // A run begins: its edges are not in yet, and an earlier result no longer belongs.
    void Clear();
    bool Busy() const { return pending_.valid(); }
    // The plant identified from the last run, if any.
    const std::optional<IdentifiedPlant> &Plant() const { return plant_; }
    // Writes the plant file; the reason it could not, or an empty string.
    QString SavePlantTo(const QString &path);

signals:
    void PlantIdentified(const tornavex::IdentifiedPlant &plant);

public slots:
    void IdentifyButtonClick();
    void SavePlantButtonClick();
    void UsePlantButtonClick();
    void IdentifyTimeTimer();

private:
    void Show(const Identification &id);
    void Enable();

    std::shared_ptr<const StepEdges> edges_;
    int generation_ = 0; // counts runs: a result of an earlier one is dropped
    int pendingGeneration_ = 0;
    std::future<Identification> pending_;
    std::optional<IdentifiedPlant> plant_;
};

} // namespace tornavex
