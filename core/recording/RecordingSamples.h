// A recording read back: what its sidecar says (rate, sample format, the words in force and
// from which sample on), then its sample words in order, block by block, for analyses that
// run over a whole file without keeping it (the spectrum). QtCore only.
#pragma once

#include "base/Result.h"
#include "params/ParamWords.h"
#include "recording/SampleFileWriter.h"
#include "stream/SampleFormat.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace tornavex {

struct RecordingHeader {
    QString path;
    RecordFileType type = RecordFileType::Csv;
    double rateHz = 0;
    SampleFormat format = SampleFormat::Signed16x2;
    uint32_t startCommand = 0;
    // The words of the last Test with every live write after it applied, and the first
    // sample they all were in force for (the file's column; a Test or write before the file
    // began counts from before its start).
    ParamWords words{};
    int64_t changedAt = 0;
    QString change; // "the Test at sample 0", "the live write at sample 5120 (Kp1 ...)"
    uint64_t samplesWritten = 0;
};

// Samples a noise analysis leaves out of a recording after its words last changed: the loop
// settles from a change within about a thousand steps.
inline constexpr int64_t RecordingSettleSamples = 2000;
// The first sample of the settled part, and the words saying so ("run.csv from sample 7120
// (2000 samples after the live write at sample 5120 ...)").
uint64_t SettledFrom(const RecordingHeader &header);
QString SettledText(const RecordingHeader &header);

// The sidecar of the recording at path, checked (one sentence naming the file when it is
// refused): a recording made before any Test (no rate, no words) is refused.
Result<RecordingHeader> ReadRecordingHeader(const QString &path);

// Every sample word of the file in order, in blocks: take(first, words). The problem (naming
// the file) when it can't be read, disagrees with its sidecar or holds another count.
using TakeWords = std::function<void(uint64_t first, std::span<const uint32_t> words)>;
Outcome ReadRecordingWords(const RecordingHeader &header, const TakeWords &take);

} // namespace tornavex
