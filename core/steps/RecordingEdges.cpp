#include "steps/RecordingEdges.h"

#include "recording/RecordingReader.h"
#include "steps/EdgePrediction.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tornavex {

namespace {

// Where each kept edge's codes go: sample ranges [from, to) of the file, in order.
struct Keep {
    uint64_t from = 0, to = 0;
    size_t edge = 0;
};

// A write that moves the reference: the power-on word is a subnormal float, and a step
// run's first write of 0 over it, or its restoring write, moves nothing.
bool IsStep(uint32_t from, uint32_t to) {
    return std::fabs(double(std::bit_cast<float>(to)) - double(std::bit_cast<float>(from))) > 1e-20;
}

} // namespace

Result<StepEdges> ReadRecordingEdges(const QString &path, int channel) {
    Result<RecordingReader> opened = RecordingReader::Open(path, SidecarNeed::Required);
    if (!opened)
        return Problem{opened.Why()};
    RecordingReader &reader = opened.Value();
    const RecordingInfo &info = reader.Info();
    const QString &sidecarPath = info.sidecarPath;
    if (!info.rateHz)
        return Problem{QStringLiteral("%1 gives no rate: the recording began before any Test")
                           .arg(sidecarPath)};
    const double rate = *info.rateHz;
    if (info.type != RecordFileType::Csv && info.format != SampleFormat::Signed16x2)
        return Problem{QStringLiteral("%1: identification reads WAV and FLAC recordings of two "
                                      "signed 16-bit channels (s16x2); record CSV for other "
                                      "formats")
                           .arg(path)};

    // The reference rows' writes pick the channel; every write goes to the twin.
    std::vector<LoopWrite> writes;
    struct Step {
        uint64_t first, last; // where the write took effect, both included
        uint32_t fromWord, toWord;
    };
    std::vector<Step> steps[2];
    for (const SidecarWrite &w : info.writes) {
        writes.push_back({w.sample, w.row, w.newWord});
        for (int c = 0; c < 2; ++c)
            if (w.row == ReferenceRow(c) && IsStep(w.oldWord, w.newWord))
                steps[c].push_back({w.first, w.last, w.oldWord, w.newWord});
    }
    if (channel < 0)
        channel = steps[0].empty() && !steps[1].empty() ? 1 : 0;

    StepEdges edges;
    edges.rateHz = rate;
    edges.channel = channel;
    edges.source = path;
    const auto &mine = steps[channel];
    // The Test the first edge came after: the twin starts from it at rest.
    std::optional<int64_t> testAt, nextTest;
    for (const SidecarTest &t : info.tests) {
        const int64_t at = t.testSample;
        if (!mine.empty() && at > int64_t(mine.front().first)) {
            nextTest = nextTest ? std::min(*nextTest, at) : at;
            continue;
        }
        if (!t.words || (testAt && at < *testAt))
            continue;
        edges.startWords = *t.words;
        testAt = at;
    }
    if (!mine.empty() && !testAt)
        return Problem{QStringLiteral("%1 lists no Test with its words before the first step")
                           .arg(sidecarPath)};
    // Indices shift so that the Test's first sample is the model's start.
    const uint64_t shift = testAt && *testAt < 0 ? uint64_t(-*testAt) : 0;
    edges.start = testAt ? uint64_t(*testAt) + shift : 0;
    for (LoopWrite &w : writes)
        w.sample += shift;
    std::erase_if(writes, [&](const LoopWrite &w) { return w.sample < edges.start; });
    edges.writes = writes;

    std::vector<Keep> keep;
    uint64_t total = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        const uint64_t at = mine[i].first;
        MeasuredEdge e;
        e.edge = int(i) + 1;
        e.index = at + shift;
        e.indexLast = mine[i].last + shift;
        e.fromWord = mine[i].fromWord;
        e.toWord = mine[i].toWord;
        e.rising = std::bit_cast<float>(e.toWord) > std::bit_cast<float>(e.fromWord);
        if (nextTest && int64_t(at) >= *nextTest) {
            edges.leftOut.push_back({e.edge, QStringLiteral("after another Test")});
            continue;
        }
        const uint64_t end = i + 1 < mine.size() ? mine[i + 1].first : UINT64_MAX;
        const uint64_t n = std::min<uint64_t>(end - at, MaxIdentifyEdgeCodes);
        if (total + n > MaxIdentifyCodes) {
            edges.leftOut.push_back(
                {e.edge, QStringLiteral("beyond the codes kept for identification")});
            continue;
        }
        total += std::min<uint64_t>(n, MaxIdentifyEdgeCodes);
        keep.push_back({at, at + n, edges.edges.size()});
        edges.edges.push_back(std::move(e));
    }

    // One pass over the file: only the kept stretches' codes are stored.
    const int shiftBits = channel == 0 ? 16 : 0;
    size_t k = 0;
    auto take = [&](uint64_t sample, uint32_t word) {
        while (k < keep.size() && sample >= keep[k].to)
            ++k;
        if (k < keep.size() && sample >= keep[k].from)
            edges.edges[keep[k].edge].codes.push_back(int16_t(uint16_t(word >> shiftBits)));
    };
    const Result<uint64_t> read = reader.ReadSamples([&](const RecordingBlock &block) {
        for (size_t i = 0; i < block.words.size(); ++i)
            take(block.first + i, block.words[i]);
    });
    if (!read)
        return Problem{read.Why()};
    return edges;
}

} // namespace tornavex
