#include "ReferenceCompare.h"

#include "RecordingSidecar.h"
#include "SampleFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sndfile.h>

#include <cmath>
#include <memory>

namespace tornavex {

namespace {

ReferenceLoad Refuse(const QString &path, const QString &problem) {
    return {std::nullopt, QStringLiteral("Reference \"%1\": %2").arg(path, problem)};
}

// Where the Test lies in the file and its rate, from the sidecar; false when there is none.
struct SidecarFacts {
    std::optional<double> rateHz;
    int64_t testSample = 0;
};

std::optional<SidecarFacts> ReadSidecar(const QString &path, QString &problem) {
    QFile file(SidecarPathFor(path));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly) || file.size() > (qint64(1) << 26)) {
        problem = QStringLiteral("its sidecar can't be read");
        return std::nullopt;
    }
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    if (json.value(QLatin1String("format")).toString() != QLatin1String(SidecarFormatName)) {
        problem = QStringLiteral("its sidecar is not a recording's");
        return std::nullopt;
    }
    SidecarFacts facts;
    if (json.value(QLatin1String("rate")).isDouble())
        facts.rateHz = json.value(QLatin1String("rate")).toDouble();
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

QString ReadCsv(const QString &path, ReferenceCodes &ref, uint64_t skip) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return file.errorString();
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
            if (line.startsWith("# rate_hz:") && !ref.rateHz) {
                bool ok = false;
                const double rate = line.mid(10).trimmed().toDouble(&ok);
                if (ok)
                    ref.rateHz = rate;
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

QString ReadSound(const QString &path, ReferenceCodes &ref, uint64_t skip) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(
        sf_open(QFile::encodeName(path).constData(), SFM_READ, &info), &sf_close);
    if (!file)
        return QString::fromLocal8Bit(sf_strerror(nullptr));
    if (info.channels < 1 || info.channels > 2)
        return QStringLiteral("it has %1 channels, not 1 or 2").arg(info.channels);
    ref.channels = info.channels;
    if (!ref.rateHz)
        ref.rateHz = double(info.samplerate);
    const bool shorts = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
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
    const QFileInfo info(path);
    if (!info.exists())
        return Refuse(path, QStringLiteral("no such file"));
    if (!info.isFile())
        return Refuse(path, QStringLiteral("it is not a regular file"));
    const auto type = RecordFileTypeOf(path);
    if (!type)
        return Refuse(path, QStringLiteral("it does not end in .csv, .wav or .flac"));
    QString problem;
    const auto sidecar = ReadSidecar(path, problem);
    if (!problem.isEmpty())
        return Refuse(path, problem);
    ReferenceCodes ref;
    int64_t testSample = 0;
    if (sidecar) {
        ref.rateHz = sidecar->rateHz;
        testSample = sidecar->testSample;
    }
    // The Test before the file's start: the file's sample 0 is the run's -testSample.
    const uint64_t skip = testSample > 0 ? uint64_t(testSample) : 0;
    ref.runOffset = testSample < 0 ? uint64_t(-testSample) : 0;
    problem = *type == RecordFileType::Csv ? ReadCsv(path, ref, skip) : ReadSound(path, ref, skip);
    if (!problem.isEmpty())
        return Refuse(path, problem);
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
