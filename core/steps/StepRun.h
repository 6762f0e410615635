// One run of reference steps on a running board, shared by the step window and
// tornavex-cli step: the reference row of one channel written between two levels, one live
// write per dwell, each edge measured on the channel's sensor codes as they stream in and
// set beside the twin's prediction of it (docs/steps.md).
#pragma once

#include "access/LiveWrites.h"
#include "model/ModelSettings.h"
#include "steps/EdgePrediction.h"
#include "steps/EdgeSummary.h"
#include "steps/StepEdges.h"
#include "steps/StepPlan.h"
#include "stream/SampleStream.h"
#include "tuning/MeasuredResponse.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <utility>
#include <vector>

namespace tornavex {

// The newest edges whose codes a run keeps for the measured frequency response.
inline constexpr size_t MaxKeptEdgeCodes = 10;

class StepRun : public SampleSink {
public:
    // Attaches to stream. board must be Known(). model: whose plant the prediction assumes.
    StepRun(const StepPlan &plan, double rateHz, int64_t device, BoardWords &board,
            SampleStream &stream, const quorlan_model::ModelSettings &model);
    ~StepRun() override; // detaches; waits for predictions still running
    StepRun(const StepRun &) = delete;
    StepRun &operator=(const StepRun &) = delete;

    // Call at each poll tick's end, after the tick's reads, with the count the tick read if
    // it has one. Writes the low level first, then after each dwell (samples read since the
    // last write, written at the first tick end at or past it) the other level, one live
    // write per dwell, for plan.edges edges; an edge is measured when the next write or the
    // end comes. A count of 0xFFFFFFFF or 0xAA55AA55, or no samples for StallSeconds(), ends
    // the run with Failure().
    void Tick(std::optional<uint32_t> count = std::nullopt);
    // All edges written and the last one's dwell read and measured.
    bool Done() const { return done_; }
    // Why the run ended early, in plain words; none while it goes on or when it is Done.
    const std::optional<QString> &Failure() const { return failure_; }
    // Finish() has been called: the run writes nothing more.
    bool Finished() const { return finished_; }
    // Ends the run (Stop, a device change, a Test, window closed, or Done): measures what it
    // can, waits for the predictions, and writes restoreWord back to the reference row as one
    // last live write, unless the board's words are no longer known, nothing was written, or
    // the stream restarted. Later calls do nothing. Returns whether it wrote the word back.
    bool Finish(uint32_t restoreWord);

    // Every edge written so far, in order; the newest one is measured once its level ends.
    // Predictions come in at later ticks (predictedKnown), all of them by Finish.
    const std::vector<EdgeResult> &Edges() const { return edges_; }
    EdgeSummary Summary() const { return SummariseEdges(edges_); }
    StepOverlay Overlay() const { return overlay_.Overlay(); }
    // The board was reset and loaded just before the stream's sample 0 (a Test, as
    // tornavex-cli's run), so the first edge's prediction starts from the loop at rest: the
    // board's power-on transient may not be over by then. Call before the first Tick.
    void SetLoadedAtStreamStart(bool loaded) { loadedAtStart_ = loaded; }
    // What identification needs of the run: each measured edge's codes (at most
    // MaxIdentifyEdgeCodes an edge and MaxIdentifyCodes in all; later edges beyond that are
    // left out) and every write since the model's start.
    StepEdges IdentifyEdges() const;
    // The newest MaxKeptEdgeCodes of those edges that stepped, for the measured response:
    // each one's codes from its event, at most one dwell of them, with its levels.
    std::vector<EdgeCodes> KeptEdgeCodes() const;
    const StepPlan &Plan() const { return plan_; }
    int Row() const { return row_; }
    uint64_t DwellSampleCount() const { return dwell_; }
    // How long without a sample ends the run: a second, or three samples when slower.
    double StallSeconds() const;

    // SampleSink: only the current level's codes of the plan's channel are kept (the level
    // before lives on as its mean). Events of other rows (an Apply between edges) do not end a
    // level; the next edge's prediction takes the board's words at that edge. A Restart ends
    // the run.
    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    void Restart(const RunInfo &run) override;
    void Event(const StreamEvent &event) override;
    void StreamGone() override;

private:
    void Write(uint32_t word);
    void EndLevel();
    void KeepForIdentify(const EdgeResult &e);
    void Fail(const QString &why);
    void CollectPredictions(bool wait);

    StepPlan plan_;
    double rate_;
    int64_t device_;
    BoardWords &board_;
    SampleStream *stream_;
    quorlan_model::ModelSettings model_;
    int row_;
    uint64_t dwell_;
    int stallTicks_;

    int writes_ = 0;          // level writes; the first is the low level, each later one an edge
    uint32_t heldBefore_ = 0; // the reference word the newest write replaced
    uint64_t lowAt_ = 0;      // the stream index of the first write
    bool loadedAtStart_ = false;
    bool writing_ = false;
    bool levelOpen_ = false;
    uint64_t levelStart_ = 0;
    std::vector<int16_t> level_; // the current level's codes, up to two dwells
    double levelFrom_ = 0;       // y0 of the newest edge: the level before's tail mean
    uint64_t seenAtTick_ = 0;
    int idleTicks_ = 0;
    bool done_ = false, finished_ = false, restarted_ = false;
    std::optional<QString> failure_;

    std::vector<EdgeResult> edges_;
    StepEdges identify_;
    uint64_t identifyCodes_ = 0;
    std::vector<std::pair<size_t, std::future<EdgeMeasures>>> pending_;
    OverlayBuilder overlay_;
};

} // namespace tornavex
