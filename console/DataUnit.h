#pragma once

#include "Poll.h"

#include <QWidget>

#include <cstdint>

class QListWidget;

namespace tornavex {

// The data window: samples of the selected board, newest first.
class TDataForm : public QWidget, public SampleSink {
    Q_OBJECT
public:
    explicit TDataForm(QWidget *parent = nullptr);
    ~TDataForm() override;

    QListWidget *DataList;
    // The board whose samples this window reads.
    int64_t DeviceIndex = 0;
    // Every sample read, for this window's list and whoever else attaches.
    SampleStream Stream;

    void ClearData();
    // Reads one sample and puts its line on top.
    void ReadSample();
    // Reads up to n samples within the budget and shows the newest of them in one
    // update of the list, exactly as reading them one by one would. Returns how many
    // were read.
    uint64_t ReadSamples(uint32_t n, const PollBudget &budget);
    // Puts the tail's samples on top of the list, newest first, keeping MaxDataLines.
    void AddLines(const SampleTail &tail);

    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    void TickEnd(uint32_t count) override;

private:
    // The newest samples of the tick so far.
    SampleTail tickTail_;
};

extern TDataForm *DataForm;

} // namespace tornavex
