/*
 * Keeps the parameter rows in two forms: a constant list of names and default words, and a mutable
 * table seeded from it. Changes to RegTable therefore do not alter what DefaultWord returns, and
 * the simulated board's reset relies on that. A row's position is its identity: it sets the
 * register offset through ParamOffset and the coefficient that the loop model picks through its
 * Row enum, so rows cannot be moved on their own.
 */
#include "RegTable.h"

namespace tornavex {

namespace {
struct Row {
    const char *name;
    // Raw register bits, not a converted number: in the float rows 0x3F800000 is 1.0 and
    // 0x447A0000 is 1000.0.
    uint32_t word;
};

// Too many rows fail to compile, but too few would leave null names and zero words at the end.
// Control Command 3 sets bits 0 and 1, which closes the loop on both channels.
constexpr Row Defaults[RegCount] = {
    {"Control Command", 0x00000003},
    {"Sensor Input Conversion Gain1", 0x39A3D70A},
    {"Sensor Input Conversion Offset 1", 0x00000000},
    {"Sensor Input Conversion Gain2", 0x39A3D70A},
    {"Sensor Input Conversion Offset 2", 0x00000000},
    {"Reference Input 1", 0x00307333},
    {"Reference Input 2", 0x00318CCC},
    {"Reference Input Conversion Gain 1", 0x3CFA0000},
    {"Reference Input Conversion Offset 1", 0x447A0000},
    {"Reference Input Conversion Gain 2", 0x3CFA0000},
    {"Reference Input Conversion Offset 2", 0x447A0000},
    {"Sensor Filter Coefficient a1", 0x3E8FD220},
    {"Sensor Filter Coefficient a2", 0xBE3DF3B6},
    {"Sensor Filter Coefficient b0", 0x3E6786C2},
    {"Sensor Filter Coefficient b1", 0x3EE793DE},
    {"Sensor Filter Coefficient b2", 0x3E6786C2},
    {"Linearization 1 Polynomial a0", 0x447A0000},
    {"Linearization 1 Polynomial a1", 0x42C80000},
    {"Linearization 1 Polynomial a2", 0x00000000},
    {"Linearization 1 Polynomial a3", 0x00000000},
    {"Linearization 2 Polynomial a0", 0x447A0000},
    {"Linearization 2 Polynomial a1", 0x42C80000},
    {"Linearization 2 Polynomial a2", 0x00000000},
    {"Linearization 2 Polynomial a3", 0x00000000},
    {"Rotation Matrix a11", 0x3F800000},
    {"Rotation Matrix a12", 0x00000000},
    {"Rotation Matrix a21", 0x00000000},
    {"Rotation Matrix a22", 0x3F800000},
    {"PID Control Kf1", 0x3C23D70A},
    {"PID Control Kp1", 0x3B83126F},
    {"PID Control Ki1", 0x398D8EC9},
    {"PID Control Kd1", 0x3C23D70A},
    {"PID Control Kf2", 0x3C23D70A},
    {"PID Control Kp2", 0x3B83126F},
    {"PID Control Ki2", 0x398D8EC9},
    {"PID Control Kd2", 0x3C23D70A},
    {"PID Control SumError1", 0x49742400},
    {"PID Control SumError2", 0x49742400},
    {"PID Derivative Filter Coefficient a1", 0x3F7AEE63},
    {"PID Derivative Filter Coefficient b0", 0x3E4AC5B4},
    {"PID Derivative Filter Coefficient b1", 0xBE4AC5B4},
    {"Notch Filter Coefficient a1", 0x405B381D},
    {"Notch Filter Coefficient a2", 0xC09CB9F5},
    {"Notch Filter Coefficient a3", 0x40575C29},
    {"Notch Filter Coefficient a4", 0xBF7710CB},
    {"Notch Filter Coefficient b0", 0x3F7B7E91},
    {"Notch Filter Coefficient b1", 0xC05947AE},
    {"Notch Filter Coefficient b2", 0x409CBE0E},
    {"Notch Filter Coefficient b3", 0xC05947AE},
    {"Notch Filter Coefficient b4", 0x3F7B7E91},
    {"Notch Output Conversion Gain1", 0x454CCC00},
    {"Notch Output Conversion Offset 1", 0x00000000},
    {"Notch Output Conversion Gain2", 0x454CCC00},
    {"Notch Output Conversion Offset 2", 0x00000000},
    {"PID MaxControl", 0x41200000},
    {"PID MinControl", 0xC1200000},
};

} // namespace

// Does no bounds check; row must lie in 0 to RegCount - 1.
uint32_t DefaultWord(int row) {
    return Defaults[row].word;
}

// constinit forces the table to be built at compile time, so static initialisers in other sources
// can already use it.
constinit std::array<TRegEntry, RegCount> RegTable = [] {
    // The widget pointers keep their null defaults, so code must set them before using them.
    std::array<TRegEntry, RegCount> table{};
    for (int i = 0; i < RegCount; ++i)
        table[i] = TRegEntry{Defaults[i].name, Defaults[i].word};
    return table;
}();

} // namespace tornavex
