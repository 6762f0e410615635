#pragma once

#include "RegTable.h"

#include <QString>

#include <cstdint>

namespace tornavex {

// Resets the board twice, writes every parameter word, sets the A/D rate and then the
// start command, in that order and nothing else. pause() waits between and after resets.
// Returns the rate call's status: the sequence runs whole whatever it is, but a board that
// refused the rate keeps its own, and the caller must not take the one asked for.
uint32_t LoadAndStart(int64_t device, double rateHz, uint32_t startCommand,
                      const std::array<TRegEntry, RegCount> &table, void (*pause)());
// The same sequence with the words themselves.
uint32_t LoadAndStart(int64_t device, double rateHz, uint32_t startCommand,
                      const std::array<uint32_t, RegCount> &words, void (*pause)());

// "the board refused 0 Hz; it keeps its rate"
QString RateRefusalText(double rateHz);

// The warning for n invalid entries.
QString InvalidEntryText(int n);

// The board's settle time after a reset.
void PauseOneMillisecond();

} // namespace tornavex
