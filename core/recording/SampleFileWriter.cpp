/*
 * Decides which kind of file a recording becomes and whether the run can be stored in it.
 * RecordFileTypeOf picks the type from the path, CheckRecordable tests it against the run and the
 * output, and MakeSampleFileWriter creates the matching writer. The last step repeats none of the
 * checks, so they belong before it.
 */
#include "recording/SampleFileWriter.h"

#include "recording/CsvSampleWriter.h"
#include "recording/SoundSampleWriter.h"

#include <QFileInfo>

namespace tornavex {

namespace {

// The highest rate libFLAC writes into a stream that every decoder must play.
constexpr int MaxFlacRate = 655350;

} // namespace

// Only the part after the last dot counts, in any case: "RUN.WAV" is a WAV file, while
// "run.csv.json" has no recording type.
std::optional<RecordFileType> RecordFileTypeOf(const QString &path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return RecordFileType::Csv;
    if (suffix == QLatin1String("wav"))
        return RecordFileType::Wav;
    if (suffix == QLatin1String("flac"))
        return RecordFileType::Flac;
    return std::nullopt;
}

// These keys are written into sidecars as "fileType", so changing one changes the file format.
QString RecordFileTypeKey(RecordFileType type) {
    switch (type) {
    case RecordFileType::Csv:
        return QStringLiteral("csv");
    case RecordFileType::Wav:
        return QStringLiteral("wav");
    case RecordFileType::Flac:
        break;
    }
    return QStringLiteral("flac");
}

// CSV passes at once, even into a pipe or without a rate.
Outcome CheckRecordable(RecordFileType type, const RunInfo &run, OutputKind output) {
    if (type == RecordFileType::Csv)
        return Done{};
    const QString kind =
        type == RecordFileType::Wav ? QStringLiteral("A WAV file") : QStringLiteral("A FLAC file");
    if (output == OutputKind::Pipe)
        return Problem{kind + QStringLiteral(" needs a file it can seek in to finish its header, "
                                             "not a pipe; record CSV into a pipe")};
    if (type == RecordFileType::Flac && run.format != SampleFormat::Signed16x2)
        return Problem{QStringLiteral("FLAC holds signed samples of up to 24 bits, and \"%1\" "
                                      "needs 32-bit integers; record WAV or CSV")
                           .arg(SampleFormatName(run.format))};
    if (!run.rateHz)
        return Problem{kind + QStringLiteral(" needs the rate, which the first Test sets; press "
                                             "Test, then record")};
    // SoundFileRate reports a rate it can't take by throwing; the catch turns that into a Problem
    // like the other refusals.
    try {
        const int rate = SoundFileRate(*run.rateHz);
        // A FLAC rate of 655350 still passes and 655351 is refused; WAV has no such limit here.
        if (type == RecordFileType::Flac && rate > MaxFlacRate)
            return Problem{QStringLiteral("FLAC holds rates up to %1 Hz, and the rate is %2 Hz; "
                                          "record WAV or CSV")
                               .arg(MaxFlacRate)
                               .arg(rate)};
    } catch (const RecordError &e) {
        return Problem{e.Text()};
    }
    return Done{};
}

std::unique_ptr<SampleFileWriter> MakeSampleFileWriter(RecordFileType type, RecordOutput &out,
                                                       const std::atomic<bool> &stopping) {
    // Only the CSV writer is given the stop flag.
    if (type == RecordFileType::Csv)
        return std::make_unique<CsvSampleWriter>(out, stopping);
    return std::make_unique<SoundSampleWriter>(type, out);
}

} // namespace tornavex
