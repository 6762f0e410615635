#include "verdict/RunSpectra.h"

#include <algorithm>
#include <cmath>

namespace tornavex {

std::optional<int> RunSpectrumSegment(double measuredSamples) {
    if (!(measuredSamples >= MinSpectrumSegment))
        return std::nullopt;
    int segment = MinSpectrumSegment;
    // Eight averages overlapping by half take 4.5 segments.
    while (segment < 65536 && segment * 2 * 4.5 <= measuredSamples)
        segment *= 2;
    return segment;
}

RunSpectra::RunSpectra(SampleFormat format, double rateHz, int segment, uint64_t from)
    : format_(format), from_(from) {
    const SpectrumSettings settings{rateHz, SpectrumWindow::Hann, segment};
    for (int c = 0; c < ChannelCount(format); ++c)
        welch_[size_t(c)] = std::make_unique<WelchAverager>(settings);
}

RunSpectra::~RunSpectra() = default;

void RunSpectra::Consume(uint64_t first, std::span<const uint32_t> words) {
    if (first + words.size() <= from_)
        return;
    if (first < from_)
        words = words.subspan(size_t(from_ - first));
    codes_.resize(words.size());
    for (int c = 0; c < 2; ++c) {
        if (!welch_[size_t(c)])
            continue;
        for (size_t i = 0; i < words.size(); ++i) {
            const ChannelCodes codes = Decode(format_, words[i]);
            codes_[i] = double(c == 0 ? codes.ch1 : codes.ch2);
        }
        welch_[size_t(c)]->Add(codes_);
    }
}

Result<Spectrum> RunSpectra::Channel(int channel) const {
    if (channel < 0 || channel > 1 || !welch_[size_t(channel)])
        return Problem{QStringLiteral("the sample format has no channel %1").arg(channel + 1)};
    return welch_[size_t(channel)]->Result();
}

bool WantsSpectra(const LimitsFile &limits) {
    return std::any_of(limits.limits.begin(), limits.limits.end(),
                       [](const Limit &l) { return BandMeasure(l.measure); });
}

} // namespace tornavex
