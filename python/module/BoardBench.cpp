// run_limits' bench run on a board the module holds: the steps of tornavex-cli test --limits,
// with the board's own poll thread doing the ticks.
#include "BoardHandle.h"

#include "access/TestSequence.h"
#include "verdict/BenchRun.h"
#include "verdict/RunMeasures.h"

namespace tornavex::python {

BenchResult BoardHandle::Bench(const BenchRequest &request, const Interrupted &interrupted) {
    std::unique_lock lock(mutex_);
    RequireOpen();
    BenchResult result;
    result.started = QDateTime::currentDateTimeUtc();
    RunInfo run;
    run.boardText = entry_.text;
    run.deviceId = entry_.id;
    const uint32_t status = session_.Test(request.set.words, request.rateHz, request.start, run);
    tested_ = true;
    ++run_;
    const auto start = Clock::now();
    lastSample_ = start;
    if (!poller_.joinable())
        poller_ = std::thread(&BoardHandle::PollLoop, this);
    if (status != 0)
        result.failure = QStringLiteral("%1 (ADC_SetRate status %2)")
                             .arg(RateRefusalText(request.rateHz))
                             .arg(status);
    if (const Recorder *recorder = session_.Recording())
        result.recordingPath = recorder->Path();

    // The bench measures the board from its Test on; its step writes through words of its
    // own, as tornavex-cli's does, and puts the set's word back at the end.
    BoardWords words;
    words.Loaded(request.set.words);
    BenchRun bench(*request.limits, std::move(*request.reference), session_.Stream().Run(), device_,
                   words, session_.Stream());
    const auto elapsed = [&] {
        return lastTick_ > start ? std::chrono::duration<double>(lastTick_ - start).count() : 0.0;
    };
    if (!result.failure) {
        tickHook_ = [&bench](uint32_t count) { bench.Tick(count); };
        try {
            result.interrupted =
                Wait(
                    lock, [&] { return bench.Done(elapsed()) || bench.Failure().has_value(); },
                    interrupted, true, "run_limits()") == WaitEnd::Interrupted;
            if (const auto failure = bench.Failure())
                result.failure = *failure;
        } catch (const ModuleError &e) {
            // A board that stopped, a recording that failed: judged as tornavex-cli judges a
            // board that failed, with what was measured.
            result.failure = QString::fromStdString(e.what());
        }
        tickHook_ = nullptr;
    }
    const int row = request.limits->step ? ReferenceRow(request.limits->step->channel) : 0;
    const RunFigures figures =
        bench.Finish(elapsed(), request.limits->step ? request.set.words[size_t(row)] : 0);
    result.ended = QDateTime::currentDateTimeUtc();
    result.measures = JudgeRun(request.limits->limits, figures);
    return result;
}

} // namespace tornavex::python
