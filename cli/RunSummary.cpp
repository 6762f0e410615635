#include "RunSummary.h"

#include <algorithm>
#include <cmath>

namespace tornavex::cli {

namespace {

// Words kept for the frequency (the first 4 MiB of a run: 1 048 576 samples); the other
// figures cover every sample.
constexpr size_t KeptWords = size_t(1) << 20;

// The dominant oscillation from rising crossings of the mean with a hysteresis of a tenth
// of the peak-peak, so noise on a settled signal does not count; nullopt under two periods.
std::optional<double> Frequency(std::span<const double> x, double rateHz) {
    if (x.size() < 3 || !(rateHz > 0) || !std::isfinite(rateHz))
        return std::nullopt;
    double sum = 0;
    double lo = x[0];
    double hi = x[0];
    for (double v : x) {
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double mean = sum / double(x.size());
    const double band = std::max(0.1 * (hi - lo), 0.5);
    int state = 0; // -1 below the band, +1 above
    std::optional<size_t> first;
    size_t last = 0;
    uint64_t rises = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] < mean - band) {
            state = -1;
        } else if (x[i] > mean + band && state != 1) {
            if (state == -1) {
                if (!first)
                    first = i;
                last = i;
                ++rises;
            }
            state = 1;
        }
    }
    if (rises < 3 || last <= *first)
        return std::nullopt;
    return double(rises - 1) * rateHz / double(last - *first);
}

} // namespace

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
    samples_ += words.size();
    const size_t room = KeptWords - std::min(KeptWords, kept_.size());
    kept_.insert(kept_.end(), words.begin(), words.begin() + std::min(room, words.size()));
    for (uint32_t word : words) {
        const ChannelCodes codes = Decode(format_, word);
        moments_[0].Add(double(codes.ch1));
        if (ChannelCount(format_) > 1)
            moments_[1].Add(double(codes.ch2));
    }
}

std::vector<ChannelSummary> RunSummary::Channels() const {
    std::vector<ChannelSummary> channels;
    std::vector<double> values(kept_.size());
    for (int c = 0; c < ChannelCount(format_); ++c) {
        const Moments &m = moments_[c];
        ChannelSummary s;
        s.samples = m.n;
        if (m.n > 0) {
            s.mean = m.mean;
            s.min = m.min;
            s.max = m.max;
            s.peakPeak = m.max - m.min;
            s.rms = std::sqrt(m.m2 / double(m.n));
            for (size_t i = 0; i < kept_.size(); ++i) {
                const ChannelCodes codes = Decode(format_, kept_[i]);
                values[i] = double(c == 0 ? codes.ch1 : codes.ch2);
            }
            if (rateHz_)
                s.frequencyHz = Frequency(values, *rateHz_);
        }
        channels.push_back(s);
    }
    return channels;
}

} // namespace tornavex::cli
