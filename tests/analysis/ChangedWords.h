// The default words with some rows changed, as a test sets a loop up.
#pragma once

#include "params/ParamWords.h"

#include <QList>
#include <QPair>

using Changes = QList<QPair<int, uint32_t>>;

inline tornavex::ParamWords With(const Changes &changes) {
    tornavex::ParamWords w = tornavex::DefaultWords();
    for (const auto &[row, word] : changes)
        w[static_cast<size_t>(row)] = word;
    return w;
}
