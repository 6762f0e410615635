/*
 * Folds each block of the stream into running moments per channel and keeps raw words beside them.
 * Channels() then turns the moments into mean, extremes and RMS, and decodes the kept words again
 * to look for an oscillation. Consume cuts a block at from_ before feeding either, so samples
 * ahead of that point touch neither.
 */
#include "verdict/RunSummary.h"

#include <algorithm>
#include <cmath>

namespace tornavex {

void RunSummary::Moments::Add(double x) {
    ++n;
    // The first sample replaces the zero defaults, which would otherwise stay as the minimum of
    // all-positive codes.
    min = n == 1 ? x : std::min(min, x);
    max = n == 1 ? x : std::max(max, x);
    // Welford: stable over long runs where a sum of squares would lose the deviations.
    const double delta = x - mean;
    mean += delta / double(n);
    // One factor is the deviation from the old mean, the other from the new, so mean must be
    // updated in between. For 2 then 4 the mean goes from 2 to 3 and m2 becomes 2 * 1 = 2, an RMS
    // of 1.
    m2 += delta * (x - mean);
}

RunSummary::RunSummary(SampleFormat format, std::optional<double> rateHz, uint64_t from)
    : format_(format), rateHz_(rateHz), from_(from) {}

void RunSummary::Consume(uint64_t first, std::span<const uint32_t> words) {
    // Counted before the cut at from_, so Samples() includes what the figures leave out.
    samples_ += words.size();
    if (first + words.size() <= from_)
        return;
    if (first < from_)
        words = words.subspan(size_t(from_ - first));
    // The newest KeptWords in a ring: the oldest is overwritten once it is full.
    for (size_t i = words.size() > KeptWords ? words.size() - KeptWords : 0; i < words.size();
         ++i) {
        const uint64_t at = measured_ + i;
        if (kept_.size() < KeptWords)
            kept_.push_back(words[i]);
        else
            kept_[at % KeptWords] = words[i];
    }
    measured_ += words.size();
    for (uint32_t word : words) {
        const ChannelCodes codes = Decode(format_, word);
        moments_[0].Add(double(codes.ch1));
        // A one-channel format leaves the second moments empty, and Channels() doesn't list them.
        if (ChannelCount(format_) > 1)
            moments_[1].Add(double(codes.ch2));
    }
}

std::vector<Measurement> RunSummary::Channels() const {
    RunInfo run;
    run.rateHz = rateHz_;
    const std::optional<double> rate = KnownRate(run);
    std::vector<Measurement> channels;
    for (int c = 0; c < ChannelCount(format_); ++c) {
        const Moments &m = moments_[c];
        Measurement s;
        s.count = m.n;
        if (m.n > 0) {
            s.mean = m.mean;
            s.min = m.min;
            s.max = m.max;
            s.peakToPeak = m.max - m.min;
            // The deviations are from the mean, so a constant offset adds nothing to the RMS.
            s.rms = std::sqrt(m.m2 / double(m.n));
        }
        // Without a known rate, or on a flat channel, the search is skipped and the oscillation
        // fields keep their defaults.
        if (rate && s.rms > 0)
            if (const auto o = KeptOscillation(c); o && std::isfinite(o->Hz(*rate))) {
                s.frequencyHz = o->Hz(*rate);
                s.periods = o->periods;
                s.oscillationPeakToPeak = o->PeakToPeak();
            }
        channels.push_back(s);
    }
    return channels;
}

std::optional<Oscillation> RunSummary::KeptOscillation(int channel) const {
    // Oldest first: once the ring is full, from the slot the next sample would take.
    const size_t start = kept_.size() < KeptWords ? 0 : size_t(measured_ % KeptWords);
    // Up to 1048576 doubles, 8 MiB, for each call; the words hold both channels, so each channel
    // decodes them anew.
    std::vector<double> codes(kept_.size());
    for (size_t i = 0; i < kept_.size(); ++i) {
        const ChannelCodes c = Decode(format_, kept_[(start + i) % kept_.size()]);
        codes[i] = double(channel == 0 ? c.ch1 : c.ch2);
    }
    return FindOscillation(codes);
}

} // namespace tornavex
