// Differential fuzz target of the hexadecimal rule.
// Input: one mode byte (bit 1: the rest is UTF-8, else Latin-1), then the typed text.
// The reference counts significant digits instead of watching the running value: more than
// eight after the leading zeros can never fit, eight or fewer always do.
#include "FuzzInput.h"
#include "params/NumberRules.h"

#include <cstring>
#include <optional>

namespace {

std::optional<uint32_t> ReferenceHex(const QString &text) {
    static const char digits[] = "0123456789abcdef";
    QByteArray plain;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const char lower =
            (u >= u'A' && u <= u'F') ? static_cast<char>(u - u'A' + 'a') : static_cast<char>(u);
        if (u > 0x7F || lower == 0 || std::strchr(digits, lower) == nullptr)
            return std::nullopt;
        plain += lower;
    }
    if (plain.isEmpty())
        return std::nullopt;
    qsizetype first = 0;
    while (first < plain.size() - 1 && plain[first] == '0')
        ++first;
    if (plain.size() - first > 8)
        return std::nullopt;
    uint64_t value = 0;
    for (qsizetype i = first; i < plain.size(); ++i)
        value = value * 16 + static_cast<uint64_t>(std::strchr(digits, plain[i]) - digits);
    return static_cast<uint32_t>(value);
}

QString Describe(std::optional<uint32_t> word) {
    return word ? QStringLiteral("0x%1").arg(*word, 8, 16, QChar(u'0')) : QStringLiteral("invalid");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return -1;
    const QString text = fuzz::Decode(data, size);

    const std::optional<uint32_t> real = tornavex::ReadHex(text);
    const std::optional<uint32_t> reference = ReferenceHex(text);
    if (real != reference)
        fuzz::Mismatch(text, "ReadHex", Describe(real), Describe(reference));

    // What the console writes in hexadecimal must read back as the same word.
    if (real) {
        for (int width : {1, 8}) {
            const QString written = tornavex::HexText(*real, width);
            if (tornavex::ReadHex(written) != real)
                fuzz::Mismatch(written, "ReadHex(HexText)", Describe(tornavex::ReadHex(written)),
                               Describe(real));
        }
    }
    return 0;
}
