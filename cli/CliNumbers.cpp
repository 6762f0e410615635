/*
 * Turns option texts into numbers without consulting the user's locale, and rewrites decimals for
 * the parameter set's own reader. The two parsers return nullopt for text they can't read in full,
 * so callers can tell a bad value from 0.
 */
#include "CliNumbers.h"

#include <QLocale>

#include <algorithm>

namespace tornavex::cli {

std::optional<double> CommandLineNumber(const QString &text) {
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// The digit test keeps out signs and spaces, which toULongLong would partly accept. Overflow is
// caught after it: 18446744073709551616 is one too large and gives nullopt.
std::optional<uint64_t> CommandLineWhole(const QString &text) {
    if (text.isEmpty() ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok ? std::optional<uint64_t>(value) : std::nullopt;
}

// With "," as separator, "2.5" becomes "2,5".
QString CommandLineSetText(const QString &text, const QString &separator) {
    if (separator == u"." || text.contains(separator))
        return text;
    QString inSet = text;
    inSet.replace(u'.', separator);
    return inSet;
}

} // namespace tornavex::cli
