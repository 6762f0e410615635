// Each channel's Welch spectrum over a bench run's samples from the limits' start on, kept
// only when a limit asks for a band's RMS or its largest spur.
#pragma once

#include "analysis/Spectrum.h"
#include "stream/SampleFormat.h"
#include "stream/SampleStream.h"
#include "verdict/LimitsFile.h"

#include <array>
#include <memory>
#include <optional>

namespace tornavex {

// The segment a run's spectra use: as long as gives about eight averages over the samples
// the run will measure, from 256 to 65536; none below 256 samples.
std::optional<int> RunSpectrumSegment(double measuredSamples);

class RunSpectra : public SampleSink {
public:
    RunSpectra(SampleFormat format, double rateHz, int segment, uint64_t from);
    ~RunSpectra() override;

    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    Result<Spectrum> Channel(int channel) const;

private:
    SampleFormat format_;
    uint64_t from_;
    std::array<std::unique_ptr<WelchAverager>, 2> welch_;
    std::vector<double> codes_;
};

// Whether any of the limits is spectral.
bool WantsSpectra(const LimitsFile &limits);

} // namespace tornavex
