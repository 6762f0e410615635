/*
 * Boils a recording's sidecar down to one set of words and the sample from which they all held, so
 * an analysis can skip what came before. ReadRecordingHeader works this out from the Tests and
 * live writes; SettledFrom and SettledText turn its result into a start sample and a description.
 * ReadRecordingWords opens the file anew from the header's path and streams it.
 */
#include "recording/RecordingSamples.h"

#include "recording/RecordingReader.h"

#include <algorithm>
#include <vector>

namespace tornavex {

Result<RecordingHeader> ReadRecordingHeader(const QString &path) {
    Result<RecordingReader> opened = RecordingReader::Open(path, SidecarNeed::Required);
    if (!opened)
        return Problem{opened.Why()};
    const RecordingInfo &info = opened->Info();
    RecordingHeader h;
    h.path = path;
    h.type = info.type;
    if (!info.rateHz)
        return Problem{QStringLiteral("%1 gives no rate: the recording began before any Test")
                           .arg(info.sidecarPath)};
    h.rateHz = *info.rateHz;
    if (!info.format)
        return Problem{
            QStringLiteral("%1 names no sample format it knows: \"\"").arg(info.sidecarPath)};
    h.format = *info.format;
    h.startCommand = info.run.startCommand.value_or(0);
    h.samplesWritten = info.samplesWritten.value_or(0);

    // The last Test that sent its words, then every live write after it in order.
    bool tested = false;
    for (const SidecarTest &t : info.tests) {
        // Of two Tests at the same sample the later entry wins.
        if (!t.words || (tested && t.testSample < h.changedAt))
            continue;
        h.words = *t.words;
        h.changedAt = t.testSample;
        h.change = QStringLiteral("the Test at sample %1").arg(h.changedAt);
        tested = true;
    }
    if (!tested)
        return Problem{QStringLiteral("%1 lists no Test with its words").arg(info.sidecarPath)};
    // A Test with its words replaces them all, so earlier writes no longer count: after a Test at
    // 1000, a write at 900 is dropped and one at 1000 kept.
    std::vector<SidecarWrite> writes;
    for (const SidecarWrite &w : info.writes)
        if (int64_t(w.sample) >= h.changedAt)
            writes.push_back(w);
    // Stable, so of two writes to one row at the same sample the one listed later wins.
    std::stable_sort(
        writes.begin(), writes.end(),
        [](const SidecarWrite &a, const SidecarWrite &b) { return a.sample < b.sample; });
    for (const SidecarWrite &w : writes) {
        h.words[size_t(w.row)] = w.newWord;
        // The write may have reached the board as late as its bracket's last sample.
        h.changedAt = std::max(h.changedAt, int64_t(w.last));
        h.change = QStringLiteral("the live write at sample %1").arg(w.last) +
                   (w.text.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(w.text));
    }
    return h;
}

Outcome ReadRecordingWords(const RecordingHeader &h, const TakeWords &take) {
    Result<RecordingReader> opened = RecordingReader::Open(h.path, SidecarNeed::Required);
    if (!opened)
        return Problem{opened.Why()};
    const Result<uint64_t> read = opened.Value().ReadSamples(
        [&take](const RecordingBlock &block) { take(block.first, block.words); });
    if (!read)
        return Problem{read.Why()};
    return Done{};
}

// A changedAt of 5120 gives 7120; -5000 gives 0, since the sum of -3000 would wrap to a huge
// unsigned sample.
uint64_t SettledFrom(const RecordingHeader &header) {
    return uint64_t(std::max<int64_t>(0, header.changedAt + RecordingSettleSamples));
}

QString SettledText(const RecordingHeader &header) {
    return QStringLiteral("%1 from sample %2 (%3 samples after %4)")
        .arg(header.path)
        .arg(SettledFrom(header))
        .arg(RecordingSettleSamples)
        .arg(header.change);
}

} // namespace tornavex
