// Reading recordings back, for the recorder's tests: CSV by hand, sound files through
// libsndfile, sidecars as JSON.
#pragma once

#include "stream/SampleFormat.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <vector>

// Time and channels stay text, so a check can tell an empty field from 0 and compare the digits
// exactly as written.
struct CsvRow {
    uint64_t index = 0;
    QString time;
    uint32_t word = 0;
    QString ch1;
    QString ch2;
};

struct CsvFile {
    QString header;
    QStringList comments;
    std::vector<CsvRow> rows;
    QString problem; // the first line that is not a whole row
    bool endsWithNewline = false;
};

// Reading stops at the first line that is not a whole row. The rows before it stay in the result,
// so callers have to look at problem first.
inline CsvFile ReadCsv(const QString &path) {
    CsvFile csv;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        csv.problem = file.errorString();
        return csv;
    }
    const QByteArray bytes = file.readAll();
    csv.endsWithNewline = bytes.endsWith('\n');
    // Bytes that end with a newline give one empty piece at the end, which the loop drops. An
    // empty line anywhere else counts as a problem.
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        // The first line is taken as the header whatever it says; comparing it is left to the
        // caller.
        if (i == 0) {
            csv.header = line;
            continue;
        }
        // Comment lines may stand between rows too, as a Test during the recording adds one there.
        if (line.startsWith(u'#')) {
            csv.comments.append(line);
            continue;
        }
        const QStringList fields = line.split(u',');
        // Both stay false unless there are five fields, so a line with the wrong number of them is
        // caught by the check below.
        bool indexOk = false, wordOk = false;
        CsvRow row;
        if (fields.size() == 5) {
            row.index = fields[0].toULongLong(&indexOk);
            row.word = fields[2].toUInt(&wordOk, 16);
            row.time = fields[1];
            row.ch1 = fields[3];
            row.ch2 = fields[4];
        }
        // The word must have all 8 digits: 3E0FF alone is valid hexadecimal, but a row needs
        // 0003E0FF.
        if (!indexOk || !wordOk || fields[2].size() != 8) {
            csv.problem = QStringLiteral("line %1: \"%2\"").arg(i + 1).arg(line.left(80));
            return csv;
        }
        csv.rows.push_back(row);
    }
    return csv;
}

struct SoundFile {
    int rate = 0;
    int channels = 0;
    int format = 0;
    // Frames as channel codes, interleaved.
    std::vector<int64_t> values;
    QString problem;
};

inline SoundFile ReadSound(const QString &path) {
    SoundFile sound;
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file == nullptr) {
        // There is no handle after a failed open; with null, libsndfile gives the reason of the
        // last failure to open.
        sound.problem = QString::fromLocal8Bit(sf_strerror(nullptr));
        return sound;
    }
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.format = info.format;
    std::vector<int32_t> ints(static_cast<size_t>(info.frames * info.channels));
    // The count is in frames, not single values. A short read is noted in problem, and the values
    // not read stay 0.
    const sf_count_t read = sf_readf_int(file, ints.data(), info.frames);
    if (read != info.frames)
        sound.problem = QStringLiteral("read %1 of %2 frames").arg(read).arg(info.frames);
    // libsndfile hands 16-bit samples over scaled into the top half of an int.
    const bool sixteen = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    // A 16-bit sample of -2 arrives as -131072, and the shift by 16 makes it -2 again.
    for (int32_t v : ints)
        sound.values.push_back(sixteen ? (v >> 16) : v);
    sf_close(file);
    return sound;
}

// The values a sound file holds for a word: 16-bit halves, 32-bit halves, or the word's
// bit pattern as a signed 32-bit integer.
inline void AppendSoundValues(std::vector<int64_t> &out, tornavex::SampleFormat format,
                              uint32_t word) {
    // With Unsigned32 the single channel is stored by its bits: 80000000 becomes -2147483648. The
    // other formats store both channel codes as they are.
    const tornavex::ChannelCodes codes = tornavex::Decode(format, word);
    if (format == tornavex::SampleFormat::Unsigned32) {
        out.push_back(static_cast<int32_t>(word));
        return;
    }
    out.push_back(codes.ch1);
    out.push_back(codes.ch2);
}

inline QJsonObject ReadJson(const QString &path) {
    // A file that can't be opened and one that is not a JSON object both give an empty object, so
    // the checks on single keys fail afterwards.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
