// One board's run as the console, tornavex-cli and scripts hold it: the board chosen, its
// sample stream, what the board holds, the one poll tick, the Test sequence, live writes,
// a recording and a reference step run. Window-free; every change is announced by a signal.
#pragma once

#include "access/LiveWrites.h"
#include "access/TestSequence.h"
#include "base/Result.h"
#include "model/ModelSettings.h"
#include "params/ParamFile.h"
#include "recording/Recorder.h"
#include "steps/StepRun.h"
#include "stream/Poll.h"
#include "stream/SampleStream.h"
#include "tuning/MeasuredResponse.h"
#include "tuning/PlantFile.h"

#include <QObject>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tornavex {

// What one poll tick found and read.
struct TickReport {
    uint32_t count = 0; // as the count register answered
    uint64_t read = 0;  // samples read and handed to the stream
};

// A step run's kept edges on one channel, with the rate they were measured at.
struct MeasuredEdgeCodes {
    std::vector<EdgeCodes> edges;
    double rateHz = 0;
};

class BoardSession : public QObject {
    Q_OBJECT
public:
    explicit BoardSession(int64_t device = 0, QObject *parent = nullptr);
    // Ends a step run (its row goes back to the board) and stops a recording; sends nothing
    // else.
    ~BoardSession() override;
    BoardSession(const BoardSession &) = delete;
    BoardSession &operator=(const BoardSession &) = delete;

    int64_t Device() const { return device_; }
    // Another board: a step run ends first, its row written back to the board it stepped
    // while that is still reachable; the recording stops; what the board holds is forgotten
    // and the stream starts run (whose device is set to device).
    void SelectDevice(int64_t device, RunInfo run);

    SampleStream &Stream() { return stream_; }
    const SampleStream &Stream() const { return stream_; }
    // What the board holds: the last Test's words with every live write since.
    BoardWords &Board() { return board_; }
    const BoardWords &Board() const { return board_; }

    // The Test sequence exactly: two resets, the words, the rate, the start command, and
    // nothing else. A step run ends first without writing back (the Test loads every row).
    // The stream starts run with the rate the board took (or refused), the start command and
    // the words. Returns ADC_SetRate's status.
    uint32_t Test(const ParamWords &words, double rateHz, uint32_t start, RunInfo run,
                  void (*pause)() = &PauseOneMillisecond);

    // The one poll tick: the count, then that many samples (at most limit) within the budget,
    // handed to the stream and its sinks, then the step run's turn with the count.
    TickReport Tick(const PollBudget &budget = {}, std::optional<uint64_t> limit = std::nullopt);

    // One live write of a row, bracketed by the count (LiveWrites.h); none while the board's
    // words are unknown.
    std::optional<StreamEvent> Write(int row, uint32_t word);
    // Writes each row of fields that differs from the board, in row order, except the row a
    // step run owns; returns the rows written.
    std::vector<int> Apply(const ParamWords &fields);

    // Records every sample from the next one on, with its sidecar; a recording going on
    // stops first. The problem names the file.
    Outcome StartRecording(const QString &path, const ParamSet &set, RecorderOptions options = {});
    // Stops the recording and waits for its writer; fails with the recording's failure.
    Outcome StopRecording();
    // Stops the recording without waiting for its writer: no sample from the next one on goes
    // into the file, and the caller waits for the writer to empty its queue. None without one.
    std::unique_ptr<Recorder> ReleaseRecording();
    Recorder *Recording() const { return recorder_.get(); }

    // Starts reference steps on the running board; refused while the board's words or rate
    // are unknown, or the plan does not fit the rate. restoreWord goes back on the row when
    // the run ends.
    Outcome StartStep(const StepPlan &plan, const quorlan_model::ModelSettings &model,
                      uint32_t restoreWord);
    // The step run going on, or the last one (finished), or none.
    StepRun *Step() const { return step_.get(); }
    bool Stepping() const { return step_ && !step_->Finished(); }
    // Ends the step run, measuring what it can and writing its restore word back to the row
    // while the board's words are known. Returns whether it wrote it back.
    bool EndStep();
    // As EndStep, with the word the row goes back to now rather than the one given at the start.
    bool EndStep(uint32_t restoreWord);

    // The plant identified last from a step run's edges, by whoever identified it.
    const std::optional<IdentifiedPlant> &Plant() const { return plant_; }
    void SetPlant(const IdentifiedPlant &plant);
    // The kept edges of the last step run on each channel; channels outside 0 and 1 are ignored.
    const std::array<std::optional<MeasuredEdgeCodes>, 2> &MeasuredEdges() const {
        return measuredEdges_;
    }
    void EdgesMeasured(int channel, const std::vector<EdgeCodes> &edges, double rateHz);

signals:
    void Tested(uint32_t rateStatus);
    void Ticked(const tornavex::TickReport &report);
    // The board's words changed: a Test, a live write, another board.
    void BoardChanged();
    // A step run ended, its row written back to the board or not.
    void StepEnded(bool restored);
    void RecordingChanged();
    void PlantChanged(const tornavex::IdentifiedPlant &plant);
    void EdgesChanged(int channel);

private:
    int64_t device_;
    SampleStream stream_;
    BoardWords board_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<StepRun> step_;
    uint32_t restoreWord_ = 0;
    std::optional<IdentifiedPlant> plant_;
    std::array<std::optional<MeasuredEdgeCodes>, 2> measuredEdges_;
};

} // namespace tornavex
