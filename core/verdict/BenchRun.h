// One bench run on a board a Test has just loaded, shared by tornavex-cli test --limits and
// the Bench Test window: the limits' seconds measured from the board's sample stream, the
// file's step run after the Test as tornavex-cli step runs it, the golden-run comparison,
// and at the end each measure judged.
#pragma once

#include "analysis/ChannelSpectra.h"
#include "steps/EdgeOscillations.h"
#include "steps/StepRun.h"
#include "verdict/LimitsFile.h"
#include "verdict/RunMeasures.h"
#include "verdict/RunSpectra.h"
#include "verdict/RunSummary.h"

#include <memory>
#include <optional>

namespace tornavex {

class BenchRun {
public:
    // Attaches to stream, which the Test has just restarted with run. reference: read, and its
    // rate checked against the run's, by the caller when the file names one. board: the words
    // the Test loaded, written by the step run (unused without a step).
    BenchRun(const LimitsFile &limits, std::optional<ReferenceCodes> reference, const RunInfo &run,
             int64_t device, BoardWords &board, SampleStream &stream);
    ~BenchRun();
    BenchRun(const BenchRun &) = delete;
    BenchRun &operator=(const BenchRun &) = delete;

    // At each poll tick's end, after its reads.
    void Tick(std::optional<uint32_t> count);
    // The limits' seconds are over and the step, if any, has ended.
    bool Done(double elapsedSeconds) const;
    // Why the step run ended early.
    std::optional<QString> Failure() const;
    // Ends the step (writing restoreWord back) and detaches; then the figures. Call once.
    RunFigures Finish(double elapsedSeconds, uint32_t restoreWord);

    // The rate the board runs at, when it took the Test's.
    double RateHz() const { return rate_; }

private:
    void Detach();

    // Forgets the stream when it goes first (the window closing mid-run).
    struct StreamWatch : SampleSink {
        SampleStream **stream;
        explicit StreamWatch(SampleStream **s) : stream(s) {}
        void Consume(uint64_t, std::span<const uint32_t>) override {}
        void StreamGone() override { *stream = nullptr; }
    };

    const LimitsFile &limits_;
    SampleStream *stream_;
    StreamWatch watch_{&stream_};
    double rate_;
    RunSummary summary_;
    std::unique_ptr<ReferenceCompare> reference_;
    std::unique_ptr<StepRun> step_;
    std::unique_ptr<EdgeOscillations> oscillations_; // of the step's edges
    std::unique_ptr<ChannelSpectra> spectra_;            // when a limit is spectral
    bool finished_ = false;
};

// Whether a limits file can run at rateHz with words read as format, before anything is
// sent: its step's dwell at that rate, a band reaching past half the rate, a reference that
// can't be read or was recorded at another rate or in another sample format. When it can,
// the reference read (none when the file names none).
Result<std::optional<ReferenceCodes>> CheckBenchRun(const LimitsFile &limits, double rateHz,
                                                     SampleFormat format);

} // namespace tornavex
