// The test record: one immutable JSON object per judged run, the proof of a board's verdict
// (docs/limits.md): who tested which board, when, with which set and limits, and what came out.
#pragma once

#include "base/Result.h"
#include "params/ParamFile.h"
#include "verdict/Verdict.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace tornavex {

inline constexpr char RecordFormatName[] = "tornavex-record";
inline constexpr int RecordFormatVersion = 1;

struct RecordInputs {
    QString serial, operatorName;
    QString board; // the board's line in the device list
    uint32_t deviceId = 0;
    QDateTime started, ended;
    double rateHz = 0;
    uint32_t startCommand = 0;
    ParamSet params;
    QJsonObject limits;                  // the limits file as read
    std::vector<MeasureResult> measures; // in the file's order
    QString recordingPath;               // empty: none
};

// The operator's login name, or "" when the system names none.
QString LoginName();

// The file's SHA-256 in lowercase hex, or why it can't be read.
Result<QString> FileSha256(const QString &path);

// One measure as the record lists it: measure, value (null if none), low, high, marginal,
// verdict, reason (for ERROR, otherwise null).
QJsonObject MeasureJson(const MeasureResult &result);

// The record, with a fresh id, this host's name, the board library's path and the software's
// version. A recording that can't be hashed is kept with a null "sha256".
QJsonObject MakeTestRecord(const RecordInputs &inputs);

} // namespace tornavex
