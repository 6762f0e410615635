/*
 * Scans JSON bytes once, front to back, for faults in keys and texts, and stops at the first. It
 * relies on the syntax having been parsed already, as ReadJsonObject does, so it follows only
 * brackets, commas and strings. A stack of open levels tells keys from values, and each string is
 * decoded before it is checked or compared.
 */
#include "params/JsonStrict.h"

#include <QSet>

#include <algorithm>

#include <vector>

namespace tornavex {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the string whose opening quote is at bytes[at]; leaves at past its closing quote.
// Escapes are decoded so that "a" and "\u0061" are one key. The text is valid already.
QString ReadString(QByteArrayView bytes, qsizetype &at) {
    QString text;
    // Start of the bytes not yet copied. Whole runs are decoded together, so a multi-byte
    // character is never split.
    qsizetype run = ++at;
    const auto flush = [&](qsizetype end) {
        // A backslash as the last byte moves at beyond the end, hence the clamp.
        end = std::min(end, bytes.size());
        if (end > run)
            text += QString::fromUtf8(bytes.sliced(run, end - run));
    };
    while (at < bytes.size() && bytes[at] != '"') {
        if (bytes[at] != '\\') {
            ++at;
            continue;
        }
        flush(at);
        const char kind = at + 1 < bytes.size() ? bytes[at + 1] : '\0';
        at += 2;
        switch (kind) {
        case 'b':
            text += u'\b';
            break;
        case 'f':
            text += u'\f';
            break;
        case 'n':
            text += u'\n';
            break;
        case 'r':
            text += u'\r';
            break;
        case 't':
            text += u'\t';
            break;
        case 'u': {
            char16_t unit = 0;
            // Each escape yields one UTF-16 unit: 00e9 gives 14 * 16 + 9 = 233. A surrogate pair
            // written as two escapes joins up in text.
            for (int k = 0; k < 4 && at < bytes.size(); ++k)
                unit = char16_t(unit * 16 + std::max(0, HexValue(bytes[at++])));
            text += QChar(unit);
            break;
        }
        default:
            text += QLatin1Char(kind);
            break;
        }
        run = at;
    }
    flush(at);
    ++at;
    return text;
}

// Makes a key fit for a message: at most 60 UTF-16 units, with control characters shown as
// question marks.
QString Quoted(const QString &key) {
    QString shown = key.left(60);
    for (QChar &c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    return u'"' + shown + (key.size() > 60 ? QStringLiteral("...\"") : QStringLiteral("\""));
}

} // namespace

Outcome CheckHoldableText(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() == 0)
            return Problem{QStringLiteral("a NUL character")};
        // Both halves of a valid pair are skipped together; otherwise the low half would be
        // refused on the next turn.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return Problem{QStringLiteral("an unpaired surrogate U+%1")
                               .arg(QString::number(c.unicode(), 16).toUpper())};
    }
    return Done{};
}

Outcome CheckStrictJson(QByteArrayView bytes) {
    // One entry per open object or array: the keys seen, and whether the next string in
    // an object is a key.
    struct Level {
        bool object = false;
        bool expectKey = false;
        QSet<QString> keys;
    };
    std::vector<Level> levels;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const char c = bytes[at];
        if (c == '{' || c == '[') {
            // Only an object starts out expecting a key; strings in an array are never compared.
            levels.push_back({c == '{', c == '{', {}});
            ++at;
        } else if (c == '}' || c == ']') {
            if (!levels.empty())
                levels.pop_back();
            ++at;
        } else if (c == ',') {
            // In {"a":["a","b"],"a":1} the inner comma changes nothing, while the outer one makes
            // the second "a" a key, which is refused.
            if (!levels.empty() && levels.back().object)
                levels.back().expectKey = true;
            ++at;
        } else if (c == '"') {
            const qsizetype start = at;
            const QString text = ReadString(bytes, at);
            if (const Outcome holdable = CheckHoldableText(text); !holdable)
                return Problem{
                    QStringLiteral("a text holds %1 (at byte %2)").arg(holdable.Why()).arg(start)};
            if (!levels.empty() && levels.back().expectKey) {
                Level &level = levels.back();
                // Cleared at once, so that a string value after the colon is not taken for a key.
                level.expectKey = false;
                if (level.keys.contains(text))
                    return Problem{
                        QStringLiteral("the key %1 is given twice in one object (at byte %2)")
                            .arg(Quoted(text))
                            .arg(start)};
                level.keys.insert(text);
            }
        } else {
            ++at;
        }
    }
    return Done{};
}

} // namespace tornavex
