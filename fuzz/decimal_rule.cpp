// Differential fuzz target of the decimal rule, both as the rate reads it (extended precision)
// and as a register row reads it (then single precision).
// Input: one mode byte (bit 0: separator "," else "."; bit 1: the rest is UTF-8, else
// Latin-1), then the typed text.
// The reference is a transition table over character classes, builds its own plain text and
// uses the plain strtold under uselocale("C"); it judges overflow by the result being infinite.
// Signed zeros are compared bit for bit: "-0", "-." and a negative underflow must give -0 (and
// the word 0x80000000) in both, everything else +0.
#include "FuzzInput.h"
#include "params/NumberRules.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <string>

namespace {

enum Class { Blank, Sign, Digit, Separator, Exponent, Other, Classes };
enum State { Start, Signed, Whole, Fraction, Letter, ExpSigned, ExpDigits, Trailing, Error };

// Rows: states Start..Trailing; columns: character classes.
constexpr State Next[Trailing + 1][Classes] = {
    /* Start     */ {Start, Signed, Whole, Fraction, Error, Error},
    /* Signed    */ {Error, Error, Whole, Fraction, Error, Error},
    /* Whole     */ {Trailing, Error, Whole, Fraction, Letter, Error},
    /* Fraction  */ {Trailing, Error, Fraction, Error, Letter, Error},
    /* Letter    */ {Trailing, ExpSigned, ExpDigits, Error, Error, Error},
    /* ExpSigned */ {Trailing, Error, ExpDigits, Error, Error, Error},
    /* ExpDigits */ {Trailing, Error, ExpDigits, Error, Error, Error},
    /* Trailing  */ {Trailing, Error, Error, Error, Error, Error},
};

Class ClassOf(QChar c, QChar separator) {
    const char16_t u = c.unicode();
    if (u == u' ')
        return Blank;
    if (u == u'+' || u == u'-')
        return Sign;
    if (u >= u'0' && u <= u'9')
        return Digit;
    if (c == separator)
        return Separator;
    if (u == u'e' || u == u'E')
        return Exponent;
    return Other;
}

std::optional<long double> ReferenceDecimal(const QString &text, QChar separator) {
    std::string sign, whole, fraction, expSign, expDigits;
    State state = Start;
    for (QChar c : text) {
        const State next = Next[state][ClassOf(c, separator)];
        if (next == Error)
            return std::nullopt;
        const char ascii = static_cast<char>(c.unicode());
        if (next == Signed)
            sign = ascii;
        else if (next == Whole)
            whole += ascii;
        else if (next == Fraction && state == Fraction)
            fraction += ascii;
        else if (next == ExpSigned)
            expSign = ascii;
        else if (next == ExpDigits)
            expDigits += ascii;
        state = next;
    }
    if (state == Start || state == Signed)
        return std::nullopt;

    // Padding zeros everywhere keeps each part non-empty without changing the value.
    const std::string plain =
        sign + "0" + whole + "." + fraction + "0" + "e" + expSign + "0" + expDigits;
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t previous = uselocale(c);
    char *end = nullptr;
    const long double value = std::strtold(plain.c_str(), &end);
    uselocale(previous);
    if (end != plain.c_str() + plain.size())
        std::abort(); // the reference built text that strtold does not take: a reference bug
    if (std::isinf(value))
        return std::nullopt;
    return value;
}

std::optional<uint32_t> ReferenceSingle(std::optional<long double> value) {
    if (!value)
        return std::nullopt;
    const float single = static_cast<float>(*value);
    if (std::isinf(single))
        return std::nullopt;
    return std::bit_cast<uint32_t>(single);
}

// Only the 10 bytes of the x87 format carry the value; the rest is padding.
bool SameBits(long double a, long double b) {
    return std::memcmp(&a, &b, 10) == 0;
}

QString Describe(std::optional<long double> value) {
    if (!value)
        return QStringLiteral("invalid");
    char text[80];
    std::snprintf(text, sizeof text, "%.21Lg (%La)", *value, *value);
    return QString::fromLatin1(text);
}

QString Describe(std::optional<uint32_t> word) {
    return word ? QStringLiteral("0x%1").arg(*word, 8, 16, QChar(u'0')) : QStringLiteral("invalid");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Like the console: the process runs under the user's locale, which must not matter.
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    std::setlocale(LC_ALL, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return -1;
    const QString separator = (data[0] & 1) ? QStringLiteral(",") : QStringLiteral(".");
    const QString text = fuzz::Decode(data, size);

    const std::optional<long double> real = tornavex::ReadDecimal(text, separator);
    const std::optional<long double> reference = ReferenceDecimal(text, separator[0]);
    if (real.has_value() != reference.has_value() || (real && !SameBits(*real, *reference)))
        fuzz::Mismatch(text, "ReadDecimal", Describe(real), Describe(reference));

    const std::optional<uint32_t> word = tornavex::ReadSingleWord(text, separator);
    const std::optional<uint32_t> referenceWord = ReferenceSingle(reference);
    if (word != referenceWord)
        fuzz::Mismatch(text, "ReadSingleWord", Describe(word), Describe(referenceWord));

    // Whatever a row can hold, its formatted text must read again under the same separator.
    if (word) {
        const QString shown = tornavex::DefaultText(1, *word, separator);
        if (!tornavex::ReadSingleWord(shown, separator))
            fuzz::Mismatch(shown, "ReadSingleWord(DefaultText)", QStringLiteral("invalid"),
                           Describe(word));
    }
    return 0;
}
