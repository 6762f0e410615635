#include "steps/StepRun.h"

#include "RegTable.h"
#include "params/NumberRules.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tornavex {

namespace {

QString Number(double value) {
    return QString::number(value, 'g', 6);
}

} // namespace

StepRun::StepRun(const StepPlan &plan, double rateHz, int64_t device, BoardWords &board,
                 SampleStream &stream, const quorlan_model::ModelSettings &model)
    : plan_(plan), rate_(rateHz), device_(device), board_(board), stream_(&stream), model_(model),
      row_(ReferenceRow(plan.channel)), dwell_(DwellSamples(plan.dwellSeconds, rateHz)),
      stallTicks_(int(std::ceil(StallSeconds() / PollTickSeconds - 1e-9))),
      overlay_(dwell_, rateHz) {
    // Every edge's place up front: no copying of thousands of results on the poll's thread.
    edges_.reserve(size_t(std::clamp(plan.edges, 0, MaxStepEdges)));
    stream.Attach(this);
}

StepRun::~StepRun() {
    if (stream_ != nullptr)
        stream_->Detach(this);
}

double StepRun::StallSeconds() const {
    return std::max(1.0, 3.0 / rate_);
}

void StepRun::Tick(std::optional<uint32_t> count) {
    CollectPredictions(false);
    if (finished_ || done_ || failure_ || restarted_ || stream_ == nullptr)
        return;
    if (!board_.Known()) {
        Fail(QStringLiteral("The board's words are no longer known (another board, or a Test)."));
        return;
    }
    if (count && (*count == CountInvalid || *count == CountNotStarted)) {
        Fail(QStringLiteral("The board stopped answering: its count register reads 0x%1%2.")
                 .arg(HexText(*count, 8), *count == CountNotStarted
                                              ? QStringLiteral(" (acquisition not started)")
                                              : QString()));
        return;
    }
    if (writes_ > 0) {
        const uint64_t next = stream_->Next();
        idleTicks_ = next == seenAtTick_ ? idleTicks_ + 1 : 0;
        seenAtTick_ = next;
        if (idleTicks_ >= stallTicks_) {
            Fail(QStringLiteral("The board stopped answering: no samples for %1 s.")
                     .arg(Number(idleTicks_ * PollTickSeconds)));
            return;
        }
        // The level counts from where its write may first have taken effect, which can lie
        // among samples not read yet.
        if (next < levelStart_ || next - levelStart_ < dwell_)
            return;
        EndLevel();
        if (writes_ > plan_.edges) {
            done_ = true;
            return;
        }
    }
    Write(writes_ % 2 == 0 ? plan_.lowWord : plan_.highWord);
}

void StepRun::Write(uint32_t word) {
    const ParamWords before = board_.Words();
    seenAtTick_ = stream_->Next();
    writing_ = true;
    const std::optional<StreamEvent> event = board_.Write(device_, row_, word, *stream_);
    writing_ = false;
    levelStart_ = event ? event->sample : seenAtTick_;
    const uint64_t levelLast = event ? event->sampleLast : levelStart_;
    if (writes_ == 0)
        lowAt_ = levelStart_;
    levelOpen_ = true;
    idleTicks_ = 0;
    // The twin goes through what the board held before the level before: since its Test
    // when the run began right after one, else settled.
    EdgeHistory history{heldBefore_, std::nullopt};
    if (writes_ == 1 && loadedAtStart_)
        history.fromRestSamples = lowAt_;
    heldBefore_ = before[size_t(row_)];
    if (writes_ == 0) {
        // The twin starts where the board was loaded when that is known, else settled.
        identify_.startWords = before;
        identify_.start = loadedAtStart_ ? 0 : levelStart_;
        identify_.fromRest = loadedAtStart_;
    }
    identify_.writes.push_back({levelStart_, row_, word});
    if (writes_++ == 0)
        return;
    EdgeResult e;
    e.edge = writes_ - 1;
    e.rising = word == plan_.highWord;
    e.index = levelStart_;
    e.indexLast = levelLast;
    e.fromWord = before[size_t(row_)];
    e.toWord = word;
    e.measured.from = e.measured.to = e.measured.final = levelFrom_;
    edges_.push_back(e);
    // On a thread of its own: the first prediction of a kind runs as many model steps as a
    // few dwells, too long for the poll's thread at high rates. Cached, the rest are quick.
    auto predict = [before, channel = plan_.channel, word, rate = rate_, dwell = dwell_,
                    model = model_, history] {
        return PredictEdge(before, channel, word, rate, dwell, model, history);
    };
    std::future<EdgeMeasures> prediction;
    try {
        prediction = std::async(std::launch::async, predict);
    } catch (const std::system_error &) {
        // No thread to be had: the edge is written already, so it is predicted at the end.
        prediction = std::async(std::launch::deferred, predict);
    }
    pending_.emplace_back(edges_.size() - 1, std::move(prediction));
}

void StepRun::EndLevel() {
    if (!levelOpen_)
        return;
    levelOpen_ = false;
    if (writes_ >= 2) {
        EdgeResult &e = edges_.back();
        e.samples = level_.size();
        e.measured = MeasureEdgeFrom(levelFrom_, level_, rate_);
        overlay_.Add(e.edge, e.rising, e.measured, level_);
        KeepForIdentify(e);
        levelFrom_ = e.measured.to;
    } else if (!level_.empty()) {
        levelFrom_ = TailMean(level_);
    }
    level_.clear();
}

void StepRun::KeepForIdentify(const EdgeResult &e) {
    const uint64_t n = std::min<uint64_t>(level_.size(), MaxIdentifyEdgeCodes);
    if (n == 0 || identifyCodes_ + n > MaxIdentifyCodes) {
        identify_.leftOut.push_back(
            {e.edge, n == 0 ? QStringLiteral("no codes after it")
                            : QStringLiteral("beyond the codes a run keeps for identification")});
        return;
    }
    identifyCodes_ += n;
    identify_.edges.push_back(
        {e.edge, e.index, e.indexLast, e.rising, e.fromWord, e.toWord,
         std::vector<int16_t>(level_.begin(), level_.begin() + ptrdiff_t(n))});
}

std::vector<EdgeCodes> StepRun::KeptEdgeCodes() const {
    std::vector<EdgeCodes> kept;
    for (const MeasuredEdge &m : identify_.edges) {
        const auto e = std::find_if(edges_.begin(), edges_.end(),
                                    [&](const EdgeResult &r) { return r.edge == m.edge; });
        if (e == edges_.end() || !e->measured.step)
            continue;
        const size_t n = std::min<size_t>(m.codes.size(), dwell_);
        kept.push_back({std::vector<int16_t>(m.codes.begin(), m.codes.begin() + ptrdiff_t(n)),
                        e->measured.from, e->measured.to});
    }
    if (kept.size() > MaxKeptEdgeCodes)
        kept.erase(kept.begin(), kept.end() - ptrdiff_t(MaxKeptEdgeCodes));
    return kept;
}

StepEdges StepRun::IdentifyEdges() const {
    StepEdges edges = identify_;
    edges.rateHz = rate_;
    edges.channel = plan_.channel;
    edges.source = QStringLiteral("step window");
    // An edge written just before the end has no codes: listed, not fitted.
    for (const EdgeResult &e : edges_)
        if (e.samples == 0 && !std::any_of(edges.leftOut.begin(), edges.leftOut.end(),
                                           [&](const LeftOutEdge &l) { return l.edge == e.edge; }))
            edges.leftOut.push_back({e.edge, QStringLiteral("no codes after it")});
    return edges;
}

void StepRun::Fail(const QString &why) {
    if (!failure_)
        failure_ = why;
}

void StepRun::CollectPredictions(bool wait) {
    std::erase_if(pending_, [&](auto &p) {
        // A deferred one reads "deferred", never "ready": it runs when waited for.
        if (!wait && p.second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return false;
        EdgeResult &e = edges_[p.first];
        e.predicted = p.second.get();
        e.predictedKnown = true;
        return true;
    });
}

bool StepRun::Finish(uint32_t restoreWord) {
    if (finished_)
        return false;
    EndLevel();
    finished_ = true;
    bool restored = false;
    if (stream_ != nullptr && !restarted_ && writes_ > 0 && board_.Known()) {
        writing_ = true;
        restored = board_.Write(device_, row_, restoreWord, *stream_).has_value();
        writing_ = false;
    }
    CollectPredictions(true);
    if (stream_ != nullptr)
        stream_->Detach(this);
    stream_ = nullptr;
    return restored;
}

void StepRun::Consume(uint64_t first, std::span<const uint32_t> words) {
    if (!levelOpen_ || finished_)
        return;
    // Samples before the level's event belong to the level before, already measured.
    const uint64_t skip =
        first < levelStart_ ? std::min<uint64_t>(levelStart_ - first, words.size()) : 0;
    // Two dwells at most: a poll that stalled for longer adds nothing to the measures' tail.
    const uint64_t room = 2 * dwell_ - std::min<uint64_t>(level_.size(), 2 * dwell_);
    const size_t n = size_t(std::min<uint64_t>(words.size() - skip, room));
    const size_t at = level_.size();
    level_.resize(at + n);
    // The sensor codes are two's complement in both halves, whatever format the scope reads.
    const int shift = plan_.channel == 0 ? 16 : 0;
    const uint32_t *in = words.data() + skip;
    int16_t *out = level_.data() + at;
    for (size_t i = 0; i < n; ++i)
        out[i] = int16_t(uint16_t(in[i] >> shift));
}

void StepRun::Restart(const RunInfo &) {
    if (finished_ || restarted_)
        return;
    EndLevel();
    restarted_ = true;
    if (!done_)
        Fail(QStringLiteral("The run ended after %1 of %2 edges: the board was tested again or "
                            "another board was chosen.")
                 .arg(edges_.size())
                 .arg(plan_.edges));
}

void StepRun::Event(const StreamEvent &event) {
    if (writing_ || finished_)
        return;
    // An Apply between edges: the twin takes it at its sample.
    if (event.row != row_ && writes_ > 0)
        identify_.writes.push_back({event.sample, event.row, event.newWord});
    if (event.row != row_)
        return;
    Fail(QStringLiteral("\"%1\" was written by something other than the run.").arg(event.name));
}

void StepRun::StreamGone() {
    EndLevel();
    stream_ = nullptr;
    if (!done_ && !finished_)
        Fail(QStringLiteral("The sample stream went away."));
}

} // namespace tornavex
