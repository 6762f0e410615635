// A bench run's verdict as tornavex-cli prints it: the measures' table, failing rows first,
// then the run's verdict line; and the same in JSON.
#pragma once

#include "verdict/Verdict.h"

#include <QJsonArray>
#include <QTextStream>

#include <vector>

namespace tornavex::cli {

// results in any order; the table puts failing rows first.
void WriteVerdictTable(QTextStream &out, const std::vector<MeasureResult> &results);
// Failing rows first, each as in the record.
QJsonArray MeasuresJson(const std::vector<MeasureResult> &results);

} // namespace tornavex::cli
