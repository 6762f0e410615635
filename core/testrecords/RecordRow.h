// A test record as the stores keep it: the columns searched on, and the whole record as
// compact JSON text.
#pragma once

#include "base/Result.h"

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

// Checks a record and takes out its columns, or says why it can't be kept (naming the
// field). A NUL or half a surrogate pair anywhere in it is refused: the shared store could
// never take it.
Result<RecordRow> RowFromRecord(const QJsonObject &record);

// A serial or an operator's name is at most this many characters.
inline constexpr int MaxRecordLabelChars = 128;
// Whether text can be a serial or an operator's name: texts that look alike must not be two
// boards, so control characters (C0, DEL, C1), bidirectional controls, NUL, half a
// surrogate pair and more than MaxRecordLabelChars characters are refused.
Outcome CheckRecordLabel(const QString &text);

// A UTC time as the stores write it; an invalid time gives an empty string.
QString StoredTime(const QDateTime &time);

// "2026-12-15", "2026-12-15T19:30" or a full ISO 8601 time; a bare date is its midnight
// in UTC. Invalid text gives an invalid QDateTime.
QDateTime ParseRecordTime(const QString &text);

} // namespace tornavex
