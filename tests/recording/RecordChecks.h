// Samples for the recorder's tests and the checks of what a file holds: the words come
// from WordAt, so any sample's place in a file tells whether it is the right one.
#pragma once

#include "recording/RecordFiles.h"
#include "recording/Recorder.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <functional>

namespace record_checks {

using namespace tornavex;

// Words that reach every bit, both signs of each half.
inline uint32_t WordAt(uint64_t i) {
    return static_cast<uint32_t>(i * 2654435761u) ^ static_cast<uint32_t>(i >> 3);
}

inline RunInfo TestRun(SampleFormat format, std::optional<double> rate = 1000.0,
                       uint32_t start = 0x3E0FF) {
    RunInfo run;
    run.device = 0;
    run.boardText = QStringLiteral("[0] Fake Board - DeviceID: 51A0");
    run.deviceId = 0x51A0;
    run.rateHz = rate;
    run.startCommand = start;
    run.format = format;
    run.words.emplace();
    for (int row = 0; row < RegCount; ++row)
        (*run.words)[row] = DefaultWord(row) ^ start;
    return run;
}

// Feeds count samples from sample `from` on, in blocks of at most block.
inline void Feed(SampleStream &stream, uint64_t from, uint64_t count, uint64_t block = 65536) {
    std::vector<uint32_t> words;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(block, count - done);
        words.resize(n);
        for (uint64_t k = 0; k < n; ++k)
            words[k] = WordAt(from + done + k);
        stream.Feed(words);
        stream.EndTick(static_cast<uint32_t>(n));
        done += n;
    }
}

inline bool WaitFor(const std::function<bool()> &done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QThread::msleep(5);
    return done();
}

// The samples of a file, in order, checked against WordAt from 0; the first fault or "".
inline QString CheckCsvRows(const CsvFile &csv, SampleFormat format, std::optional<double> rate) {
    if (!csv.problem.isEmpty())
        return csv.problem;
    if (!csv.endsWithNewline)
        return QStringLiteral("no newline at the end");
    for (uint64_t i = 0; i < csv.rows.size(); ++i) {
        const CsvRow &row = csv.rows[i];
        const ChannelCodes codes = Decode(format, WordAt(i));
        const QString time =
            rate ? QString::number(static_cast<double>(i) / *rate, 'g', 17) : QString();
        const bool timeOk =
            rate ? row.time.toDouble() == static_cast<double>(i) / *rate : row.time.isEmpty();
        const QString ch2 = ChannelCount(format) == 2 ? QString::number(codes.ch2) : QString();
        if (row.index != i || row.word != WordAt(i) || !timeOk ||
            row.ch1 != QString::number(codes.ch1) || row.ch2 != ch2)
            return QStringLiteral("row %1: %2,%3,%4,%5,%6")
                .arg(i)
                .arg(row.index)
                .arg(row.time)
                .arg(row.word, 8, 16, QChar(u'0'))
                .arg(row.ch1, row.ch2);
    }
    return {};
}

inline QString CheckSoundFrames(const SoundFile &sound, SampleFormat format, uint64_t frames) {
    if (!sound.problem.isEmpty())
        return sound.problem;
    std::vector<int64_t> expected;
    for (uint64_t i = 0; i < frames; ++i)
        AppendSoundValues(expected, format, WordAt(i));
    if (sound.values.size() != expected.size())
        return QStringLiteral("%1 values, expected %2")
            .arg(sound.values.size())
            .arg(expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        if (sound.values[i] != expected[i])
            return QStringLiteral("value %1: %2, expected %3")
                .arg(i)
                .arg(sound.values[i])
                .arg(expected[i]);
    return {};
}

// Checks a recording that ended early: whole rows or frames from sample 0, as many as the
// recorder says it wrote.
inline void CheckPrefix(const QString &path, SampleFormat format, uint64_t written) {
    if (RecordFileTypeOf(path) == RecordFileType::Csv) {
        const CsvFile csv = ReadCsv(path);
        QCOMPARE(CheckCsvRows(csv, format, 1000.0), QString());
        QCOMPARE(csv.rows.size(), written);
    } else {
        QCOMPARE(CheckSoundFrames(ReadSound(path), format, written), QString());
    }
}

} // namespace record_checks
