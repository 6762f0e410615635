// The 56 words a Test sends, one per register row: the model every part reads rows from.
#pragma once

#include "RegTable.h"

#include <array>
#include <cstdint>

namespace tornavex {

using ParamWords = std::array<uint32_t, RegCount>;

// The words of a table as they stand (what a Test would send).
ParamWords WordsOf(const std::array<TRegEntry, RegCount> &table);
// The power-on words.
ParamWords DefaultWords();

} // namespace tornavex
