// Every sample a poll reads, handed in read order to each consumer (the data list, the
// scope's history, a recording) with its running index.
#pragma once

#include "RegTable.h"
#include "stream/SampleFormat.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tornavex {

// What produced the samples of the current run. Indices count from 0 within a run.
struct RunInfo {
    int64_t device = -1;
    QString boardText;                   // the board's line in the device list
    std::optional<uint32_t> deviceId;    // as the board reported it
    std::optional<double> rateHz;        // the rate the last Test set, when the board took it
    std::optional<double> refusedRateHz; // the rate the last Test asked for, when refused
    std::optional<uint32_t> startCommand;
    std::optional<std::array<uint32_t, RegCount>> words; // the words sent by the last Test
    SampleFormat format = SampleFormat::Signed16x2;
};

// A live write to the running board, between two ticks. The board converts samples while
// the write travels, so where it takes effect is known as a bracket: the first sample it
// may have reached is `sample` (samples read by then plus those waiting on the board just
// before it), the last `sampleLast` (plus those waiting just after it).
struct StreamEvent {
    uint64_t sample = 0;
    uint64_t sampleLast = 0;
    int row = 0;
    QString name; // the row's name
    uint32_t oldWord = 0;
    uint32_t newWord = 0;
    QString text; // e.g. "Kp1 0.004 → 0.006"
};

class SampleSink {
public:
    virtual ~SampleSink() = default;
    // A block of samples; words[0] has the running index first.
    virtual void Consume(uint64_t first, std::span<const uint32_t> words) = 0;
    // A new run begins (device change, Test, format change); indices restart at 0.
    virtual void Restart(const RunInfo &run) { (void)run; }
    // A poll tick is over; count is what the board reported waiting.
    virtual void TickEnd(uint32_t count) { (void)count; }
    // A live write went to the board; its bracket lies at or after the stream's Next().
    virtual void Event(const StreamEvent &event) { (void)event; }
    // The stream is going away before the sink: forget it, don't detach later.
    virtual void StreamGone() {}
};

class SampleStream {
public:
    SampleStream() = default;
    SampleStream(const SampleStream &) = delete;
    SampleStream &operator=(const SampleStream &) = delete;
    ~SampleStream();

    // Sinks are fed in the order attached; a sink detaches itself before it dies.
    void Attach(SampleSink *sink);
    void Detach(SampleSink *sink);

    const RunInfo &Run() const { return run_; }
    // Starts a new run and tells every sink.
    void Restart(RunInfo run);
    // The same run with another sample format: a new run all the same.
    void SetFormat(SampleFormat format);

    // The index the next sample gets.
    uint64_t Next() const { return next_; }
    void Feed(std::span<const uint32_t> words);
    void EndTick(uint32_t count);
    // Tells every sink of a live write made while `waitingBefore` samples waited on the
    // board just before it and `waitingAfter` just after: its bracket counts from Next().
    // Returns the event as told.
    StreamEvent AddEvent(StreamEvent event, uint32_t waitingBefore = 0, uint32_t waitingAfter = 0);

    // Scratch space for a tick's reads, kept between ticks.
    std::vector<uint32_t> &Buffer() { return buffer_; }

private:
    std::vector<SampleSink *> sinks_;
    RunInfo run_;
    uint64_t next_ = 0;
    std::vector<uint32_t> buffer_;
};

} // namespace tornavex
