// Each measure judged against its limit, and a run's verdict from its measures'.
#pragma once

#include "verdict/LimitsFile.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace tornavex {

// In the order a run's verdict takes them: any FAIL decides, then any ERROR, then any
// MARGINAL.
enum class BenchVerdict { Pass, Marginal, Error, Fail };

// "PASS", "MARGINAL", "FAIL", "ERROR".
QString VerdictText(BenchVerdict verdict);

// A measure's value, or why it has none.
struct MeasureValue {
    std::optional<double> value;
    QString reason;
    // Without a value, the board fails the measure all the same: its loop oscillates.
    bool fails = false;
};

struct MeasureResult {
    Limit limit;
    std::optional<double> value;
    BenchVerdict verdict = BenchVerdict::Error;
    QString reason; // for ERROR: why it could not be measured; for a FAIL without a value, why
};

// PASS inside the limits and farther than marginal from each; MARGINAL inside but within
// marginal of one (a bound itself is inside); FAIL outside, or without a value that
// measured says fails; ERROR without a finite value.
MeasureResult Judge(const Limit &limit, const MeasureValue &measured);

// FAIL if any fails, otherwise ERROR if any errs, otherwise MARGINAL if any is, else PASS.
BenchVerdict RunVerdict(std::span<const MeasureResult> results);

// Failing rows first, then ERROR, MARGINAL and PASS, each in the file's order.
std::vector<MeasureResult> FailingFirst(std::vector<MeasureResult> results);

} // namespace tornavex
