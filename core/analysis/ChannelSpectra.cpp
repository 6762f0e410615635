/*
 * Turns packed sample words into one Welch average per channel. Each block is cut to the samples
 * at or after the start, decoded for one channel at a time into a shared scratch buffer and added
 * to that channel's averager. A null averager marks a channel that is not averaged, and the
 * queries go by that.
 */
#include "analysis/ChannelSpectra.h"

namespace tornavex {

ChannelSpectra::ChannelSpectra(SampleFormat format, uint64_t from,
                               const SpectrumSettings &settings, std::optional<int> only)
    : format_(format), from_(from) {
    for (int c = 0; c < ChannelCount(format); ++c)
        if (!only || *only == c)
            welch_[size_t(c)] = std::make_unique<WelchAverager>(settings);
}

ChannelSpectra::~ChannelSpectra() = default;

void ChannelSpectra::Consume(uint64_t first, std::span<const uint32_t> words) {
    if (first + words.size() <= from_)
        return;
    // With from_ at 100, a block of 50 words starting at 80 loses its first 20 and adds 30.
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

uint64_t ChannelSpectra::Samples() const {
    for (const auto &welch : welch_)
        if (welch)
            return welch->Samples();
    return 0;
}

Result<Spectrum> ChannelSpectra::Channel(int channel) const {
    if (channel < 0 || channel > 1 || !welch_[size_t(channel)])
        return Problem{QStringLiteral("the sample format has no channel %1").arg(channel + 1)};
    return welch_[size_t(channel)]->Result();
}

} // namespace tornavex
