/*
 * Reads the text of a register row by that row's rule, hexadecimal for row 0 and single precision
 * for the others, and puts a failure into words that follow the quoted text in a message. The
 * Check functions call the same readers first and look for a cause only after a failure, so
 * CheckRowText passes exactly the texts ReadRowText can read. FindRow and ExactWordText turn a key
 * into a row and a word into a full-precision text.
 */
#include "params/RowRules.h"

#include "RegTable.h"
#include "params/NumberRules.h"

#include <QRegularExpression>

#include <bit>
#include <cmath>

namespace tornavex {

namespace {

QStringView SeparatorOrDot(QStringView separator) {
    return separator.isEmpty() ? QStringView(u".") : separator;
}

QString Quoted(QChar c) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
        return QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    return QStringLiteral("\"%1\"").arg(c);
}

// The decimal grammar alone, so that a text it accepts but the reader refuses is known to be
// out of range rather than misspelt.
bool DecimalShape(QStringView text, QStringView separator) {
    // Escaped because a plain "." in a pattern would match any character.
    const QString sep = QRegularExpression::escape(separator.toString());
    const QRegularExpression shape(QStringLiteral("^ *[+-]?([0-9]+(%1[0-9]*)?|%1[0-9]*)"
                                                  "([eE][+-]?[0-9]*)? *$")
                                       .arg(sep));
    return shape.match(text).hasMatch();
}

} // namespace

std::optional<uint32_t> ReadRowText(int row, QStringView text, QStringView separator) {
    if (row == 0)
        return ReadHex(text);
    if (row < 0 || row >= RegCount)
        return std::nullopt;
    return ReadSingleWord(text, separator);
}

Outcome CheckHex(QStringView text) {
    if (ReadHex(text))
        return Done{};
    if (text.isEmpty())
        return Problem{QStringLiteral("is empty")};
    // Tested before the loop, which would otherwise blame only the "x" of "0x1F".
    if (text.startsWith(u"0x", Qt::CaseInsensitive) || text.startsWith(u'$'))
        return Problem{QStringLiteral("has a prefix; type the hexadecimal digits alone")};
    for (QChar c : text) {
        if (c == u' ')
            return Problem{QStringLiteral("has a blank; type the hexadecimal digits alone")};
        if (c.unicode() > 0x7F || !QStringView(u"0123456789abcdefABCDEF").contains(c))
            return Problem{
                QStringLiteral("has %1, which is not a hexadecimal digit").arg(Quoted(c))};
    }
    // Only hexadecimal digits are left here, so the size is the cause: in "1FFFFFFFF" the first
    // eight digits already exceed 0FFFFFFF and the ninth is refused.
    return Problem{
        QStringLiteral("has more than 8 significant digits (the largest word is FFFFFFFF)")};
}

Outcome CheckDecimal(QStringView text, QStringView separator) {
    separator = SeparatorOrDot(separator);
    if (ReadDecimal(text, separator))
        return Done{};
    if (text.trimmed().isEmpty())
        return Problem{QStringLiteral("is empty")};
    for (QStringView other : {QStringView(u"."), QStringView(u",")}) {
        // The separator is blamed only if exchanging it makes the text readable: with "," in use,
        // "1.5" becomes "1,5" and reads, but "1.2.3" does not and falls through.
        if (other == separator || !text.contains(other))
            continue;
        QString swapped = text.toString();
        swapped.replace(other.toString(), separator.toString());
        if (ReadDecimal(swapped, separator))
            return Problem{QStringLiteral("uses \"%1\" where the decimal separator is \"%2\"")
                               .arg(other, separator)};
    }
    // The spelling is right yet the reader refused it, as with "1e5000".
    if (DecimalShape(text, separator))
        return Problem{QStringLiteral("is beyond the range of numbers")};
    for (QChar c : text) {
        if (c.unicode() > 0x7F || !(c.isDigit() || c == u' ' || c == u'+' || c == u'-' ||
                                    c == u'e' || c == u'E' || separator.contains(c)))
            return Problem{
                QStringLiteral("has %1, which does not belong in a number").arg(Quoted(c))};
    }
    // Reached when the characters are allowed but their order is not, as in "1-2".
    return Problem{QStringLiteral("is not a decimal number")};
}

Outcome CheckRowText(int row, QStringView text, QStringView separator) {
    if (row < 0 || row >= RegCount)
        return Problem{QStringLiteral("belongs to no row")};
    if (row == 0)
        return CheckHex(text);
    Outcome read = CheckDecimal(text, separator);
    // CheckDecimal tests the wider long double range, so "1e39" passes it and is caught here.
    if (read && !ReadSingleWord(text, separator))
        return Problem{QStringLiteral("is beyond the single-precision range (about 3.4E38)")};
    return read;
}

std::optional<int> FindRow(QStringView key) {
    key = key.trimmed();
    bool number = false;
    const int row = key.toInt(&number, 10);
    // A key that reads as an integer is a row number and is never tried as a name, even when it is
    // out of range.
    if (number)
        return row >= 0 && row < RegCount ? std::optional<int>(row) : std::nullopt;
    // All rows are tried with exact case first, so an exact name wins over an earlier row that
    // differs only in case.
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
        for (int i = 0; i < RegCount; ++i)
            if (key.compare(QLatin1String(RegTable[i].Name), cs) == 0)
                return i;
    return std::nullopt;
}

// Examples: row 0 with 3E0FF gives "0x0003E0FF = 254207", another row with 3DCCCCCD gives
// "0x3DCCCCCD = 0.100000001".
QString ExactWordText(int row, uint32_t word, QStringView separator) {
    const QString hex = QStringLiteral("0x") + HexText(word, 8);
    if (row == 0)
        return QStringLiteral("%1 = %2").arg(hex).arg(word);
    const float value = std::bit_cast<float>(word);
    QString number;
    if (std::isnan(value))
        number = QStringLiteral("NaN");
    else if (std::isinf(value))
        number = value < 0 ? QStringLiteral("-Inf") : QStringLiteral("Inf");
    else
        // Nine significant digits tell every float apart.
        number = QString::number(static_cast<double>(value), 'g', 9)
                     .replace(u'.', SeparatorOrDot(separator).toString());
    return QStringLiteral("%1 = %2").arg(hex, number);
}

} // namespace tornavex
