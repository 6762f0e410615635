#pragma once

#include <QStringList>

#include <cstdint>

namespace tornavex {

// Capacity of the buffer the name call writes into.
inline constexpr uint32_t NameCapacity = 260;

struct BoardEntry {
    QString text; // "[k] name - DeviceID: XXXX"
    uint32_t id;  // the identifier shown
    QString name; // the name alone, as the library gave it
};

// Every board the library reports, by index.
QList<BoardEntry> ListBoards();

// One line per board the library reports, "[k] name - DeviceID: XXXX".
QStringList BoardListTexts();

} // namespace tornavex
