/*
 * Maps sample formats to the operator's name and to a short key, and reads either back by trying
 * the entries of SampleFormats against both texts.
 */
#include "stream/SampleFormat.h"

namespace tornavex {

QString SampleFormatName(SampleFormat format) {
    switch (format) {
    case SampleFormat::Signed16x2:
        return QStringLiteral("Two 16-bit channels, signed");
    case SampleFormat::Unsigned16x2:
        return QStringLiteral("Two 16-bit channels, unsigned");
    case SampleFormat::Unsigned32:
        break;
    }
    return QStringLiteral("One 32-bit channel, unsigned");
}

QString SampleFormatKey(SampleFormat format) {
    switch (format) {
    case SampleFormat::Signed16x2:
        return QStringLiteral("s16x2");
    case SampleFormat::Unsigned16x2:
        return QStringLiteral("u16x2");
    case SampleFormat::Unsigned32:
        break;
    }
    return QStringLiteral("u32");
}

// A key matches in any letter case, so "S16X2" gives Signed16x2, while a shown name must match
// exactly. A format missing from SampleFormats is never found here.
std::optional<SampleFormat> SampleFormatFromText(QStringView text) {
    for (SampleFormat format : SampleFormats)
        if (text.compare(SampleFormatKey(format), Qt::CaseInsensitive) == 0 ||
            text == SampleFormatName(format))
            return format;
    return std::nullopt;
}

} // namespace tornavex
