// How a board's 32-bit sample word splits into channel values, in codes.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

namespace tornavex {

enum class SampleFormat {
    Signed16x2,   // channel 1 in bits 31-16, channel 2 in bits 15-0, two's complement
    Unsigned16x2, // the same halves, unsigned
    Unsigned32,   // one channel, the whole word
};

inline constexpr std::array<SampleFormat, 3> SampleFormats{
    SampleFormat::Signed16x2, SampleFormat::Unsigned16x2, SampleFormat::Unsigned32};

// The name shown to the operator, e.g. "Two 16-bit channels, signed".
QString SampleFormatName(SampleFormat format);
// A short key for files and the command line: "s16x2", "u16x2", "u32".
QString SampleFormatKey(SampleFormat format);
// Reads a key or a shown name; nullopt for anything else.
std::optional<SampleFormat> SampleFormatFromText(QStringView text);

constexpr int ChannelCount(SampleFormat format) {
    return format == SampleFormat::Unsigned32 ? 1 : 2;
}

// Channel values of one word; ch2 is 0 for the one-channel format.
struct ChannelCodes {
    int64_t ch1;
    int64_t ch2;
};

constexpr ChannelCodes Decode(SampleFormat format, uint32_t word) {
    switch (format) {
    case SampleFormat::Signed16x2:
        return {static_cast<int16_t>(word >> 16), static_cast<int16_t>(word & 0xFFFF)};
    case SampleFormat::Unsigned16x2:
        return {static_cast<int64_t>(word >> 16), static_cast<int64_t>(word & 0xFFFF)};
    case SampleFormat::Unsigned32:
        break;
    }
    return {static_cast<int64_t>(word), 0};
}

} // namespace tornavex
