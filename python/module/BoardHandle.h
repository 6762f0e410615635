// One board as the module holds it: its session, polled by a thread of its own on the
// console's 100 ms tick from the first Test until the board is closed, and the samples that
// thread polled, waiting for read(). Nothing here touches Python: the caller lets go of the
// interpreter's lock around every call, and the waits ask `interrupted` a few times a
// second whether to give up (Ctrl+C), without the board's lock held.
#pragma once

#include "PendingCodes.h"
#include "access/Devices.h"
#include "session/BoardSession.h"
#include "verdict/LimitsFile.h"
#include "verdict/ReferenceCompare.h"
#include "verdict/Verdict.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tornavex::python {

// What went wrong, as the module raises it: bad input (nothing was sent), a file the system
// would not write, the board, a recording or record that could not be kept, or a search that
// found nothing.
class ModuleError : public std::runtime_error {
public:
    enum class Kind { Input, File, Board, Record, Tune };
    ModuleError(Kind kind, const QString &message, std::optional<uint32_t> status = {})
        : std::runtime_error(message.toStdString()), kind(kind), status(status) {}
    Kind kind;
    std::optional<uint32_t> status; // the board's, when it answered with one
};

using Interrupted = std::function<bool()>;

// The newest samples a board keeps for read() while nobody reads: 16 Mi, 128 MiB of codes.
inline constexpr uint64_t DefaultKeptSamples = uint64_t(1) << 24;
// No sample for this long ends a wait for samples, as it fails a tornavex-cli run.
inline constexpr std::chrono::seconds StallLimit{10};

struct ReadResult {
    CodeBuffer codes;
    RunInfo run;              // whose words convert the codes to volts
    uint64_t first = 0;       // the stream index of the first sample
    uint64_t dropped = 0;     // polled but not kept for read() ...
    uint64_t droppedFrom = 0; // ... from this index on
    bool interrupted = false; // the codes still wait for the next read
};

struct StepResult {
    std::vector<EdgeResult> edges;
    std::optional<QString> failure;
    bool interrupted = false;
};

// run_limits' run of a limits file, as tornavex-cli test --limits runs it.
struct BenchRequest {
    const LimitsFile *limits = nullptr;
    std::optional<ReferenceCodes> *reference = nullptr;
    ParamSet set;
    double rateHz = 0;
    uint32_t start = 0;
};
struct BenchResult {
    std::vector<MeasureResult> measures;
    QDateTime started, ended;
    QString recordingPath;
    std::optional<QString> failure; // the board's, as the run ended
    bool interrupted = false;
};

class BoardHandle {
public:
    // A board error when this process holds the board open already.
    BoardHandle(int64_t device, BoardEntry entry, uint64_t keptSamples = DefaultKeptSamples);
    // Close(), its failure dropped.
    ~BoardHandle();
    BoardHandle(const BoardHandle &) = delete;
    BoardHandle &operator=(const BoardHandle &) = delete;

    int64_t Device() const { return device_; }
    const BoardEntry &Entry() const { return entry_; }

    // The Test sequence exactly; the poll thread starts after the first. A refused rate
    // throws a board error with ADC_SetRate's status, the sequence having run whole.
    void Test(const ParamWords &words, double rateHz, uint32_t start);
    std::optional<double> Rate();
    bool Tested();
    // The rows of fields that differ from what the board holds, each written live.
    std::vector<int> Apply(const ParamWords &fields);
    std::vector<StreamEvent> Events();
    uint64_t NextSample();
    // The stream index of the first sample the next read returns.
    uint64_t ReadIndex();

    // Every sample polled since the last read or Test: the first `samples` of them once
    // that many are there, or all of them after `seconds` more of polling, or all there are.
    ReadResult Read(std::optional<uint64_t> samples, std::optional<double> seconds,
                    const Interrupted &interrupted);

    void StartRecording(const QString &path, const ParamSet &set);
    // Stops the recording; a failure while it ran, or in stopping, throws.
    void StopRecording();
    std::optional<QString> RecordingPath();

    // A step run from the next tick to its end; the row goes back on the board however
    // it ends.
    StepResult Step(const StepPlan &plan, const quorlan_model::ModelSettings &model,
                    const Interrupted &interrupted);

    // A bench run: the Test, the limits' seconds and step, each measure judged.
    BenchResult Bench(const BenchRequest &request, const Interrupted &interrupted);

    // Stops polling and any recording, ending a step run with its row written back, and
    // sends nothing else. Returns the recording's failure, if it had one.
    QString Close();
    bool Closed();

private:
    using Clock = std::chrono::steady_clock;
    enum class WaitEnd { Ready, Interrupted };

    void PollLoop();
    // With lock held; ready() is asked under it after each tick. Throws when the board is
    // closed, a Test restarts the run, a recording fails, or (when awaiting samples) none
    // came for StallLimit.
    WaitEnd Wait(std::unique_lock<std::mutex> &lock, const std::function<bool()> &ready,
                 const Interrupted &interrupted, bool awaitSamples, const char *what);
    void RequireOpen() const;

    const int64_t device_;
    const BoardEntry entry_;
    // This process's open boards: two would each take the other's samples.
    static std::mutex openMutex_;
    static std::vector<int64_t> open_;

    std::mutex mutex_;
    std::condition_variable ticked_, wake_;
    BoardSession session_;
    PendingCodes pending_;
    struct EventLog : SampleSink {
        std::vector<StreamEvent> events;
        void Consume(uint64_t, std::span<const uint32_t>) override {}
        void Restart(const RunInfo &) override { events.clear(); }
        void Event(const StreamEvent &event) override { events.push_back(event); }
    } events_;
    std::thread poller_;
    bool stop_ = false, closed_ = false, tested_ = false;
    uint64_t run_ = 0;   // Tests so far
    uint64_t ticks_ = 0; // ticks so far
    Clock::time_point lastTick_{}, lastSample_{};
    QString recordFailure_;
    // Told after each tick's reads, with the count it read.
    std::function<void(uint32_t count)> tickHook_;
};

// The rate a script may send: finite and above 0; otherwise an input error naming it.
void CheckRate(double rateHz);

} // namespace tornavex::python
