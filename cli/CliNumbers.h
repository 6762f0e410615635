// Numbers on the command line, one rule for every option: "." as the decimal point whatever
// the locale, as in C ("2.5", "1e6"), and no group separators.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tornavex::cli {

// A decimal number such as --seconds and --dwell take.
std::optional<double> CommandLineNumber(const QString &text);
// A whole number from 0, digits only, such as --samples and --edges take.
std::optional<uint64_t> CommandLineWhole(const QString &text);
// A decimal for the set's own rules (--rate, --low, --high), which read it exactly as the
// console reads its fields: the "." put into the set's decimal separator. A text already in
// a comma locale's separator, with no ".", is taken as written: these options followed the
// locale before, and such a text can't mean anything else there.
QString CommandLineSetText(const QString &text, const QString &separator);

} // namespace tornavex::cli
