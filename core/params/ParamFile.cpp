/*
 * Builds parameter sets and carries them to and from JSON, with texts and words checked by the
 * readers of NumberRules and RowRules. ReadParamSet and ReadParamFile differ only in where the
 * JSON comes from; both end in ParamSetFromJson, which stops at the first problem and otherwise
 * returns a set whose texts use the caller's separator. SaveParamFile goes the other way, through
 * ParamFileBytes and ParamSetJson, and reads its own bytes back before it writes them. Text and
 * word are kept side by side because a text may be unreadable, or only a rounded display of its
 * word.
 */
#include "params/ParamFile.h"

#include "params/JsonFile.h"

#include "params/NumberRules.h"
#include "params/RowRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tornavex {

namespace {

// A whole number holds no separator, so DefaultParamSet can use this text without converting it.
const QString DefaultRate = QStringLiteral("10");
const QString DefaultStart = QStringLiteral("3E0FF");
// Characters a separator may not use: they already mean something in a decimal text.
constexpr QStringView NotASeparator = u"0123456789+-eE ";
// Counted in UTF-16 units of the original text, before control characters are expanded to their
// longer visible form.
constexpr qsizetype QuoteLimit = 40;

QString SeparatorOrDot(QStringView separator) {
    return separator.isEmpty() ? QStringLiteral(".") : separator.toString();
}

// A text from the file inside a message: quoted, control characters visible, long ones cut.
QString Quote(QStringView text) {
    QString out;
    for (QChar c : text.left(QuoteLimit)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return u'"' + out + (text.size() > QuoteLimit ? QStringLiteral("...\"") : QStringLiteral("\""));
}

Problem Refuse(const QString &problem) {
    return {problem};
}

// A word in the file: 1 to 8 hexadecimal digits, nothing else.
std::optional<uint32_t> ReadWord(const QString &text) {
    // ReadHex accepts any number of leading zeros, so the length needs its own test: "000000001"
    // would read as 1 there but is refused here.
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    return ReadHex(text);
}

// A text readable with the file's separator, rewritten with the reader's. A readable decimal
// text holds the separator at most once and no character a separator may use.
QString WithSeparator(QString text, const QString &from, const QString &to) {
    return from == to ? text : text.replace(from, to);
}

// The one disagreement allowed between a row's text and its word: the text is the word's own
// display form, which is what the console shows for a word it did not read from a text.
bool TextHoldsWord(int row, const QString &text, uint32_t word, const QString &separator) {
    // Example for the second case: word 00000001 is the smallest subnormal and displays as "0",
    // which reads back as 00000000; the pair is still accepted. Row 0 gets no such allowance
    // because its hexadecimal display loses nothing. A text that does not read at all, such as
    // "NAN", fails even if it is the display form.
    const std::optional<uint32_t> read = ReadRowText(row, text, separator);
    return read == word || (row != 0 && read && text == DefaultText(row, word, separator));
}

// A text member of object, no longer than an entry may be.
Result<QString> MemberText(const QJsonObject &object, const char *key) {
    // A key that is absent gives an undefined value, which is not a string either, so both cases
    // end in the same message.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return Problem{QStringLiteral("\"%1\" is missing or not text").arg(QLatin1String(key))};
    if (value.toString().size() > MaxEntryTextLength)
        return Problem{QStringLiteral("\"%1\" is longer than %2 characters")
                           .arg(QLatin1String(key))
                           .arg(MaxEntryTextLength)};
    return value.toString();
}

} // namespace

ParamSet DefaultParamSet(QStringView separator) {
    ParamSet set;
    // Stored resolved, so the texts made below and the set's own separator agree even when the
    // caller passes an empty one.
    set.separator = SeparatorOrDot(separator);
    for (int row = 0; row < RegCount; ++row) {
        set.words[row] = DefaultWord(row);
        set.texts[row] = DefaultText(row, set.words[row], set.separator);
    }
    set.rate = DefaultRate;
    set.start = DefaultStart;
    return set;
}

// A row outside the table throws from at() before anything changes, which is why the later index
// goes unchecked. When the text does not read, the row keeps its previous word, so text and word
// disagree until a readable text arrives.
bool ApplyRowText(ParamSet &set, int row, const QString &text) {
    set.texts.at(static_cast<size_t>(row)) = text;
    const std::optional<uint32_t> word = ReadRowText(row, text, set.separator);
    if (word)
        set.words[static_cast<size_t>(row)] = *word;
    return word.has_value();
}

// Looks at texts only; a row with an unreadable text counts even though its word still holds the
// last value that read.
int CountInvalidEntries(const ParamSet &set) {
    int invalid = ReadDecimal(set.rate, SeparatorOrDot(set.separator)) ? 0 : 1;
    invalid += ReadHex(set.start) ? 0 : 1;
    for (int row = 0; row < RegCount; ++row)
        invalid += ReadRowText(row, set.texts[row], SeparatorOrDot(set.separator)) ? 0 : 1;
    return invalid;
}

// Compares bit patterns, not numbers or texts: 00000000 and 80000000 are zero and minus zero, yet
// the row is listed.
std::vector<int> DifferingRows(const ParamSet &a, const ParamSet &b) {
    std::vector<int> rows;
    for (int row = 0; row < RegCount; ++row)
        if (a.words[row] != b.words[row])
            rows.push_back(row);
    return rows;
}

// Writes the set as it stands, without checks. The separator goes into the file so that a reader
// with another one can convert the texts, and an empty one is written as "." because
// ParamSetFromJson refuses an empty text there. The saved time is for information: reading ignores
// it.
QJsonObject ParamSetJson(const ParamSet &set, const QDateTime &saved) {
    QJsonArray registers;
    for (int row = 0; row < RegCount; ++row)
        registers.append(QJsonObject{{QStringLiteral("row"), row},
                                     {QStringLiteral("name"), QLatin1String(RegTable[row].Name)},
                                     {QStringLiteral("text"), set.texts[row]},
                                     {QStringLiteral("word"), HexText(set.words[row], 8)}});
    return QJsonObject{
        {QStringLiteral("format"), QLatin1String(ParamFormatName)},
        {QStringLiteral("version"), ParamFormatVersion},
        {QStringLiteral("saved"), saved.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("decimalSeparator"), SeparatorOrDot(set.separator)},
        {QStringLiteral("rate"), set.rate},
        {QStringLiteral("start"), set.start},
        {QStringLiteral("registers"), registers},
    };
}

QByteArray ParamFileBytes(const ParamSet &set, const QDateTime &saved) {
    return QJsonDocument(ParamSetJson(set, saved)).toJson(QJsonDocument::Indented);
}

// The set is filled in a local variable and returned only at the end, so a refusal never hands out
// a half-read set. Format and version come first, so that a foreign file is reported as such and
// not by some missing member.
Result<ParamSet> ParamSetFromJson(const QJsonObject &json, QStringView separator) {
    // A missing or non-text format turns into an empty string and fails the comparison below.
    const QJsonValue format = json.value(QLatin1String("format"));
    if (format.toString() != QLatin1String(ParamFormatName))
        return Refuse(QStringLiteral("\"format\" is not \"%1\"; this is not a parameter file")
                          .arg(QLatin1String(ParamFormatName)));
    const QJsonValue version = json.value(QLatin1String("version"));
    if (!version.isDouble())
        return Refuse(QStringLiteral("\"version\" is missing or not a number"));
    // Compared as a double, so that 1.5 is refused instead of being cut to 1.
    if (version.toDouble() != ParamFormatVersion)
        return Refuse(QStringLiteral("version %1 is not supported; this program reads version %2")
                          .arg(version.toDouble())
                          .arg(ParamFormatVersion));

    // Files without it were written with a full stop.
    QString fileSeparator = QStringLiteral(".");
    if (json.contains(QLatin1String("decimalSeparator"))) {
        const Result<QString> given = MemberText(json, "decimalSeparator");
        if (!given)
            return Refuse(given.Why());
        // One to four UTF-16 units, none of them a control character or a character with a meaning
        // of its own in a number; otherwise the separator could not be told from the digits, sign
        // or exponent around it.
        bool usable = !given->isEmpty() && given->size() <= 4;
        for (QChar c : *given)
            usable = usable && !NotASeparator.contains(c) && c.unicode() >= 0x20;
        if (!usable)
            return Refuse(QStringLiteral("\"decimalSeparator\" %1 cannot be a decimal separator")
                              .arg(Quote(*given)));
        fileSeparator = *given;
    }
    const QString here = SeparatorOrDot(separator);

    ParamSet set;
    set.separator = here;
    const Result<QString> rate = MemberText(json, "rate");
    if (!rate)
        return Refuse(rate.Why());
    // Checked with the file's separator, before conversion, so that the message quotes the text as
    // it is in the file.
    if (const Outcome read = CheckDecimal(*rate, fileSeparator); !read)
        return Refuse(QStringLiteral("rate %1 %2").arg(Quote(*rate), read.Why()));
    set.rate = WithSeparator(*rate, fileSeparator, here);
    const Result<QString> start = MemberText(json, "start");
    if (!start)
        return Refuse(start.Why());
    if (const Outcome read = CheckHex(*start); !read)
        return Refuse(QStringLiteral("start command %1 %2").arg(Quote(*start), read.Why()));
    // Hexadecimal text has no separator, so it is kept as written.
    set.start = *start;

    const QJsonValue registers = json.value(QLatin1String("registers"));
    if (!registers.isArray())
        return Refuse(QStringLiteral("\"registers\" is missing or not a list"));
    const QJsonArray entries = registers.toArray();
    // The exact count, the range test on each row number and the refusal of duplicates together
    // prove that every row is present, so no separate search for missing rows is needed.
    if (entries.size() != RegCount)
        return Refuse(QStringLiteral("\"registers\" holds %1 entries, not %2")
                          .arg(entries.size())
                          .arg(RegCount));
    std::array<bool, RegCount> seen{};
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString entryName = QStringLiteral("entry %1 of \"registers\"").arg(i + 1);
        if (!entries[i].isObject())
            return Refuse(entryName + QStringLiteral(" is not an object"));
        const QJsonObject entry = entries[i].toObject();
        const QJsonValue rowValue = entry.value(QLatin1String("row"));
        // The fallback of -1 is out of range. The floor comparison refuses fractions such as 2.5,
        // so the cast to int further down is exact.
        const double rowNumber = rowValue.toDouble(-1);
        if (!rowValue.isDouble() || rowNumber < 0 || rowNumber >= RegCount ||
            std::floor(rowNumber) != rowNumber)
            return Refuse(
                entryName +
                QStringLiteral(": \"row\" is not a whole number from 0 to %1").arg(RegCount - 1));
        const int row = static_cast<int>(rowNumber);
        if (seen[row])
            return Refuse(QStringLiteral("row %1 appears twice").arg(row));
        seen[row] = true;

        const QString rightName = QLatin1String(RegTable[row].Name);
        const Result<QString> name = MemberText(entry, "name");
        if (!name)
            return Refuse(QStringLiteral("row %1: %2").arg(row).arg(name.Why()));
        // The name must match exactly; it shows that the row number means the same register here
        // as it did when the file was written.
        if (*name != rightName)
            return Refuse(QStringLiteral("row %1: name %2 is not \"%3\"; the set belongs to "
                                         "another register table")
                              .arg(row)
                              .arg(Quote(*name), rightName));
        const QString where = QStringLiteral("row %1 \"%2\": ").arg(row).arg(rightName);

        const Result<QString> wordText = MemberText(entry, "word");
        if (!wordText)
            return Refuse(where + wordText.Why());
        const std::optional<uint32_t> word = ReadWord(*wordText);
        // ReadWord fails for two reasons that get separate messages: nine digits fail on length,
        // while "3B83126G" has eight characters and fails on the G.
        if (!word && (wordText->isEmpty() || wordText->size() > 8))
            return Refuse(
                where +
                QStringLiteral("word %1 is not 1 to 8 hexadecimal digits").arg(Quote(*wordText)));
        if (!word)
            return Refuse(where +
                          QStringLiteral("word %1 is not hexadecimal").arg(Quote(*wordText)));
        const Result<QString> text = MemberText(entry, "text");
        if (!text)
            return Refuse(where + text.Why());
        // Must come before the word comparison: once it passes, ReadRowText is known to give a
        // value, and the message below dereferences that value without a test.
        if (const Outcome read = CheckRowText(row, *text, fileSeparator); !read)
            return Refuse(where + QStringLiteral("text %1 %2").arg(Quote(*text), read.Why()));
        // Example: the text "1" reads as 3F800000, so beside the word 40000000 it is refused and
        // both words are shown.
        if (!TextHoldsWord(row, *text, *word, fileSeparator))
            return Refuse(where + QStringLiteral("text %1 reads as the word %2, not the file's "
                                                 "word %3; correct one of them")
                                      .arg(Quote(*text),
                                           HexText(*ReadRowText(row, *text, fileSeparator), 8),
                                           HexText(*word, 8)));
        // Row 0 is hexadecimal and is left alone: a separator that happened to be a letter such as
        // "A" would otherwise change its digits.
        const QString shown = row == 0 ? *text : WithSeparator(*text, fileSeparator, here);
        // The caller's separator has not been through the character test above, so the converted
        // text is read again with it. The display form is also compared anew, since it contains
        // the separator.
        if (!TextHoldsWord(row, shown, *word, here))
            return Refuse(where + QStringLiteral("text %1 cannot be written with the decimal "
                                                 "separator \"%2\"")
                                      .arg(Quote(*text), here));
        set.texts[row] = shown;
        // Takes the file's word, not the reading of the text, because a display text may be
        // rounded and read as a different word.
        set.words[row] = *word;
    }
    return set;
}

Result<ParamSet> ReadParamSet(const QByteArray &bytes, QStringView separator) {
    const Result<QJsonObject> json = ReadJsonObject(bytes, MaxParamFileBytes);
    if (!json)
        return Refuse(json.Why());
    return ParamSetFromJson(*json, separator);
}

Result<ParamSet> ReadParamFile(const QString &path, QStringView separator) {
    const Result<QJsonObject> json = ReadJsonObjectFile(path, MaxParamFileBytes);
    if (!json)
        return Refuse(json.Why());
    return ParamSetFromJson(*json, separator);
}

Outcome SaveParamFile(const QString &path, const ParamSet &set, const QDateTime &saved) {
    // The bytes checked are the very bytes written. A set left with an unreadable text by
    // ApplyRowText is therefore refused here, before the target is touched.
    const QByteArray bytes = ParamFileBytes(set, saved);
    // Never write a file that would be refused when opened.
    if (const Result<ParamSet> check = ReadParamSet(bytes, set.separator); !check)
        return Problem{QStringLiteral("the set does not pass its own checks: ") + check.Why()};
    return SaveFileAtomically(path, bytes);
}

// Adds the closing full stop itself, so the problem must come without one.
QString OpenFailureText(const QString &path, const QString &problem) {
    return QStringLiteral("Cannot open parameters from \"%1\": %2.")
        .arg(QDir::toNativeSeparators(path), problem);
}

QString SaveFailureText(const QString &path, const QString &reason) {
    return QStringLiteral("Cannot save parameters to \"%1\": %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}

} // namespace tornavex
