// Shared by the fuzz targets: turning raw bytes into the text an operator could type, and
// reporting a disagreement in a form that can be pasted back into a test.
#pragma once

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Bit 1 of the first byte picks the decoding of the rest: UTF-8 reaches the characters beyond
// Latin-1 (other digits and blanks), Latin-1 reaches every byte value with one byte.
inline QString Decode(const uint8_t *data, size_t size) {
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const auto n = static_cast<qsizetype>(size - 1);
    return (data[0] & 2) ? QString::fromUtf8(rest, n) : QString::fromLatin1(rest, n);
}

[[noreturn]] inline void Mismatch(const QString &text, const char *what, const QString &real,
                                  const QString &reference) {
    QString escaped;
    for (QChar c : text)
        escaped += (c.unicode() >= 0x20 && c.unicode() < 0x7F)
                       ? QString(c)
                       : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    std::fprintf(stderr, "MISMATCH on \"%s\" (%s): real %s, reference %s\n",
                 escaped.toUtf8().constData(), what, real.toUtf8().constData(),
                 reference.toUtf8().constData());
    std::abort();
}

} // namespace fuzz
