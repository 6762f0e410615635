/*
 * Reads a recording and its JSON sidecar into the edges and codes of one channel. The sidecar
 * comes first: its events give the loop writes and the reference steps, its tests the words in
 * force at the start, and from these come the sample ranges to keep. The sample file is then read
 * once, through a callback that stores the codes within those ranges. Ranges count samples as the
 * file does, while the indices handed out are shifted when the Test began at a negative sample. A
 * problem on the way returns its text and no edges.
 */
#include "RecordingEdges.h"

#include "EdgePrediction.h"
#include "JsonFile.h"
#include "RecordingSidecar.h"
#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>

#include <unistd.h>

namespace tornavex {

namespace {

// A sidecar of ten thousand events is about 2 MiB.
constexpr qint64 MaxSidecarBytes = qint64(64) << 20;

// A missing member reads as an empty string, which fails the conversion just as a value over 32
// bits does, so both give no word.
std::optional<uint32_t> HexWord(const QJsonValue &v) {
    bool ok = false;
    const uint32_t word = v.toString().toUInt(&ok, 16);
    return v.isString() && ok ? std::optional<uint32_t>(word) : std::nullopt;
}

// Where each kept edge's codes go: sample ranges [from, to) of the file, in order.
struct Keep {
    uint64_t from = 0, to = 0;
    // An index into StepEdges::edges, not the edge number: an edge left out takes a number but no
    // place there.
    size_t edge = 0;
};

// Feeds every sample word of the recording, in order, to take(); the number read, or the
// problem.
using Take = std::function<void(uint64_t sample, uint32_t word)>;

QString ReadCsv(const QString &path, int fd, const QString &format, double rate, const Take &take,
                uint64_t &count) {
    QFile file;
    // AutoCloseHandle makes the QFile close fd on the returns below; only a failed open closes it
    // by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    }
    count = 0;
    QByteArray line;
    for (qint64 row = 1; !file.atEnd(); ++row) {
        line = file.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (row == 1 || line.isEmpty())
            continue;
        // The format and the rate are held against the sidecar, other # lines are ignored. The
        // space after the format keeps a longer name with the same beginning from matching.
        if (line.startsWith('#')) {
            if (line.startsWith("# sample_format: ") &&
                !line.mid(17).startsWith(format.toLatin1() + " "))
                return QStringLiteral("%1 holds %2 samples, its sidecar %3 says %4")
                    .arg(path, QString::fromLatin1(line.mid(17)), SidecarPathFor(path), format);
            if (line.startsWith("# rate_hz: ") && !line.mid(11).isEmpty() &&
                line.mid(11).toDouble() != rate)
                return QStringLiteral("%1 was recorded at %2 Hz, its sidecar %3 says %4 Hz")
                    .arg(path, QString::fromLatin1(line.mid(11)), SidecarPathFor(path))
                    .arg(rate);
            continue;
        }
        // value() gives an empty cell where the row is too short, so the conversion fails instead
        // of reading past the end.
        const QList<QByteArray> cells = line.split(',');
        bool okSample = false, okWord = false;
        const uint64_t sample = cells.value(0).toULongLong(&okSample);
        const uint32_t word = cells.value(2).toUInt(&okWord, 16);
        if (cells.size() < 4 || !okSample || !okWord)
            return QStringLiteral("%1, line %2, is not a sample row").arg(path).arg(row);
        // Sample numbers must run 0, 1, 2 without a gap, because the ranges to keep are found by
        // this number.
        if (sample != count)
            return QStringLiteral("%1, line %2, holds sample %3 where %4 was due")
                .arg(path)
                .arg(row)
                .arg(sample)
                .arg(count);
        take(count++, word);
    }
    return {};
}

QString ReadSound(const QString &path, int fd, const QString &format, double rate, const Take &take,
                  uint64_t &count) {
    SF_INFO info{};
    // SF_TRUE hands fd to libsndfile, so sf_close, called by the pointer, closes it too.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE),
                                                      sf_close);
    if (!file)
        return QStringLiteral("%1 cannot be read: %2")
            .arg(path, QString::fromUtf8(sf_strerror(nullptr)));
    if (format != QLatin1String("s16x2") || info.channels != 2)
        return QStringLiteral("%1: identification reads WAV and FLAC recordings of two signed "
                              "16-bit channels (s16x2); record CSV for other formats")
            .arg(path);
    // The sound file's rate is a whole number, so the sidecar's is rounded first: 48000.4 agrees
    // with 48000.
    if (info.samplerate != int(std::lround(rate)))
        return QStringLiteral("%1 was recorded at %2 Hz, its sidecar %3 says %4 Hz")
            .arg(path)
            .arg(info.samplerate)
            .arg(SidecarPathFor(path))
            .arg(rate);
    count = 0;
    std::vector<short> frames(2 * 65536);
    for (;;) {
        const sf_count_t n = sf_readf_short(file.get(), frames.data(), 65536);
        if (n <= 0)
            break;
        // The first channel goes into the upper half: -1 and 2 make 0xffff0002. Without the casts
        // to uint16_t, a negative second channel would spread its sign over the first.
        for (sf_count_t i = 0; i < n; ++i)
            take(count++, uint32_t(uint16_t(frames[size_t(2 * i)])) << 16 |
                              uint16_t(frames[size_t(2 * i + 1)]));
    }
    return {};
}

// A write that moves the reference: the power-on word is a subnormal float, and a step
// run's first write of 0 over it, or its restoring write, moves nothing.
bool IsStep(uint32_t from, uint32_t to) {
    // The threshold lies far above the subnormals, which end near 1.2e-38, so 1e-45 to 0 is no
    // step while 1 to 1.5 is. A NaN on either side compares false and is no step.
    return std::fabs(double(std::bit_cast<float>(to)) - double(std::bit_cast<float>(from))) > 1e-20;
}

} // namespace

RecordingEdges ReadRecordingEdges(const QString &path, int channel) {
    auto fail = [](const QString &why) { return RecordingEdges{std::nullopt, why}; };
    const QString sidecarPath = SidecarPathFor(path);
    const JsonLoad load = ReadJsonObjectFile(sidecarPath, MaxSidecarBytes);
    if (!load.object)
        return fail(QStringLiteral("%1: %2").arg(sidecarPath, load.problem));
    // Checked before it is read: a FIFO would block open() until a writer came.
    QString unreadable;
    const int fd = OpenRegularFile(path, unreadable);
    if (fd < 0)
        return fail(QStringLiteral("%1: %2").arg(path, unreadable));
    // Every early return below closes it.
    struct Owned {
        int fd;
        ~Owned() {
            if (fd >= 0)
                ::close(fd);
        }
    } owned{fd};
    const QJsonObject side = *load.object;
    if (side.value("format").toString() != QLatin1String(SidecarFormatName) ||
        side.value("version").toInt() != SidecarFormatVersion)
        return fail(QStringLiteral("%1 is not a recording's sidecar").arg(sidecarPath));
    const double rate = side.value("rate").toDouble();
    if (!(rate > 0) || !std::isfinite(rate))
        return fail(QStringLiteral("%1 gives no rate: the recording began before any Test")
                        .arg(sidecarPath));
    const QString format = side.value("sampleFormat").toString();
    const QString type = side.value("fileType").toString();
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (type != suffix)
        return fail(QStringLiteral("%1 says the recording is %2, but %3 is %4")
                        .arg(sidecarPath, type, path, suffix));

    // The reference rows' writes pick the channel; every write goes to the twin.
    const QJsonArray events = side.value("events").toArray();
    std::vector<LoopWrite> writes;
    struct Step {
        uint64_t first, last; // where the write took effect, both included
        uint32_t fromWord, toWord;
    };
    std::vector<Step> steps[2];
    for (const QJsonValue &v : events) {
        const QJsonObject e = v.toObject();
        const double sample = e.value("sample").toDouble(-1);
        const double sampleLast = e.value("sampleLast").toDouble(sample);
        const int row = e.value("row").toInt(-1);
        const auto oldWord = HexWord(e.value("oldWord")), newWord = HexWord(e.value("newWord"));
        // A missing sample reads as -1 and fails here, and the negated comparisons refuse NaN too.
        // 9e15 lies below 2^53, up to which a double holds whole samples exactly.
        if (!(sample >= 0) || !(sample <= 9e15) || row < 0 || row >= RegCount || !oldWord ||
            !newWord)
            return fail(QStringLiteral("%1: an event is not {sample, row, oldWord, newWord}")
                            .arg(sidecarPath));
        if (!(sampleLast >= sample) || !(sampleLast <= 9e15))
            return fail(QStringLiteral("%1: an event's sampleLast %2 lies before its sample %3")
                            .arg(sidecarPath)
                            .arg(sampleLast)
                            .arg(sample));
        writes.push_back({uint64_t(sample), row, *newWord});
        // A recording from before the brackets gives only the next sample to be read when
        // the write went out: the board may have taken it a sample either side.
        const bool bracketed = e.contains(QLatin1String("sampleLast"));
        // Without a bracket, sample 100 gives 99 to 101, and sample 0 gives 0 to 1, since there is
        // nothing before it.
        const uint64_t first = bracketed ? uint64_t(sample) : uint64_t(std::max(0.0, sample - 1));
        const uint64_t last = bracketed ? uint64_t(sampleLast) : uint64_t(sample) + 1;
        for (int c = 0; c < 2; ++c)
            if (row == ReferenceRow(c) && IsStep(*oldWord, *newWord))
                steps[c].push_back({first, last, *oldWord, *newWord});
    }
    // A negative channel asks for a choice: the second channel if it alone has steps, else the
    // first. A channel given by the caller must be 0 or 1, as it indexes steps.
    if (channel < 0)
        channel = steps[0].empty() && !steps[1].empty() ? 1 : 0;

    StepEdges edges;
    edges.rateHz = rate;
    edges.channel = channel;
    edges.source = path;
    const auto &mine = steps[channel];
    // The Test the first edge came after: the twin starts from it at rest.
    const QJsonArray tests = side.value("tests").toArray();
    std::optional<int64_t> testAt, nextTest;
    for (const QJsonValue &v : tests) {
        const QJsonObject t = v.toObject();
        const QJsonArray words = t.value("words").toArray();
        const auto at = int64_t(t.value("testSample").toDouble());
        // Tests after the first step only set nextTest, the earliest of them; of the others the
        // latest wins. With Tests at 0, 500 and 2000 and the first step at 900, testAt is 500 and
        // nextTest 2000.
        if (!mine.empty() && at > int64_t(mine.front().first)) {
            nextTest = nextTest ? std::min(*nextTest, at) : at;
            continue;
        }
        // A Test with the wrong number of words is passed over, whereas a word that cannot be read
        // fails the whole recording.
        if (words.size() != RegCount || (testAt && at < *testAt))
            continue;
        for (int r = 0; r < RegCount; ++r) {
            const auto w = HexWord(words[r]);
            if (!w)
                return fail(QStringLiteral("%1: a Test's words are not 56 hexadecimal words")
                                .arg(sidecarPath));
            edges.startWords[size_t(r)] = *w;
        }
        testAt = at;
    }
    if (!mine.empty() && !testAt)
        return fail(QStringLiteral("%1 lists no Test with its words before the first step")
                        .arg(sidecarPath));
    // Indices shift so that the Test's first sample is the model's start.
    const uint64_t shift = testAt && *testAt < 0 ? uint64_t(-*testAt) : 0;
    // A Test at -3 gives a shift of 3 and a start of 0, so a step at file sample 100 gets index
    // 103. A Test at 500 gives no shift and a start of 500.
    edges.start = testAt ? uint64_t(*testAt) + shift : 0;
    for (LoopWrite &w : writes)
        w.sample += shift;
    // Writes are applied over startWords, so one from before the Test would override the Test's
    // own words.
    std::erase_if(writes, [&](const LoopWrite &w) { return w.sample < edges.start; });
    edges.writes = writes;

    std::vector<Keep> keep;
    uint64_t total = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        const uint64_t at = mine[i].first;
        MeasuredEdge e;
        // Numbers count the channel's steps from 1, those left out included, so leaving one out
        // does not renumber the rest.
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
        // A stretch ends where the next step may first have taken effect; the last one has only
        // the cap. Two steps with the same first sample leave the earlier an edge without codes.
        const uint64_t end = i + 1 < mine.size() ? mine[i + 1].first : UINT64_MAX;
        const uint64_t n = std::min<uint64_t>(end - at, MaxIdentifyEdgeCodes);
        // An edge that does not fit is left out whole, and a shorter one after it may still be
        // kept.
        if (total + n > MaxIdentifyCodes) {
            edges.leftOut.push_back(
                {e.edge, QStringLiteral("beyond the codes kept for identification")});
            continue;
        }
        total += std::min<uint64_t>(n, MaxIdentifyEdgeCodes);
        // This has to come before the push_back below: the size is then the index the edge is
        // about to get.
        keep.push_back({at, at + n, edges.edges.size()});
        edges.edges.push_back(std::move(e));
    }

    // One pass over the file: only the kept stretches' codes are stored.
    const int shiftBits = channel == 0 ? 16 : 0;
    // k only moves forwards, which relies on samples arriving in rising order and on the events
    // being listed in sample order, so that the ranges follow one another.
    size_t k = 0;
    auto take = [&](uint64_t sample, uint32_t word) {
        while (k < keep.size() && sample >= keep[k].to)
            ++k;
        if (k < keep.size() && sample >= keep[k].from)
            edges.edges[keep[k].edge].codes.push_back(int16_t(uint16_t(word >> shiftBits)));
    };
    uint64_t count = 0;
    // Were fd left in owned, it would be closed a second time, by when its number may belong to
    // another file.
    owned.fd = -1; // the readers own it now
    const QString problem = type == QLatin1String("csv")
                                ? ReadCsv(path, fd, format, rate, take, count)
                                : ReadSound(path, fd, format, rate, take, count);
    if (!problem.isEmpty())
        return fail(problem);
    const auto written = side.value("samplesWritten").toDouble(-1);
    // A missing count reads as -1 and cannot match. The whole file is counted, not just the kept
    // ranges, so a recording cut short after the last edge is refused too.
    if (written != double(count))
        return fail(QStringLiteral("%1 holds %2 samples, its sidecar says %3")
                        .arg(path)
                        .arg(count)
                        .arg(written));
    return {edges, {}};
}

} // namespace tornavex
