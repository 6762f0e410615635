#include "params/NumberRules.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdexcept>
#include <string>

namespace tornavex {

namespace {

QStringView SeparatorOrDot(QStringView separator) {
    return separator.isEmpty() ? QStringView(u".") : separator;
}

bool IsDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// Qt applications run under the user's locale (setlocale(LC_ALL, "")), so the C library's
// number reader is pinned to "C"; the grammar and the separator are handled before it.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Walks the text through the decimal grammar and writes it out as plain "C" text for strtold.
std::optional<std::string> NormaliseDecimal(QStringView text, QStringView separator) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto digitsInto = [&](std::string &out) {
        const qsizetype start = i;
        while (i < n && IsDigit(text[i]))
            out.push_back(static_cast<char>(text[i++].unicode()));
        return i > start;
    };

    while (i < n && text[i] == u' ')
        ++i;
    std::string c;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        c.push_back(static_cast<char>(text[i++].unicode()));

    std::string whole;
    std::string fraction;
    bool mantissa = digitsInto(whole);
    if (text.sliced(i).startsWith(separator)) {
        i += separator.size();
        mantissa = true;
        digitsInto(fraction);
    }
    if (!mantissa)
        return std::nullopt;
    c += whole.empty() ? "0" : whole;
    if (!fraction.empty())
        c += "." + fraction;

    if (i < n && (text[i] == u'E' || text[i] == u'e')) {
        ++i;
        std::string exponent = "e";
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            exponent.push_back(static_cast<char>(text[i++].unicode()));
        // A letter without digits means exponent 0, which the plain text can simply omit.
        if (digitsInto(exponent))
            c += exponent;
    }

    while (i < n && text[i] == u' ')
        ++i;
    if (i != n)
        return std::nullopt;
    return c;
}

struct Decimal {
    std::string digits; // significant digits, the first non-zero; empty for zero
    int exponent = 0;   // value = 0.digits * 10^exponent
    bool negative = false;
};

// The exact decimal expansion of a float; a double holds every float exactly and the widest
// expansion (the smallest subnormal) has 105 significant digits.
Decimal ExactDecimal(float value) {
    Decimal d;
    d.negative = std::signbit(value);
    if (value == 0.0f)
        return d;
    char buffer[160];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(static_cast<double>(value)),
                      std::chars_format::scientific, 120);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = text.find('e');
    d.digits.push_back(text[0]);
    d.digits.append(text.substr(2, e - 2));
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    int scientific = 0;
    std::from_chars(text.data() + e + 2, text.data() + text.size(), scientific);
    d.exponent = (text[e + 1] == '-' ? -scientific : scientific) + 1;
    return d;
}

// Keeps `keep` leading digits, rounding half away from zero; the exponent grows on a carry.
void RoundTo(Decimal &d, int keep) {
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    if (static_cast<size_t>(keep) >= d.digits.size())
        return;
    const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
    d.digits.resize(static_cast<size_t>(keep));
    if (up) {
        int k = keep - 1;
        while (k >= 0 && d.digits[static_cast<size_t>(k)] == '9')
            d.digits[static_cast<size_t>(k--)] = '0';
        if (k >= 0) {
            ++d.digits[static_cast<size_t>(k)];
        } else {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
}

constexpr int Precision = 7;
constexpr int Decimals = 10;

struct Formatted {
    QString text;
    bool fixed;
};

Formatted Format(float value, QStringView separator) {
    if (std::isnan(value))
        return {QStringLiteral("NAN"), false};
    if (std::isinf(value))
        return {value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF"), false};

    Decimal d = ExactDecimal(value);
    QString out;
    if (!d.digits.empty() && d.exponent <= Precision)
        RoundTo(d, std::min(Precision, d.exponent + Decimals));
    if (d.digits.empty())
        d.negative = false;
    if (d.negative)
        out += u'-';

    if (d.exponent > Precision) {
        // Too many digits before the separator for fixed notation: general form.
        RoundTo(d, Precision);
        out += QChar(d.digits[0]);
        if (d.digits.size() > 1) {
            out += separator;
            out += QString::fromLatin1(d.digits.data() + 1,
                                       static_cast<qsizetype>(d.digits.size() - 1));
        }
        out += u'E';
        out += QString::number(d.exponent - 1);
        return {out, false};
    }

    auto digitAt = [&](int position) { // position 0 is the first digit before the separator
        const int index = d.exponent - 1 - position;
        if (index < 0 || static_cast<size_t>(index) >= d.digits.size())
            return QChar(u'0');
        return QChar(d.digits[static_cast<size_t>(index)]);
    };
    for (int position = std::max(d.exponent, 1) - 1; position >= 0; --position)
        out += digitAt(position);
    out += separator;
    for (int position = -1; position >= -Decimals; --position)
        out += digitAt(position);
    return {out, true};
}

} // namespace

std::optional<uint32_t> ReadHex(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    uint32_t value = 0;
    for (QChar c : text) {
        const int digit = HexDigit(c);
        if (digit < 0 || value > 0x0FFFFFFFu)
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

std::optional<long double> ReadDecimal(QStringView text, QStringView separator) {
    const std::optional<std::string> c = NormaliseDecimal(text, SeparatorOrDot(separator));
    if (!c)
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long double value = strtold_l(c->c_str(), &end, CLocale());
    if (end != c->c_str() + c->size())
        return std::nullopt;
    // ERANGE also flags underflow, which reads as the subnormal or zero that strtold gives.
    if (errno == ERANGE && std::isinf(value))
        return std::nullopt;
    return value;
}

std::optional<uint32_t> ReadSingleWord(QStringView text, QStringView separator) {
    const std::optional<long double> value = ReadDecimal(text, separator);
    if (!value)
        return std::nullopt;
    // Halfway between FLT_MAX and 2^128 already rounds (to even) to infinity.
    constexpr long double limit = 0x1p128L - 0x1p103L;
    if (std::fabs(*value) >= limit)
        return std::nullopt;
    return std::bit_cast<uint32_t>(static_cast<float>(*value));
}

double RateToDouble(long double value) {
    // Same reasoning as for single precision: from half an ulp above DBL_MAX on, the
    // conversion would give infinity.
    constexpr long double limit = 0x1p1024L - 0x1p970L;
    if (std::fabs(value) >= limit)
        throw std::overflow_error("Floating point overflow");
    return static_cast<double>(value);
}

QString HexText(uint32_t value, int minDigits) {
    // Written straight into place: every sample shown goes through here.
    constexpr char16_t Digits[] = u"0123456789ABCDEF";
    char16_t digits[8];
    int count = 0;
    do {
        digits[7 - count++] = Digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    if (minDigits <= count)
        return QString(reinterpret_cast<const QChar *>(digits + 8 - count), count);
    QString text(minDigits, u'0');
    std::copy(digits + 8 - count, digits + 8,
              reinterpret_cast<char16_t *>(text.data()) + minDigits - count);
    return text;
}

QString FixedText(float value, QStringView separator) {
    return Format(value, SeparatorOrDot(separator)).text;
}

QString TrimZeros(QString text, QStringView separator) {
    separator = SeparatorOrDot(separator);
    qsizetype lead = 0;
    while (lead < text.size() && text[lead] == u'0')
        ++lead;
    text.remove(0, lead);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    else if (text.endsWith(separator))
        text.chop(separator.size());
    return text.isEmpty() ? QStringLiteral("0") : text;
}

QString DefaultText(int row, uint32_t word, QStringView separator) {
    if (row == 0)
        return HexText(word);
    separator = SeparatorOrDot(separator);
    Formatted f = Format(std::bit_cast<float>(word), separator);
    return f.fixed ? TrimZeros(std::move(f.text), separator) : f.text;
}

} // namespace tornavex
