/*
 * Starts a board through a fixed chain of register writes, and words the messages that go with it.
 * The table overload only gathers the Value fields and hands them to the overload that takes
 * words, so the order of the hardware calls is kept in one place.
 */
#include "access/TestSequence.h"

#include "Quorlan.h"

#include <chrono>
#include <thread>

namespace tornavex {

QString InvalidEntryText(int n) {
    const QString count =
        n == 1 ? QStringLiteral("1 entry is") : QStringLiteral("%1 entries are").arg(n);
    return count + QStringLiteral(" invalid(red). Please correct and try again.");
}

void PauseOneMillisecond() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QString RateRefusalText(double rateHz) {
    // Fifteen significant digits keep a rate such as 1000000 written out; at the default six it
    // would read 1e+06.
    return QStringLiteral("the board refused %1 Hz; it keeps its rate")
        .arg(QString::number(rateHz, 'g', 15));
}

uint32_t LoadAndStart(int64_t device, double rateHz, uint32_t startCommand,
                      const std::array<uint32_t, RegCount> &words, void (*pause)()) {
    BRD_Reset(device);
    pause();
    BRD_Reset(device);
    pause();
    for (int row = 0; row < RegCount; ++row)
        PIO_Out32(device, ParamOffset(row), words[row]);
    const uint32_t rateStatus = ADC_SetRate(device, 0, rateHz);
    PIO_Out32(device, StartOffset, startCommand);
    return rateStatus;
}

uint32_t LoadAndStart(int64_t device, double rateHz, uint32_t startCommand,
                      const std::array<TRegEntry, RegCount> &table, void (*pause)()) {
    std::array<uint32_t, RegCount> words{};
    for (int row = 0; row < RegCount; ++row)
        words[row] = table[row].Value;
    return LoadAndStart(device, rateHz, startCommand, words, pause);
}

} // namespace tornavex
