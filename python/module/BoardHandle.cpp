/*
 * Runs a board from one poll thread while callers on other threads wait for what it brings. The
 * first Test starts the thread; each tick feeds the attached sinks, pending_ and events_, and then
 * wakes the waiters. Read and Step sleep in Wait, which rechecks its condition after each wake-up.
 * One mutex guards the session and all the state around it, and a tick runs wholly under it. A
 * recording that fails between calls leaves its reason in recordFailure_ for the next call that
 * asks. Close must join the thread before it ends the session's work.
 */
#include "BoardHandle.h"

#include "access/TestSequence.h"
#include "stream/Poll.h"

#include <algorithm>
#include <cmath>

namespace tornavex::python {

using namespace std::chrono_literals;

namespace {

// How often a wait looks up from the board to ask whether to give up.
constexpr auto InterruptCheck = 50ms;

// Three significant digits: a stall of 10.04 s reads "10".
QString Seconds(std::chrono::steady_clock::duration d) {
    return QString::number(std::chrono::duration<double>(d).count(), 'g', 3);
}

ModuleError BoardProblem(const QString &message) {
    return {ModuleError::Kind::Board, message};
}

} // namespace

void CheckRate(double rateHz) {
    if (!std::isfinite(rateHz) || !(rateHz > 0))
        throw ModuleError(
            ModuleError::Kind::Input,
            QStringLiteral("rate %1: not a finite positive number of hertz").arg(rateHz));
}

std::mutex BoardHandle::openMutex_;
std::vector<int64_t> BoardHandle::open_;

// The device is claimed before the sinks are attached. When the claim fails the constructor
// throws, so the destructor never runs and the other handle's entry in open_ stays.
BoardHandle::BoardHandle(int64_t device, BoardEntry entry, uint64_t keptSamples)
    : device_(device), entry_(std::move(entry)), session_(device), pending_(keptSamples) {
    {
        std::lock_guard lock(openMutex_);
        if (std::find(open_.begin(), open_.end(), device) != open_.end())
            throw BoardProblem(
                QStringLiteral("board %1 is open already: close it first").arg(device));
        open_.push_back(device);
    }
    session_.Stream().Attach(&pending_);
    session_.Stream().Attach(&events_);
}

// Close joins the poll thread first, so no tick can be feeding the sinks as they are detached.
// They are detached here because members are destroyed in reverse order, the sinks before the
// session that points to them.
BoardHandle::~BoardHandle() {
    Close();
    session_.Stream().Detach(&events_);
    session_.Stream().Detach(&pending_);
}

void BoardHandle::RequireOpen() const {
    if (closed_)
        throw BoardProblem(QStringLiteral("the board is closed"));
}

bool BoardHandle::Closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

// A bad rate throws before anything is sent. A rate the board refuses throws last, after the new
// run is counted and polling has started, so the handle is then tested and can be read.
void BoardHandle::Test(const ParamWords &words, double rateHz, uint32_t start) {
    CheckRate(rateHz);
    std::unique_lock lock(mutex_);
    RequireOpen();
    RunInfo run;
    run.boardText = entry_.text;
    run.deviceId = entry_.id;
    const uint32_t status = session_.Test(words, rateHz, start, run);
    tested_ = true;
    // A Wait begun before this Test sees the count change and throws, rather than mixing samples
    // of two runs.
    ++run_;
    lastSample_ = Clock::now();
    // The new thread blocks on mutex_ until this call lets go, so its first tick sees the finished
    // Test.
    if (!poller_.joinable())
        poller_ = std::thread(&BoardHandle::PollLoop, this);
    if (status != 0)
        throw ModuleError(
            ModuleError::Kind::Board,
            QStringLiteral("%1 (ADC_SetRate status %2)").arg(RateRefusalText(rateHz)).arg(status),
            status);
}

std::optional<double> BoardHandle::Rate() {
    std::lock_guard lock(mutex_);
    return session_.Stream().Run().rateHz;
}

bool BoardHandle::Tested() {
    std::lock_guard lock(mutex_);
    return tested_;
}

std::vector<int> BoardHandle::Apply(const ParamWords &fields) {
    std::lock_guard lock(mutex_);
    RequireOpen();
    if (!session_.Board().Known())
        throw BoardProblem(
            QStringLiteral("the board has not been tested: its words are not known"));
    return session_.Apply(fields);
}

// Returns a copy, as the poll thread goes on appending to the log once the lock is released.
std::vector<StreamEvent> BoardHandle::Events() {
    std::lock_guard lock(mutex_);
    return events_.events;
}

uint64_t BoardHandle::NextSample() {
    std::lock_guard lock(mutex_);
    return session_.Stream().Next();
}

uint64_t BoardHandle::ReadIndex() {
    std::lock_guard lock(mutex_);
    return pending_.First();
}

// Holds mutex_ except while it sleeps in wait_until, so other calls get in between ticks, never
// during one.
void BoardHandle::PollLoop() {
    std::unique_lock lock(mutex_);
    auto next = Clock::now() + std::chrono::milliseconds(100);
    while (!stop_) {
        if (wake_.wait_until(lock, next, [this] { return stop_; }))
            break;
        // Due at 100 ms but woken at 250, the loop sets the next tick to max(200, 250) = 250: one
        // tick follows at once, then the 100 ms spacing resumes from there.
        const auto now = Clock::now();
        // Like the console's timer: a late tick does not make the next ones come faster.
        next = std::max(next + std::chrono::milliseconds(100), now);
        const TickReport report = session_.Tick();
        ++ticks_;
        lastTick_ = now;
        // Ticks that read nothing leave this time alone, which is how Wait notices a stalled
        // board.
        if (report.read > 0)
            lastSample_ = now;
        // Called with mutex_ held, so a hook must not call back into the handle's locking methods.
        if (tickHook_)
            tickHook_(report.count);
        // A recording that ended by itself (its disk, a writer that fell behind) is stopped
        // here, and its failure told to whoever waits or stops it next.
        if (Recorder *recorder = session_.Recording(); recorder && recorder->Ended())
            recordFailure_ = session_.StopRecording().Why();
        ticked_.notify_all();
    }
}

// The order of the checks matters: a close, a restart or a failed recording throws even when
// ready() would now hold. The recording's failure is taken out as it is thrown, so it is reported
// once.
BoardHandle::WaitEnd BoardHandle::Wait(std::unique_lock<std::mutex> &lock,
                                       const std::function<bool()> &ready,
                                       const Interrupted &interrupted, bool awaitSamples,
                                       const char *what) {
    const uint64_t run = run_;
    const auto started = Clock::now();
    for (;;) {
        if (closed_)
            throw BoardProblem(QStringLiteral("the board was closed during %1").arg(what));
        if (run_ != run)
            throw BoardProblem(QStringLiteral("a Test restarted the board during %1").arg(what));
        if (!recordFailure_.isEmpty())
            throw ModuleError(ModuleError::Kind::Record, std::exchange(recordFailure_, {}));
        if (ready())
            return WaitEnd::Ready;
        const auto now = Clock::now();
        // Counted from the later of the last sample and the start of the wait: if the last sample
        // came 30 s before the call, the board still gets the full 10 s.
        if (awaitSamples && now - std::max(lastSample_, started) >= StallLimit)
            throw BoardProblem(QStringLiteral("no samples for %1 s")
                                   .arg(Seconds(now - std::max(lastSample_, started))));
        ticked_.wait_for(lock, InterruptCheck);
        // The callback may need the interpreter's lock, and waiting for that with mutex_ held
        // could deadlock with a thread that holds it and wants mutex_. Anything may change
        // meanwhile, so the loop starts its checks afresh. The lock is held again on return.
        lock.unlock();
        const bool stop = interrupted && interrupted();
        lock.lock();
        if (stop)
            return WaitEnd::Interrupted;
    }
}

// A sample count wins when both limits are given. With neither, nothing is waited for and whatever
// is pending is returned, possibly no samples.
ReadResult BoardHandle::Read(std::optional<uint64_t> samples, std::optional<double> seconds,
                             const Interrupted &interrupted) {
    std::unique_lock lock(mutex_);
    RequireOpen();
    if (!tested_)
        throw BoardProblem(QStringLiteral("the board is polled from its first Test on: call "
                                          "test() first"));
    ReadResult result;
    if (samples) {
        // Written in place from here on.
        pending_.Reserve(*samples);
        const uint64_t wanted = *samples;
        result.interrupted = Wait(
                                 lock, [&] { return pending_.Size() >= wanted; }, interrupted, true,
                                 "read()") == WaitEnd::Interrupted;
    } else if (seconds) {
        // With 0 seconds this is the present moment, so the read still waits for one more tick.
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(*seconds));
        // Room for 5% more than the rate predicts and 1024 besides: 2 s at 1000 Hz reserves 2100 +
        // 1024 = 3124 samples beyond those pending.
        if (const auto rate = session_.Stream().Run().rateHz)
            pending_.Reserve(pending_.Size() + uint64_t(*seconds * *rate * 1.05) + 1024);
        // Until a tick at or past the time: the samples it brings count, as for
        // tornavex-cli test --seconds.
        result.interrupted = Wait(
                                 lock, [&] { return lastTick_ >= until; }, interrupted, true,
                                 "read()") == WaitEnd::Interrupted;
    } else if (!recordFailure_.isEmpty()) {
        // This path never enters Wait, so a failed recording has to be raised here.
        throw ModuleError(ModuleError::Kind::Record, std::exchange(recordFailure_, {}));
    }
    result.run = session_.Stream().Run();
    // Returns before Take, so an interrupted read consumes nothing.
    if (result.interrupted)
        return result;
    // These describe the samples about to be taken, so they are read before Take moves the start
    // of what is pending.
    result.first = pending_.First();
    result.dropped = pending_.Dropped();
    result.droppedFrom = pending_.DroppedFrom();
    result.codes = pending_.Take(samples.value_or(UINT64_MAX));
    return result;
}

void BoardHandle::StartRecording(const QString &path, const ParamSet &set) {
    std::lock_guard lock(mutex_);
    RequireOpen();
    if (session_.Recording())
        throw ModuleError(ModuleError::Kind::Input,
                          QStringLiteral("a recording to \"%1\" goes on already")
                              .arg(session_.Recording()->Path()));
    // A failure left by an earlier recording must not be blamed on this one.
    recordFailure_.clear();
    if (const Outcome started = session_.StartRecording(path, set); !started)
        throw ModuleError(ModuleError::Kind::Record, started.Why());
}

// A recording that ended by itself was already stopped by the poll loop, so its failure is looked
// for in recordFailure_ as well.
void BoardHandle::StopRecording() {
    std::lock_guard lock(mutex_);
    QString failure = session_.StopRecording().Why();
    if (failure.isEmpty())
        failure = std::exchange(recordFailure_, {});
    if (!failure.isEmpty())
        throw ModuleError(ModuleError::Kind::Record, failure);
}

std::optional<QString> BoardHandle::RecordingPath() {
    std::lock_guard lock(mutex_);
    if (const Recorder *recorder = session_.Recording())
        return recorder->Path();
    return std::nullopt;
}

StepResult BoardHandle::Step(const StepPlan &plan, const quorlan_model::ModelSettings &model,
                             const Interrupted &interrupted) {
    std::unique_lock lock(mutex_);
    RequireOpen();
    const int row = ReferenceRow(plan.channel);
    // The word the session puts back after the step; 0 stands in while the board's words are
    // unknown.
    const uint32_t restore = session_.Board().Known() ? session_.Board().Words()[size_t(row)] : 0;
    if (const Outcome started = session_.StartStep(plan, model, restore); !started)
        throw BoardProblem(started.Why());
    StepResult result;
    const StepRun &run = *session_.Step();
    try {
        result.interrupted = Wait(
                                 lock, [&] { return run.Done() || run.Failure().has_value(); },
                                 interrupted, true, "step()") == WaitEnd::Interrupted;
    } catch (...) {
        // Closed or restarted: the session ended the run already; otherwise end it here.
        session_.EndStep();
        throw;
    }
    // Ends the run after an interrupt too. The run is still read below, so the session must keep
    // the StepRun object alive past EndStep.
    session_.EndStep();
    result.failure = run.Failure();
    result.edges = run.Edges();
    return result;
}

// A second call finds closed_ set and returns an empty text. The lock is dropped before the join
// because the poll thread needs it to wake and see stop_; joining with it held would hang.
QString BoardHandle::Close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return {};
        stop_ = true;
    }
    wake_.notify_all();
    if (poller_.joinable())
        poller_.join();
    {
        // Released only after the join, so a new handle on this device cannot poll while the old
        // thread still does.
        std::lock_guard lock(openMutex_);
        std::erase(open_, device_);
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    session_.EndStep();
    QString failure = session_.StopRecording().Why();
    if (failure.isEmpty())
        failure = std::exchange(recordFailure_, {});
    // Waiters wake, find closed_ set and throw.
    ticked_.notify_all();
    return failure;
}

} // namespace tornavex::python
