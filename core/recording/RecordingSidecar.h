// The JSON file beside a recording (NAME.json for the recording NAME): what produced the
// samples and how the recording went, with the parameter set in the parameter file's own
// format. Written atomically, at the start and again at the end. "tests" lists the run the
// recording started in and each Test seen while recording, with the words each sent and
// the index of its first sample in the file; "events" lists the live writes.
#pragma once

#include "base/Result.h"
#include "params/ParamFile.h"
#include "recording/SampleFileWriter.h"
#include "stream/SampleStream.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace tornavex {

inline constexpr char SidecarFormatName[] = "tornavex-recording";
inline constexpr int SidecarFormatVersion = 1;

// The recording's path with ".json" added: "run.csv" gets "run.csv.json", so the sidecars
// of run.csv and run.wav stay apart.
QString SidecarPathFor(const QString &recordingPath);

// A Test seen while recording; the first entry is the run the recording started in.
struct RecordedTest {
    uint64_t firstSample = 0;
    // Where in the file's sample column the Test's first sample lies: firstSample for a
    // Test seen while recording, negative for the Test before the recording began.
    int64_t testSample = 0;
    std::optional<QDateTime> seenUtc; // unset for the run the recording started in
    RunInfo run;
};

struct RecordingSummary {
    QString path;
    RecordFileType type = RecordFileType::Csv;
    ParamSet parameters;
    std::vector<RecordedTest> tests;
    // The live writes seen while recording, their samples counted in the file's column.
    std::vector<StreamEvent> events;
    QDateTime startedUtc;
    std::optional<QDateTime> stoppedUtc;
    uint64_t samplesWritten = 0;
    uint64_t samplesRead = 0;
    uint64_t bytes = 0;
    double elapsedSeconds = 0;
    // Why it ended before Stop was asked for; empty otherwise.
    QString endReason;
};

QJsonObject SidecarJson(const RecordingSummary &summary);
// Writes the sidecar through QSaveFile; the problem is the system's reason.
// With reserve, the file is padded with blanks to twice its length (JSON allows trailing
// blanks): room for a later state. A later write that the disk refuses goes over those
// bytes in place when it fits in them, so a full disk still gets the recording's end.
Outcome WriteSidecar(const RecordingSummary &summary, bool reserve = false);

} // namespace tornavex
