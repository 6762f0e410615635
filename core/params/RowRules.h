// The reading rule of each parameter field, and plain words for why a text does not read.
// Shared by the windows, the parameter files and the command-line tool. QtCore only.
#pragma once

#include "base/Result.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace tornavex {

// A register row's text read by its row's rule: row 0 hexadecimal, rows 1 to 55 decimal
// rounded to a single float (its bit pattern). nullopt when it does not read, or for a row
// outside 0..55.
std::optional<uint32_t> ReadRowText(int row, QStringView text, QStringView separator);

// Whether a text reads; when not, why, in plain words to follow "text "...": ", e.g.
// `uses "." but the decimal separator here is ","`.
Outcome CheckHex(QStringView text);
Outcome CheckDecimal(QStringView text, QStringView separator);
// Rows 1 to 55 also fail beyond the single-precision range.
Outcome CheckRowText(int row, QStringView text, QStringView separator);

// A row picked by its number ("29") or its name ("PID Control Kp1", case-insensitive);
// nullopt when neither matches.
std::optional<int> FindRow(QStringView key);

// The stored word exactly: row 0 "0x00000003 = 3"; other rows as hex and the float with
// the nine significant digits that name it exactly, "0x3B83126F = 0.00400000019".
QString ExactWordText(int row, uint32_t word, QStringView separator);

} // namespace tornavex
