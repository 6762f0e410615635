#include "ReferenceCompare.h"

#include "JsonFile.h"
#include "RecordingSidecar.h"
#include "RegularFile.h"
#include "SampleFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sndfile.h>

#include <cmath>
#include <memory>

#include <unistd.h>

namespace tornavex {

namespace {

// A sidecar of ten thousand events is about 2 MiB.
constexpr qint64 MaxSidecarBytes = qint64(64) << 20;

ReferenceLoad Refuse(const QString &path, const QString &problem) {
    return {std::nullopt, QStringLiteral("Reference \"%1\": %2").arg(path, problem)};
}

// Where the Test lies in the file, its rate and sample format, from the sidecar; nothing
// when there is none.
struct SidecarFacts {
    std::optional<double> rateHz;
    std::optional<SampleFormat> format;
    int64_t testSample = 0;
};

std::optional<SidecarFacts> ReadSidecar(const QString &sidecarPath, QString &problem) {
    const QFileInfo info(sidecarPath);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    const JsonLoad load = ReadJsonObjectFile(sidecarPath, MaxSidecarBytes);
    if (!load.object) {
        problem = QStringLiteral("its sidecar %1 can't be read: %2").arg(sidecarPath, load.problem);
        return std::nullopt;
    }
    const QJsonObject &json = *load.object;
    if (json.value(QLatin1String("format")).toString() != QLatin1String(SidecarFormatName)) {
        problem = QStringLiteral("its sidecar %1 is not a recording's").arg(sidecarPath);
        return std::nullopt;
    }
    SidecarFacts facts;
    if (json.value(QLatin1String("rate")).isDouble())
        facts.rateHz = json.value(QLatin1String("rate")).toDouble();
    if (json.contains(QLatin1String("sampleFormat"))) {
        facts.format = SampleFormatFromText(json.value(QLatin1String("sampleFormat")).toString());
        if (!facts.format) {
            problem =
                QStringLiteral("its sidecar %1 names no known \"sampleFormat\"").arg(sidecarPath);
            return std::nullopt;
        }
    }
    const QJsonArray tests = json.value(QLatin1String("tests")).toArray();
    bool found = false;
    for (const QJsonValue &test : tests) {
        const double at = test.toObject().value(QLatin1String("testSample")).toDouble(-1);
        if (at >= 0) {
            facts.testSample = int64_t(at);
            found = true;
            break;
        }
    }
    if (!found && !tests.isEmpty())
        facts.testSample =
            int64_t(tests.first().toObject().value(QLatin1String("testSample")).toDouble());
    return facts;
}

// What the file itself says of its rate and format, beside what the sidecar says.
struct FileFacts {
    std::optional<double> rateHz;
    std::optional<SampleFormat> format;
};

QString ReadCsv(int fd, ReferenceCodes &ref, uint64_t skip, FileFacts &facts) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    uint64_t row = 0;
    bool header = true;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        if (header) {
            header = false;
            if (!line.startsWith("sample,"))
                return QStringLiteral("it is not a recording's CSV (no \"sample,\" header)");
            continue;
        }
        if (line.startsWith('#')) {
            if (line.startsWith("# rate_hz:") && !facts.rateHz) {
                bool ok = false;
                const double rate = line.mid(10).trimmed().toDouble(&ok);
                if (ok)
                    facts.rateHz = rate;
            }
            if (line.startsWith("# sample_format:") && !facts.format) {
                const QByteArray key = line.mid(16).trimmed().split(' ').value(0);
                facts.format = SampleFormatFromText(QString::fromLatin1(key));
                if (!facts.format)
                    return QStringLiteral("its \"# sample_format\" line names no known format");
            }
            continue;
        }
        const QList<QByteArray> cells = line.split(',');
        if (cells.size() < 5)
            return QStringLiteral("line of sample %1 has fewer than 5 columns").arg(row);
        if (row++ < skip)
            continue;
        if (uint64_t(ref.codes[0].size()) >= MaxReferenceSamples)
            break;
        ref.channels = cells[4].isEmpty() ? 1 : 2;
        for (int c = 0; c < ref.channels; ++c) {
            bool ok = false;
            const qlonglong code = cells[3 + c].toLongLong(&ok);
            if (!ok)
                return QStringLiteral("sample %1: ch%2 \"%3\" is not a whole number")
                    .arg(row - 1)
                    .arg(c + 1)
                    .arg(QString::fromUtf8(cells[3 + c]));
            ref.codes[size_t(c)].push_back(int32_t(code));
        }
    }
    return {};
}

QString ReadSound(int fd, ReferenceCodes &ref, uint64_t skip, FileFacts &facts) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE),
                                                      &sf_close);
    if (!file)
        return QString::fromLocal8Bit(sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 2)
        return QStringLiteral("it has %1 channels, not 1 or 2").arg(info.channels);
    ref.channels = info.channels;
    facts.rateHz = double(info.samplerate);
    const bool shorts = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    // As the recorder writes them: signed halves as 16-bit PCM, the others as 32-bit.
    facts.format = info.channels == 1 ? SampleFormat::Unsigned32
                   : shorts           ? SampleFormat::Signed16x2
                                      : SampleFormat::Unsigned16x2;
    if (skip > 0 && sf_seek(file.get(), sf_count_t(skip), SEEK_SET) < 0)
        return {}; // the Test lies past the end: nothing to compare
    std::vector<int32_t> ints(size_t(4096) * size_t(info.channels));
    std::vector<short> halves(ints.size());
    for (;;) {
        const sf_count_t got = shorts ? sf_readf_short(file.get(), halves.data(), 4096)
                                      : sf_readf_int(file.get(), ints.data(), 4096);
        if (got <= 0)
            break;
        for (sf_count_t i = 0; i < got && ref.codes[0].size() < MaxReferenceSamples; ++i)
            for (int c = 0; c < info.channels; ++c) {
                const size_t at = size_t(i) * size_t(info.channels) + size_t(c);
                ref.codes[size_t(c)].push_back(shorts ? int32_t(halves[at]) : ints[at]);
            }
    }
    return {};
}

} // namespace

ReferenceLoad ReadReference(const QString &path) {
    const auto type = RecordFileTypeOf(path);
    if (!type)
        return Refuse(path, QStringLiteral("it does not end in .csv, .wav or .flac"));
    QString problem;
    const int fd = OpenRegularFile(path, problem);
    if (fd < 0)
        return Refuse(path, problem);
    const QString sidecarPath = SidecarPathFor(path);
    const auto sidecar = ReadSidecar(sidecarPath, problem);
    if (!problem.isEmpty()) {
        ::close(fd);
        return Refuse(path, problem);
    }
    ReferenceCodes ref;
    int64_t testSample = 0;
    if (sidecar)
        testSample = sidecar->testSample;
    // The Test before the file's start: the file's sample 0 is the run's -testSample.
    const uint64_t skip = testSample > 0 ? uint64_t(testSample) : 0;
    ref.runOffset = testSample < 0 ? uint64_t(-testSample) : 0;
    FileFacts facts;
    const bool csv = *type == RecordFileType::Csv;
    problem = csv ? ReadCsv(fd, ref, skip, facts) : ReadSound(fd, ref, skip, facts);
    if (!problem.isEmpty())
        return Refuse(path, problem);
    // Two accounts of one recording that differ: which is right can't be told.
    const QString fileSays = csv ? QStringLiteral("its \"# %1\" line") : QStringLiteral("the file");
    if (sidecar && sidecar->rateHz && facts.rateHz &&
        (csv ? *sidecar->rateHz != *facts.rateHz
             : std::abs(*sidecar->rateHz - *facts.rateHz) > 0.5))
        return Refuse(path, QStringLiteral("its sidecar %1 says %2 Hz, %3 %4 Hz")
                                .arg(sidecarPath)
                                .arg(*sidecar->rateHz, 0, 'g', 17)
                                .arg(fileSays.arg(QStringLiteral("rate_hz")))
                                .arg(*facts.rateHz, 0, 'g', 17));
    if (sidecar && sidecar->format && facts.format && *sidecar->format != *facts.format)
        return Refuse(path, QStringLiteral("its sidecar %1 says %2 samples, %3 %4")
                                .arg(sidecarPath, SampleFormatKey(*sidecar->format),
                                     fileSays.arg(QStringLiteral("sample_format")),
                                     SampleFormatKey(*facts.format)));
    ref.rateHz = sidecar && sidecar->rateHz ? sidecar->rateHz : facts.rateHz;
    ref.format = sidecar && sidecar->format ? sidecar->format : facts.format;
    if (!ref.rateHz)
        return Refuse(path, QStringLiteral("it gives no rate (no sidecar, no rate_hz line)"));
    return {std::move(ref), {}};
}

QString ReferenceRateProblem(const ReferenceCodes &reference, double rateHz) {
    // Sound files keep whole hertz.
    if (!reference.rateHz || std::abs(*reference.rateHz - rateHz) > 0.5)
        return QStringLiteral("the reference was recorded at %1 Hz, the run is at %2 Hz")
            .arg(reference.rateHz ? *reference.rateHz : 0.0, 0, 'g', 10)
            .arg(rateHz, 0, 'g', 10);
    return {};
}

QString ReferenceFormatProblem(const ReferenceCodes &reference, SampleFormat format) {
    // Codes of another format are other numbers: their differences mean nothing.
    if (reference.format && *reference.format != format)
        return QStringLiteral("the reference holds %1 samples, the run is read as %2")
            .arg(SampleFormatKey(*reference.format), SampleFormatKey(format));
    return {};
}

ReferenceCompare::ReferenceCompare(ReferenceCodes reference, SampleFormat format,
                                   double toleranceCodes, uint64_t from)
    : reference_(std::move(reference)), format_(format), tolerance_(toleranceCodes), from_(from) {}

void ReferenceCompare::Consume(uint64_t first, std::span<const uint32_t> words) {
    const int channels = std::min(reference_.channels, ChannelCount(format_));
    const uint64_t have = reference_.codes[0].size();
    for (size_t i = 0; i < words.size(); ++i) {
        const uint64_t at = first + i;
        if (at < reference_.runOffset || at < from_)
            continue;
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
