// Each channel's Welch spectrum over a stream's samples from one sample on: a sink for a
// board run (the CLI's, a bench run's) or for a recording read block by block.
#pragma once

#include "analysis/Spectrum.h"
#include "stream/SampleFormat.h"
#include "stream/SampleStream.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tornavex {

class ChannelSpectra : public SampleSink {
public:
    // Only the channels the format holds are averaged, and of those only `only` (0 or 1)
    // when it is given.
    ChannelSpectra(SampleFormat format, uint64_t from, const SpectrumSettings &settings,
                   std::optional<int> only = std::nullopt);
    ~ChannelSpectra() override;

    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    // Samples averaged per channel so far.
    uint64_t Samples() const;
    // channel 0 or 1; a problem for a channel the format does not hold.
    Result<Spectrum> Channel(int channel) const;

private:
    SampleFormat format_;
    uint64_t from_;
    std::array<std::unique_ptr<WelchAverager>, 2> welch_;
    std::vector<double> codes_;
};

} // namespace tornavex
