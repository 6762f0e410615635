/*
 * Hands samples, run starts, tick ends and live writes to the attached sinks in order, and keeps
 * the running index that numbers the samples of a run.
 */
#include "stream/SampleStream.h"

#include <algorithm>

namespace tornavex {

SampleStream::~SampleStream() {
    const auto sinks = sinks_;
    for (SampleSink *sink : sinks)
        sink->StreamGone();
}

void SampleStream::Attach(SampleSink *sink) {
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
        sinks_.push_back(sink);
}

void SampleStream::Detach(SampleSink *sink) {
    std::erase(sinks_, sink);
}

void SampleStream::Restart(RunInfo run) {
    run_ = std::move(run);
    next_ = 0;
    // A copy: a sink may detach itself while being told.
    const auto sinks = sinks_;
    for (SampleSink *sink : sinks)
        sink->Restart(run_);
}

void SampleStream::SetFormat(SampleFormat format) {
    RunInfo run = run_;
    run.format = format;
    Restart(std::move(run));
}

void SampleStream::Feed(std::span<const uint32_t> words) {
    if (words.empty())
        return;
    const auto sinks = sinks_;
    for (SampleSink *sink : sinks)
        sink->Consume(next_, words);
    // Moved on after the sinks are told, so Next() called within Consume still gives the index of
    // words[0].
    next_ += words.size();
}

void SampleStream::EndTick(uint32_t count) {
    const auto sinks = sinks_;
    for (SampleSink *sink : sinks)
        sink->TickEnd(count);
}

// With next_ at 1000, 5 waiting before and 8 after, the bracket is 1005 to 1008; the max keeps it
// from ending before it starts.
StreamEvent SampleStream::AddEvent(StreamEvent event, uint32_t waitingBefore, uint32_t waitingAfter) {
    event.sample = next_ + waitingBefore;
    event.sampleLast = next_ + std::max(waitingBefore, waitingAfter);
    const auto sinks = sinks_;
    for (SampleSink *sink : sinks)
        sink->Event(event);
    return event;
}

} // namespace tornavex
