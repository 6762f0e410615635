#include "access/Devices.h"

#include "Quorlan.h"
#include "params/NumberRules.h"

#include <algorithm>
#include <array>

namespace tornavex {

QList<BoardEntry> ListBoards() {
    QList<BoardEntry> boards;
    const int32_t highest = BRD_GetHighestBoardIndex();
    // A board that leaves the identifier untouched shows the previous board's.
    uint32_t id = 0;
    for (int64_t k = 0; k <= highest; ++k) {
        std::array<char, NameCapacity> buffer{};
        uint32_t length = NameCapacity;
        const uint32_t status = BRD_GetNameA(k, NameCapacity, buffer.data(), &length);
        QString name;
        if (status != 0) {
            name = QStringLiteral("<Error %1 from BRD_GetName>").arg(status);
        } else {
            // The library's length is not trusted past the buffer it was given.
            const auto taken = std::min<uint32_t>(length, NameCapacity);
            name = QString::fromLocal8Bit(buffer.data(), static_cast<qsizetype>(taken));
        }
        BRD_GetDeviceID(k, &id);
        boards.append(
            {QStringLiteral("[%1] %2 - DeviceID: %3").arg(k).arg(name, HexText(id, 4)), id, name});
    }
    return boards;
}

QStringList BoardListTexts() {
    QStringList texts;
    for (const BoardEntry &board : ListBoards())
        texts.append(board.text);
    return texts;
}

} // namespace tornavex
