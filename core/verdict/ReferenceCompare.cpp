/*
 * Loads a known good recording and measures how far a run strays from it. ReadReference keeps the
 * codes from the Test on, together with the run sample they start at. The two checks tell whether
 * rate and format allow a comparison; ReferenceCompare does not call them itself. Consume adds
 * each overlapping sample to running sums, so the run's words need not be kept, and Channel turns
 * those sums into a share and an RMS.
 */
#include "verdict/ReferenceCompare.h"

#include "recording/RecordingReader.h"

#include <cmath>

namespace tornavex {

namespace {

// The prefix names the file already.
Problem Refuse(const QString &path, QString problem) {
    if (problem.startsWith(path + QStringLiteral(": ")))
        problem.remove(0, path.size() + 2);
    return {QStringLiteral("Reference \"%1\": %2").arg(path, problem)};
}

// Where the Test lies in the file: the first Test at or after the file's start, else the
// one before it.
int64_t TestSample(const std::vector<SidecarTest> &tests) {
    // List order decides: entries at -300 and 1200 give 1200. An empty list counts as a Test at
    // sample 0.
    for (const SidecarTest &t : tests)
        if (t.testSample >= 0)
            return t.testSample;
    return tests.empty() ? 0 : tests.front().testSample;
}

} // namespace

Result<ReferenceCodes> ReadReference(const QString &path) {
    Result<RecordingReader> opened = RecordingReader::Open(path, SidecarNeed::Optional);
    if (!opened)
        return Refuse(path, opened.Why());
    RecordingReader &reader = opened.Value();
    const int64_t testSample = TestSample(reader.Info().tests);
    // The Test before the file's start: the file's sample 0 is the run's -testSample.
    const uint64_t skip = testSample > 0 ? uint64_t(testSample) : 0;
    ReferenceCodes ref;
    // At most one of skip and runOffset is above zero. A Test at 1200 drops the file's first 1200
    // samples; one at -300 drops none and lines the first code up with run sample 300.
    ref.runOffset = testSample < 0 ? uint64_t(-testSample) : 0;
    const Result<uint64_t> read = reader.ReadSamples([&](const RecordingBlock &block) {
        for (size_t i = 0; i < block.codes.size(); ++i) {
            if (block.first + i < skip)
                continue;
            // This return leaves the callback for one block only; later blocks stop here too, so a
            // longer file is cut at the limit, not refused.
            if (ref.codes[0].size() >= MaxReferenceSamples)
                return;
            ref.codes[0].push_back(int32_t(block.codes[i].ch1));
            ref.codes[1].push_back(int32_t(block.codes[i].ch2));
        }
    });
    if (!read)
        return Refuse(path, read.Why());
    const RecordingInfo &info = reader.Info();
    ref.channels = info.channels;
    if (ref.channels == 1)
        ref.codes[1].clear();
    ref.rateHz = info.rateHz;
    ref.format = info.format;
    if (!ref.rateHz)
        return Refuse(path, QStringLiteral("it gives no rate (no sidecar, no rate_hz line)"));
    return ref;
}

// A reference without a rate is refused as well, and shown as 0 Hz. A gap of exactly 0.5 Hz still
// passes.
Outcome CheckReferenceRate(const ReferenceCodes &reference, double rateHz) {
    // Sound files keep whole hertz.
    if (!reference.rateHz || std::abs(*reference.rateHz - rateHz) > 0.5)
        return Problem{QStringLiteral("the reference was recorded at %1 Hz, the run is at %2 Hz")
                           .arg(reference.rateHz ? *reference.rateHz : 0.0, 0, 'g', 10)
                           .arg(rateHz, 0, 'g', 10)};
    return Done{};
}

Outcome CheckReferenceFormat(const ReferenceCodes &reference, SampleFormat format) {
    // Codes of another format are other numbers: their differences mean nothing.
    if (reference.format && *reference.format != format)
        return Problem{QStringLiteral("the reference holds %1 samples, the run is read as %2")
                           .arg(SampleFormatKey(*reference.format), SampleFormatKey(format))};
    return Done{};
}

ReferenceCompare::ReferenceCompare(ReferenceCodes reference, SampleFormat format,
                                   double toleranceCodes, uint64_t from)
    : reference_(std::move(reference)), format_(format), tolerance_(toleranceCodes), from_(from) {}

void ReferenceCompare::Consume(uint64_t first, std::span<const uint32_t> words) {
    // Taking the smaller count keeps the emptied second vector of a one-channel reference from
    // being indexed.
    const int channels = std::min(reference_.channels, ChannelCount(format_));
    const uint64_t have = reference_.codes[0].size();
    for (size_t i = 0; i < words.size(); ++i) {
        const uint64_t at = first + i;
        if (at < reference_.runOffset || at < from_)
            continue;
        // With runOffset 300 and from_ 500, run sample 500 is the first compared, against
        // reference code 200. The test above also keeps this unsigned subtraction from wrapping.
        const uint64_t r = at - reference_.runOffset;
        if (r >= have)
            break;
        const ChannelCodes codes = Decode(format_, words[i]);
        for (int c = 0; c < channels; ++c) {
            const double diff =
                double(c == 0 ? codes.ch1 : codes.ch2) - double(reference_.codes[size_t(c)][r]);
            Sums &s = sums_[size_t(c)];
            ++s.n;
            s.within += std::abs(diff) <= tolerance_ ? 1 : 0;
            s.squares += diff * diff;
        }
    }
}

// Differences of 0, 3 and 4 at tolerance 3 give 2 of 3 within, 66.7 %, and an RMS of sqrt(25 / 3),
// about 2.89. Without overlap both figures stay unset, which avoids dividing by zero.
ChannelComparison ReferenceCompare::Channel(int channel) const {
    const Sums &s = sums_[size_t(channel)];
    ChannelComparison result;
    result.overlap = s.n;
    if (s.n > 0) {
        result.withinPct = 100.0 * double(s.within) / double(s.n);
        result.rmsDiff = std::sqrt(s.squares / double(s.n));
    }
    return result;
}

} // namespace tornavex
