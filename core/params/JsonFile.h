// Small JSON files read whole and checked before any of their content is used, and written
// atomically: parameter sets, plants, limits.
#pragma once

#include "base/Result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tornavex {

// Each gives the JSON object, or the first problem in plain words (no file name, no full
// stop).
// UTF-8 (a byte order mark is allowed) JSON holding one object, of at most maxBytes, with
// no key twice in an object and no NUL or half surrogate pair in its texts.
Result<QJsonObject> ReadJsonObject(const QByteArray &bytes, qint64 maxBytes);
// The same from a file: only a regular file of at most maxBytes is read.
Result<QJsonObject> ReadJsonObjectFile(const QString &path, qint64 maxBytes);

// Writes bytes atomically (QSaveFile): a failure leaves an earlier file whole. Refuses a
// target that exists and is not a regular file. The problem is the system's reason in plain
// words.
Outcome SaveFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace tornavex
