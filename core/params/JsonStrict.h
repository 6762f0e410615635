// What Qt's JSON reader lets through and a person reading the file would take otherwise: a
// key given twice in one object (Qt keeps the last, a reviewer reads the first), and texts
// no store or screen can hold as written (a NUL, half of a surrogate pair).
#pragma once

#include "base/Result.h"

#include <QByteArrayView>
#include <QString>

namespace tornavex {

// bytes: JSON that Qt has already read without error (UTF-8, no byte order mark). The first
// such problem in plain words with its byte offset.
Outcome CheckStrictJson(QByteArrayView bytes);

// Fails on the first NUL or unpaired surrogate in text, as "a NUL character" or "an
// unpaired surrogate U+D800".
Outcome CheckHoldableText(QStringView text);

} // namespace tornavex
