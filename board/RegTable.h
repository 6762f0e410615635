// The board's register map and the table of its 56 parameter registers.
#pragma once

#include <array>
#include <cstdint>

class QLabel;
class QLineEdit;

namespace tornavex {

inline constexpr uint32_t CountOffset = 0x28;
inline constexpr uint16_t DataOffset = 0x30;
inline constexpr uint32_t StartOffset = 0x38;
inline constexpr uint32_t ParamBase = 0x80;

// The count register's values that mean "nothing valid to read".
inline constexpr uint32_t CountInvalid = 0xFFFFFFFF;
inline constexpr uint32_t CountNotStarted = 0xAA55AA55;

inline constexpr int RegCount = 56;

struct TRegEntry {
    const char *Name;
    uint32_t Value; // row 0: an integer; rows 1..55: an IEEE single bit pattern
    QLabel *NameLabel = nullptr;
    QLineEdit *ValueEdit = nullptr;
};

extern std::array<TRegEntry, RegCount> RegTable;

constexpr uint32_t ParamOffset(int row) {
    return ParamBase + 4u * static_cast<uint32_t>(row);
}

// The power-on default word of a row, as the table starts out.
uint32_t DefaultWord(int row);

} // namespace tornavex
