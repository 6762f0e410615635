// The Bench Test window: a board judged against a limits file. A run is the main window's
// Test, the limits' seconds (and step) measured from the sample stream, and the verdict;
// every run ends in a test record. Built for a barcode scanner: Enter in the serial field
// runs, and the emptied field has the focus again when the run is over.
#pragma once

#include "stream/Poll.h"
#include "testrecords/RecordKeeping.h"
#include "verdict/BenchRun.h"

#include <QDateTime>
#include <QJsonObject>
#include <QWidget>

#include <functional>
#include <future>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tornavex {

class BoardSession;
class ConsoleHost;

class TBenchForm : public QWidget {
    Q_OBJECT
public:
    // Runs the host's Test on the session's board and judges what follows.
    TBenchForm(BoardSession &session, ConsoleHost &host, QWidget *parent = nullptr);
    ~TBenchForm() override;

    QLineEdit *LimitsEdit;
    QPushButton *LimitsBrowseButton;
    QLineEdit *SerialEdit;
    QLineEdit *OperatorEdit;
    QPushButton *BenchRunButton;
    QLabel *VerdictLabel;
    QTableWidget *MeasureResultTable;
    QLabel *BenchStatus;

    // The run's clock: how long it has measured. Tests put a simulated one in.
    std::function<PollClock::time_point()> Now = &PollClock::now;

    bool Running() const { return run_ != nullptr; }
    // The record of the last judged run; empty before one.
    const QJsonObject &LastRecord() const { return record_; }
    // At each of the session's ticks, after its reads: the step's next write, the run's end.
    void Tick(uint32_t count);
    // A Test or another board ends a run unjudged.
    void Abandon(const QString &why);

public slots:
    void BenchRunButtonClick();
    void LimitsBrowseButtonClick();

signals:
    void RecordKept(const tornavex::KeepResult &kept);

private:
    void Finish();
    void ShowVerdict(const std::vector<MeasureResult> &results);
    void ShowMessage(const QString &text);
    void SetRunning(bool running);
    // Keeps the record off the GUI thread; RecordKept tells how it went.
    void Keep(const QJsonObject &record);

    BoardSession *session_;
    ConsoleHost *host_;
    std::optional<LimitsFile> limits_;
    std::unique_ptr<BenchRun> run_;
    PollClock::time_point start_;
    QDateTime started_;
    QString serial_, operator_;
    uint32_t restoreWord_ = 0;
    QJsonObject record_;
    // Records being kept: a shared store can take its connect timeout to answer, which the
    // window doesn't wait for; closing it does, so no record is cut off.
    std::vector<std::future<void>> keeping_;
};

} // namespace tornavex
