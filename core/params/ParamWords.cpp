/*
 * Copies one word per register row into a fixed array, either from a table's current values or
 * from the defaults.
 */
#include "params/ParamWords.h"

namespace tornavex {

ParamWords WordsOf(const std::array<TRegEntry, RegCount> &table) {
    ParamWords w{};
    for (int row = 0; row < RegCount; ++row)
        w[static_cast<size_t>(row)] = table[static_cast<size_t>(row)].Value;
    return w;
}

ParamWords DefaultWords() {
    ParamWords w{};
    for (int row = 0; row < RegCount; ++row)
        w[static_cast<size_t>(row)] = DefaultWord(row);
    return w;
}

} // namespace tornavex
