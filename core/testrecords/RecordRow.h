// A test record as the stores keep it: the columns searched on, and the whole record as
// compact JSON text.
#pragma once

#include <QJsonObject>
#include <QString>

namespace tornavex {

struct RecordRow {
    QString id;
    QString station;
    QString operatorName;
    QString serial;
    QString board;
    qint64 deviceId = 0;
    QString started; // UTC, always "yyyy-MM-ddTHH:mm:ss.zzzZ" so text order is time order
    QString ended;
    QString verdict;
    QString json;
};

// Checks a record and takes out its columns. Returns the reason it can't be kept (naming
// the field), or an empty string. A NUL or half a surrogate pair anywhere in it is refused:
// the shared store could never take it.
QString RowFromRecord(const QJsonObject &record, RecordRow &row);

// A serial or an operator's name is at most this many characters.
inline constexpr int MaxRecordLabelChars = 128;
// Why text can't be a serial or an operator's name, or empty: texts that look alike must
// not be two boards, so control characters (C0, DEL, C1), bidirectional controls, NUL, half
// a surrogate pair and more than MaxRecordLabelChars characters are refused.
QString RecordLabelProblem(const QString &text);

// A UTC time as the stores write it; an invalid time gives an empty string.
QString StoredTime(const QDateTime &time);

// "2026-12-15", "2026-12-15T19:30" or a full ISO 8601 time; a bare date is its midnight
// in UTC. Invalid text gives an invalid QDateTime.
QDateTime ParseRecordTime(const QString &text);

} // namespace tornavex
