/*
 * Turns measured values into verdicts: Judge rates one value against its limit, RunVerdict reduces
 * the results to the worst, and FailingFirst sorts them worst first. The last two compare
 * BenchVerdict values directly, so reordering the enumerators would change their results.
 */
#include "verdict/Verdict.h"

#include <algorithm>
#include <cmath>

namespace tornavex {

QString VerdictText(BenchVerdict verdict) {
    switch (verdict) {
    case BenchVerdict::Pass:
        return QStringLiteral("PASS");
    case BenchVerdict::Marginal:
        return QStringLiteral("MARGINAL");
    case BenchVerdict::Error:
        return QStringLiteral("ERROR");
    // Leaves the switch for the shared return, so a value outside the enum also reads FAIL.
    case BenchVerdict::Fail:
        break;
    }
    return QStringLiteral("FAIL");
}

MeasureResult Judge(const Limit &limit, const MeasureValue &measured) {
    MeasureResult result{limit, measured.value, BenchVerdict::Pass, {}};
    // Must come before the bounds: NaN compares false with both and would pass.
    if (!measured.value || !std::isfinite(*measured.value)) {
        result.verdict = measured.fails ? BenchVerdict::Fail : BenchVerdict::Error;
        result.reason =
            measured.reason.isEmpty() ? QStringLiteral("no value was measured") : measured.reason;
        result.value.reset();
        return result;
    }
    const double v = *measured.value;
    // With bounds 10 and 20 and marginal 1, 9.9 fails, 10 and 10.5 are marginal, and 11 passes
    // because the comparison is strict. With marginal 0, a value on a bound passes.
    if ((limit.low && v < *limit.low) || (limit.high && v > *limit.high))
        result.verdict = BenchVerdict::Fail;
    else if ((limit.low && v - *limit.low < limit.marginal) ||
             (limit.high && *limit.high - v < limit.marginal))
        result.verdict = BenchVerdict::Marginal;
    return result;
}

BenchVerdict RunVerdict(std::span<const MeasureResult> results) {
    // Without results the verdict stays PASS.
    BenchVerdict worst = BenchVerdict::Pass;
    for (const MeasureResult &r : results)
        worst = std::max(worst, r.verdict);
    return worst;
}

std::vector<MeasureResult> FailingFirst(std::vector<MeasureResult> results) {
    std::stable_sort(
        results.begin(), results.end(),
        [](const MeasureResult &a, const MeasureResult &b) { return a.verdict > b.verdict; });
    return results;
}

} // namespace tornavex
