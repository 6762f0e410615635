#include "RunSummary.h"

#include <algorithm>
#include <cmath>

namespace tornavex::cli {

void RunSummary::Moments::Add(double x) {
    ++n;
    min = n == 1 ? x : std::min(min, x);
    max = n == 1 ? x : std::max(max, x);
    // Welford: stable over long runs where a sum of squares would lose the deviations.
    const double delta = x - mean;
    mean += delta / double(n);
    m2 += delta * (x - mean);
}

RunSummary::RunSummary(SampleFormat format, std::optional<double> rateHz)
    : format_(format), rateHz_(rateHz) {}

void RunSummary::Consume(uint64_t, std::span<const uint32_t> words) {
    // The newest KeptWords in a ring: the oldest is overwritten once it is full.
    for (size_t i = words.size() > KeptWords ? words.size() - KeptWords : 0; i < words.size();
         ++i) {
        const uint64_t at = samples_ + i;
        if (kept_.size() < KeptWords)
            kept_.push_back(words[i]);
        else
            kept_[at % KeptWords] = words[i];
    }
    samples_ += words.size();
    for (uint32_t word : words) {
        const ChannelCodes codes = Decode(format_, word);
        moments_[0].Add(double(codes.ch1));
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
            s.rms = std::sqrt(m.m2 / double(m.n));
        }
        if (rate && s.rms > 0)
            s.frequencyHz = KeptFrequency(c, *rate);
        channels.push_back(s);
    }
    return channels;
}

std::optional<double> RunSummary::KeptFrequency(int channel, double rateHz) const {
    auto code = [&](uint32_t word) {
        const ChannelCodes codes = Decode(format_, word);
        return double(channel == 0 ? codes.ch1 : codes.ch2);
    };
    // Oldest first: once the ring is full, from the slot the next sample would take.
    const size_t start = kept_.size() < KeptWords ? 0 : size_t(samples_ % KeptWords);
    auto forKept = [&](auto &&f) {
        for (size_t i = 0; i < kept_.size(); ++i)
            f(code(kept_[(start + i) % kept_.size()]));
    };
    // The kept samples' own level and spread, as the scope takes them over its span.
    Moments kept;
    forKept([&](double x) { kept.Add(x); });
    const double rms = kept.n > 0 ? std::sqrt(kept.m2 / double(kept.n)) : 0;
    if (!(rms > 0))
        return std::nullopt;
    CrossingCounter crossings(kept.mean, rms / 2);
    forKept([&](double x) { crossings.Push(x); });
    const auto cycles = crossings.CyclesPerSample();
    if (!cycles || !std::isfinite(*cycles * rateHz))
        return std::nullopt;
    return *cycles * rateHz;
}

} // namespace tornavex::cli
