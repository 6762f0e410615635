// The golden-run comparison: a recording of a good board, made by the recorder, set beside
// a run sample by sample from the Test on. Per channel, the share of samples within a
// tolerance of the reference and the RMS of the difference, over the samples both have.
#pragma once

#include "base/Result.h"
#include "stream/SampleFormat.h"
#include "stream/SampleStream.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tornavex {

// At most this many reference samples are read (128 MiB of codes).
inline constexpr uint64_t MaxReferenceSamples = uint64_t(1) << 24;

struct ReferenceCodes {
    std::optional<double> rateHz;
    std::optional<SampleFormat> format; // unknown for a CSV that names none

    int channels = 2;
    // codes[c][0] lines up with the run's sample runOffset: the recording's Test lies at its
    // start, or before it when the recording began after the Test.
    std::array<std::vector<int32_t>, 2> codes;
    uint64_t runOffset = 0;
};

// Reads a .csv, .wav or .flac the recorder wrote, with its sidecar when there is one: the
// rate and where the Test lies in the file (the first entry of "tests" at or after the
// file's start); without one, the CSV's "# rate_hz" line or the sound file's rate, and the
// file's sample 0. A sidecar and a file that disagree on the rate or the sample format are
// refused, naming both; so is anything the recorder could not have written, as by every
// reader of recordings. The problem begins "Reference \"PATH\": ".
Result<ReferenceCodes> ReadReference(const QString &path);

// Whether a run at rateHz may be compared with reference, or why not.
Outcome CheckReferenceRate(const ReferenceCodes &reference, double rateHz);
// Likewise for a run whose words are read as format.
Outcome CheckReferenceFormat(const ReferenceCodes &reference, SampleFormat format);

struct ChannelComparison {
    uint64_t overlap = 0; // samples both have
    std::optional<double> withinPct;
    std::optional<double> rmsDiff;
};

// Fed as a sink of the run's stream, attached at its Test (the stream's sample 0); the run's
// samples before `from` are left out.
class ReferenceCompare : public SampleSink {
public:
    ReferenceCompare(ReferenceCodes reference, SampleFormat format, double toleranceCodes,
                     uint64_t from = 0);

    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    // channel 0 or 1; nothing measured when the run or the reference lacks it.
    ChannelComparison Channel(int channel) const;

private:
    ReferenceCodes reference_;
    SampleFormat format_;
    double tolerance_;
    uint64_t from_;
    struct Sums {
        uint64_t n = 0, within = 0;
        double squares = 0;
    };
    std::array<Sums, 2> sums_;
};

} // namespace tornavex
