// A recording read back (.csv, .wav or .flac, and the sidecar beside it), checked whole
// before anything is made of it: the sidecar as strictly as every JSON file the programs
// read, the file against its sidecar (type, rate, sample format, count) and the CSV row by
// row. Opened first for what both files say, then read once for the samples in order.
#pragma once

#include "analysis/FilterResponse.h"
#include "base/Result.h"
#include "recording/SampleFileWriter.h"
#include "stream/SampleFormat.h"
#include "stream/SampleStream.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tornavex {

// A Test the sidecar lists: where its first sample lies in the file's column (negative for
// the Test before the recording began) and the words it sent, when it sent all 56.
struct SidecarTest {
    int64_t testSample = 0;
    std::optional<ParamWords> words;
};

// A live write the sidecar lists. first..last is where the board may have taken it; a
// sidecar from before the brackets gives only `sample`, and the write may have landed a
// sample either side of it.
struct SidecarWrite {
    uint64_t sample = 0;
    uint64_t first = 0, last = 0;
    int row = 0;
    uint32_t oldWord = 0, newWord = 0;
    QString text;
};

struct RecordingInfo {
    QString path;
    RecordFileType type = RecordFileType::Csv;
    QString sidecarPath; // empty when read without one
    // The sidecar's, else the file's own (a CSV's header lines, a sound file's rate).
    std::optional<double> rateHz;
    std::optional<SampleFormat> format; // unknown only for a CSV without either
    int channels = 2;
    // The sidecar's account of the run: board, device and start command.
    RunInfo run;
    std::optional<uint64_t> samplesWritten;
    std::vector<SidecarTest> tests;
    std::vector<SidecarWrite> writes;
};

// One block of samples in file order: words[i] is the file's sample first + i, codes[i]
// its channels as the file gives them (ch2 0 for one channel).
struct RecordingBlock {
    uint64_t first = 0;
    std::span<const uint32_t> words;
    std::span<const ChannelCodes> codes;
};
using TakeRecordingBlock = std::function<void(const RecordingBlock &)>;

enum class SidecarNeed { Required, Optional };

class RecordingReader {
public:
    // Problems are one sentence naming the file they concern.
    static Result<RecordingReader> Open(const QString &path, SidecarNeed need);

    RecordingReader(RecordingReader &&) noexcept;
    RecordingReader &operator=(RecordingReader &&) noexcept;
    ~RecordingReader();

    const RecordingInfo &Info() const { return info_; }
    // Every sample, once; a CSV without a format learns its channels here. The count read,
    // or why the file can't be read, disagrees with itself or holds another count than its
    // sidecar says.
    Result<uint64_t> ReadSamples(const TakeRecordingBlock &take);

private:
    struct Source;
    RecordingReader();
    RecordingInfo info_;
    std::unique_ptr<Source> source_;
};

} // namespace tornavex
