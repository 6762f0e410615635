#pragma once

#include <QStringList>

#include <cstdint>

namespace tornavex {

// Capacity of the buffer the name call writes into.
inline constexpr uint32_t NameCapacity = 260;

// One line per board the library reports, "[k] name - DeviceID: XXXX".
QStringList BoardListTexts();

} // namespace tornavex
