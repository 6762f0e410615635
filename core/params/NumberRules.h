// How the console reads the operator's numbers and writes the register defaults.
// Pure functions on QtCore only, independent of the process locale: the caller passes
// the decimal separator (QLocale::system().decimalPoint()). An empty separator means ".".
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace tornavex {

// Hexadecimal rule: one or more hex digits (either case, leading zeros allowed), nothing else;
// fails once a digit would follow a value already above 0x0FFFFFFF.
std::optional<uint32_t> ReadHex(QStringView text);

// Decimal rule in 80-bit extended precision (long double); separator is the locale's decimal
// separator. Grammar: spaces, optional sign, digits, optional separator and digits, optional
// E/e with optional sign and digits (none means exponent 0), spaces. At least one digit or the
// separator must precede the exponent. Overflow of the extended range is invalid; underflow
// reads as a subnormal or a zero that keeps the sign of the text.
std::optional<long double> ReadDecimal(QStringView text, QStringView separator);

// Decimal rule, then rounded once to single precision; the IEEE bit pattern. nullopt when it
// becomes infinite.
std::optional<uint32_t> ReadSingleWord(QStringView text, QStringView separator);

// The rate as a 64-bit float; throws std::overflow_error("Floating point overflow") beyond the
// double range.
double RateToDouble(long double value);

// Uppercase hexadecimal without prefix, at least minDigits digits.
QString HexText(uint32_t value, int minDigits = 1);

// Fixed notation: 7 significant digits, at most 10 decimals, written with exactly 10 decimals.
// Ties round away from zero; a value that rounds to zero carries no sign. Beyond 7 digits before
// the separator the general form is written instead ("1.234568E7"); non-finite values are
// written "INF", "-INF", "NAN".
QString FixedText(float value, QStringView separator);

// Strips leading zeros, trailing zeros, then a trailing "." or separator; "0" if nothing is left.
QString TrimZeros(QString text, QStringView separator);

// The text a register row's edit shows at start-up: row 0 HexText(word), others
// TrimZeros(FixedText(bit_cast<float>(word))). The general and non-finite forms are left
// untrimmed, since dropping the zeros of an exponent would change the number.
QString DefaultText(int row, uint32_t word, QStringView separator);

} // namespace tornavex
