/*
 * Ties one device's stream, board words, recording and step run together so that a change to one
 * leaves the others in agreement. Test loads the words and restarts the stream; Write and Apply
 * then change rows, and StartStep needs known words and a rate in the stream's run. Tick carries
 * samples from the device into the stream, then gives a step run its turn. Each signal follows the
 * change it announces, so a slot reads the new state.
 */
#include "session/BoardSession.h"

#include "Quorlan.h"
#include "RegTable.h"

#include <algorithm>

namespace tornavex {

BoardSession::BoardSession(int64_t device, QObject *parent) : QObject(parent), device_(device) {
    RunInfo run;
    run.device = device;
    stream_.Restart(std::move(run));
}

BoardSession::~BoardSession() {
    // Finish is called directly, not through EndStep, so no StepEnded goes out while the session
    // is being destroyed.
    if (Stepping())
        step_->Finish(restoreWord_);
    step_.reset();
    // Nobody is left to tell.
    static_cast<void>(StopRecording());
}

void BoardSession::SelectDevice(int64_t device, RunInfo run) {
    // The board stepped is still reachable: its row goes back before the switch.
    if (Stepping())
        EndStep();
    // As before a switch: the recording's own failure was its owner's to show.
    static_cast<void>(StopRecording());
    device_ = device;
    // From here until the next Test, StartStep refuses and Apply returns no rows, since both ask
    // board_.Known().
    board_.Forget();
    run.device = device;
    stream_.Restart(std::move(run));
    emit BoardChanged();
}

uint32_t BoardSession::Test(const ParamWords &words, double rateHz, uint32_t start, RunInfo run,
                            void (*pause)()) {
    // The Test loads every row: a step run ends without writing its row back.
    board_.Forget();
    // Forget has to come first: Finish writes the row back only while the board's words are known,
    // so the 0 given here never reaches the board.
    if (Stepping()) {
        step_->Finish(0);
        emit StepEnded(false);
    }
    const uint32_t status = LoadAndStart(device_, rateHz, start, words, pause);
    run.device = device_;
    // The caller's run may carry rates from before, so both are cleared and just one is set again.
    // With rateHz 2000 and status 0, run.rateHz holds 2000; with any other status refusedRateHz
    // does, and StartStep then refuses for want of a rate.
    run.rateHz.reset();
    run.refusedRateHz.reset();
    (status == 0 ? run.rateHz : run.refusedRateHz) = rateHz;
    run.startCommand = start;
    run.words = words;
    board_.Loaded(words);
    stream_.Restart(std::move(run));
    emit Tested(status);
    emit BoardChanged();
    return status;
}

TickReport BoardSession::Tick(const PollBudget &budget, std::optional<uint64_t> limit) {
    TickReport report;
    report.count = PIO_In32(device_, CountOffset);
    if (!NothingToRead(report.count)) {
        // With a count of 500 and a limit of 200, 200 samples are read; a limit of 0 reads none,
        // yet EndTick still gets the full 500. The result never exceeds the 32-bit count, so the
        // narrowing cast below loses nothing.
        const uint64_t n = std::min<uint64_t>(report.count, limit.value_or(UINT64_MAX));
        if (n > 0)
            report.read = ReadSamples(device_, static_cast<uint32_t>(n), stream_, budget);
        stream_.EndTick(report.count);
    }
    // A step run writes its next level at a tick's end, after the reads.
    if (Stepping())
        step_->Tick(report.count);
    emit Ticked(report);
    return report;
}

std::optional<StreamEvent> BoardSession::Write(int row, uint32_t word) {
    std::optional<StreamEvent> event = board_.Write(device_, row, word, stream_);
    if (event)
        emit BoardChanged();
    return event;
}

std::vector<int> BoardSession::Apply(const ParamWords &fields) {
    if (!board_.Known())
        return {};
    // A copy, because the step's row is overwritten with the word the board already holds; it then
    // doesn't differ and isn't written.
    ParamWords sent = fields;
    // A step run owns its reference row until it ends.
    if (Stepping())
        sent[size_t(step_->Row())] = board_.Words()[size_t(step_->Row())];
    const std::vector<int> rows = board_.Apply(device_, sent, stream_);
    if (!rows.empty())
        emit BoardChanged();
    return rows;
}

Outcome BoardSession::StartRecording(const QString &path, const ParamSet &set,
                                     RecorderOptions options) {
    static_cast<void>(StopRecording());
    try {
        recorder_ = std::make_unique<Recorder>(stream_, path, set, options);
    } catch (const RecordError &e) {
        return Problem{e.Text()};
    }
    emit RecordingChanged();
    return Done{};
}

Outcome BoardSession::StopRecording() {
    if (!recorder_)
        return Done{};
    recorder_->Stop();
    // Read after Stop has waited for the writer, and copied out before the recorder is destroyed.
    const QString failure = recorder_->Failure();
    recorder_.reset();
    emit RecordingChanged();
    if (!failure.isEmpty())
        return Problem{failure};
    return Done{};
}

std::unique_ptr<Recorder> BoardSession::ReleaseRecording() {
    if (!recorder_)
        return nullptr;
    recorder_->RequestStop();
    std::unique_ptr<Recorder> released = std::move(recorder_);
    emit RecordingChanged();
    return released;
}

Outcome BoardSession::StartStep(const StepPlan &plan, const quorlan_model::ModelSettings &model,
                                uint32_t restoreWord) {
    if (Stepping())
        return Problem{QStringLiteral("a step run goes on already")};
    if (!board_.Known())
        return Problem{QStringLiteral("the board has not been tested: its words are not known")};
    const std::optional<double> rate = stream_.Run().rateHz;
    if (!rate)
        return Problem{QStringLiteral("the board runs at no rate a Test set")};
    if (Outcome fit = CheckStepPlan(plan, rate); !fit)
        return fit;
    // The checks above change nothing, so a refused start keeps the last finished run for Step().
    step_.reset();
    step_ = std::make_unique<StepRun>(plan, *rate, device_, board_, stream_, model);
    restoreWord_ = restoreWord;
    // The stream began at the Test: the twin can follow the board from its reset.
    step_->SetLoadedAtStreamStart(stream_.Run().words.has_value());
    return Done{};
}

bool BoardSession::EndStep() {
    return EndStep(restoreWord_);
}

bool BoardSession::EndStep(uint32_t restoreWord) {
    if (!Stepping())
        return false;
    const bool restored = step_->Finish(restoreWord);
    emit StepEnded(restored);
    if (restored)
        emit BoardChanged();
    return restored;
}

void BoardSession::SetPlant(const IdentifiedPlant &plant) {
    plant_ = plant;
    emit PlantChanged(plant);
}

void BoardSession::EdgesMeasured(int channel, const std::vector<EdgeCodes> &edges, double rateHz) {
    if (channel < 0 || channel > 1)
        return;
    measuredEdges_[size_t(channel)] = MeasuredEdgeCodes{edges, rateHz};
    emit EdgesChanged(channel);
}

} // namespace tornavex
