/*
 * Measures one run from a live sample stream and gathers its figures. CheckBenchRun holds the
 * limits against the rate and sample format and loads the reference, which is then handed to the
 * constructor. The constructor attaches a sink for each kind of measure wanted; the stream feeds
 * these, while Tick drives the step run and Done tells when to call Finish. The limits are kept by
 * reference, so they must outlive the run.
 */
#include "verdict/BenchRun.h"

#include "model/ModelSettings.h"
#include "steps/EdgePrediction.h"

#include <cmath>

namespace tornavex {

Result<std::optional<ReferenceCodes>> CheckBenchRun(const LimitsFile &limits, double rateHz,
                                                    SampleFormat format) {
    // The checks that need only the limits come first, so a recording is not read for a run that
    // is refused anyway.
    if (limits.step)
        if (const Outcome fit = CheckStepPlan(*limits.step, rateHz); !fit)
            return Problem{QStringLiteral("the limits' step: ") + fit.Why()};
    // At 1000 Hz a band up to 500 Hz passes and one up to 501 Hz is refused.
    for (const Limit &l : limits.limits)
        if (l.band && l.band->toHz > rateHz / 2)
            return Problem{QStringLiteral("the limit of %1 reaches past half the rate, %2 Hz")
                               .arg(LimitName(l), QString::number(rateHz / 2, 'g', 9))};
    // An empty optional is a success, a run without a reference, unlike the Problem returned
    // elsewhere.
    if (!limits.reference)
        return std::optional<ReferenceCodes>();
    Result<ReferenceCodes> load = ReadReference(limits.reference->recording);
    if (!load)
        return Problem{load.Why()};
    Outcome usable = CheckReferenceRate(*load, rateHz);
    // The format is compared only once the rate fits, so the message names the first mismatch.
    if (usable)
        usable = CheckReferenceFormat(*load, format);
    if (!usable)
        return Problem{
            QStringLiteral("Reference \"%1\": %2").arg(limits.reference->recording, usable.Why())};
    return std::optional<ReferenceCodes>(std::move(load).Value());
}

namespace {

// The first sample measured: the first taken at or after `from` seconds.
uint64_t FromSample(const LimitsFile &limits, double rateHz) {
    // Without a known rate, counting starts at sample 0, and Finish reports that "from" could not
    // be applied.
    return rateHz > 0 ? uint64_t(std::floor(limits.from * rateHz)) : 0;
}

} // namespace

// rate_ is declared before summary_, so it is already set when FromSample uses it. 0 stands for no
// known rate.
BenchRun::BenchRun(const LimitsFile &limits, std::optional<ReferenceCodes> reference,
                   const RunInfo &run, int64_t device, BoardWords &board, SampleStream &stream)
    : limits_(limits), stream_(&stream), rate_(run.rateHz.value_or(0)),
      summary_(run.format, run.rateHz, FromSample(limits, rate_)) {
    stream.Attach(&watch_);
    stream.Attach(&summary_);
    if (reference && limits.reference) {
        reference_ = std::make_unique<ReferenceCompare>(std::move(*reference), run.format,
                                                        limits.reference->tolerance,
                                                        FromSample(limits, rate_));
        stream.Attach(reference_.get());
    }
    // The segment is chosen from the samples measured: 10 s from 2 s at 1000 Hz leaves 8000. With
    // too few, spectra_ stays null and Finish gives the reason.
    if (rate_ > 0 && WantsSpectra(limits))
        if (const auto segment = RunSpectrumSegment((limits.seconds - limits.from) * rate_)) {
            spectra_ = std::make_unique<ChannelSpectra>(
                run.format, FromSample(limits, rate_),
                SpectrumSettings{rate_, SpectrumWindow::Hann, *segment});
            stream.Attach(spectra_.get());
        }
    // A board that refused the rate has none to step at; its measures say so.
    if (limits.step && run.rateHz && board.Known()) {
        step_ = std::make_unique<StepRun>(*limits.step, *run.rateHz, device, board, stream,
                                          quorlan_model::ModelSettingsFromEnvironment());
        step_->SetLoadedAtStreamStart(true);
        // Created together with step_ and only then; Finish relies on this when it reads
        // oscillations_ for each edge.
        oscillations_ = std::make_unique<EdgeOscillations>(
            run.format, limits.step->channel, ReferenceRow(limits.step->channel), *run.rateHz);
        stream.Attach(oscillations_.get());
    }
}

BenchRun::~BenchRun() {
    // The step run detaches itself, or was told the stream went.
    step_.reset();
    Detach();
}

// Does nothing a second time, so the destructor may follow Finish, and nothing once watch_ has
// cleared stream_, when there is no stream left to call.
void BenchRun::Detach() {
    if (finished_ || stream_ == nullptr)
        return;
    stream_->Detach(&summary_);
    if (reference_)
        stream_->Detach(reference_.get());
    if (oscillations_)
        stream_->Detach(oscillations_.get());
    if (spectra_)
        stream_->Detach(spectra_.get());
    stream_->Detach(&watch_);
    finished_ = true;
}

void BenchRun::Tick(std::optional<uint32_t> count) {
    if (step_ && !step_->Done() && !step_->Failure())
        step_->Tick(count);
}

// A step still running holds the run open past the limits' seconds. A failed one no longer does,
// but the seconds must still pass.
bool BenchRun::Done(double elapsedSeconds) const {
    if (step_ && !step_->Done() && !step_->Failure())
        return false;
    return elapsedSeconds >= limits_.seconds;
}

std::optional<QString> BenchRun::Failure() const {
    return step_ ? step_->Failure() : std::nullopt;
}

RunFigures BenchRun::Finish(double elapsedSeconds, uint32_t restoreWord) {
    RunFigures figures;
    if (step_) {
        // The step is ended while the other sinks are still attached, and its edges are read
        // afterwards.
        step_->Finish(restoreWord);
        figures.stepChannel = limits_.step->channel;
        figures.edges = step_->Edges();
        figures.stepFailure = step_->Failure();
        for (const EdgeResult &e : figures.edges)
            figures.edgeOscillationHz.push_back(oscillations_->HzNear(e.index));
    } else if (limits_.step) {
        figures.stepChannel = limits_.step->channel;
        figures.stepFailure = QStringLiteral("the board runs at no known rate");
    }
    // Detached before the figures are read, so no further samples can change them.
    Detach();
    figures.samples = summary_.Samples();
    figures.seconds = elapsedSeconds;
    figures.rateHz = rate_;
    figures.channels = summary_.Channels();
    figures.fromSeconds = limits_.from;
    if (limits_.from > 0 && !(rate_ > 0))
        figures.channelProblem = QStringLiteral(
            "the board runs at no known rate, so the samples after \"from\" can't be told");
    if (spectra_) {
        for (int c = 0; c < 2; ++c)
            figures.spectra[size_t(c)] = spectra_->Channel(c);
    } else if (WantsSpectra(limits_)) {
        figures.spectrumProblem =
            rate_ > 0 ? QStringLiteral("fewer than %1 samples lie between \"from\" and "
                                       "\"seconds\": no spectrum")
                            .arg(MinSpectrumSegment)
                      : QStringLiteral("the board runs at no known rate: no spectrum");
    }
    if (reference_) {
        for (int c = 0; c < 2; ++c)
            figures.reference[size_t(c)] = reference_->Channel(c);
    } else if (limits_.reference) {
        figures.referenceProblem = QStringLiteral("the reference was not read");
    }
    return figures;
}

} // namespace tornavex
