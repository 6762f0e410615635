/*
 * Formats measure results as an aligned text table and as a JSON array, both ordered by
 * FailingFirst so the two outputs agree. The table is built as strings first, because a column's
 * width is known only once its cells have been formatted.
 */
#include "BenchReport.h"

#include "verdict/TestRecord.h"

#include <QStringList>

#include <algorithm>

namespace tornavex::cli {

namespace {

QString Cell(const std::optional<double> &v) {
    return v ? QString::number(*v, 'g', 6) : QStringLiteral("-");
}

} // namespace

void WriteVerdictTable(QTextStream &out, const std::vector<MeasureResult> &results) {
    const std::vector<MeasureResult> rows = FailingFirst(results);
    std::vector<QStringList> cells{{"measure", "value", "low", "high", "verdict"}};
    for (const MeasureResult &r : rows)
        cells.push_back({LimitName(r.limit), Cell(r.value), Cell(r.limit.low), Cell(r.limit.high),
                         VerdictText(r.verdict)});
    // The header row is measured too, so a column is at least as wide as its title.
    std::array<qsizetype, 5> width{};
    for (const QStringList &row : cells)
        for (size_t c = 0; c < width.size(); ++c)
            width[c] = std::max(width[c], row[qsizetype(c)].size());
    // The header sits at index 0, so cells[k] belongs to rows[k - 1].
    for (size_t k = 0; k < cells.size(); ++k) {
        const QStringList &row = cells[k];
        QString line = QStringLiteral("  ") + row[0].leftJustified(width[0]);
        // Value, low and high are right-aligned; the verdict after them needs no padding, as only
        // a reason can follow it.
        for (qsizetype c = 1; c < 4; ++c)
            line += QStringLiteral("  ") + row[c].rightJustified(width[size_t(c)]);
        line += QStringLiteral("  ") + row[4];
        // Why a measure has no value goes beside it.
        if (k > 0 && !rows[k - 1].reason.isEmpty())
            line += QStringLiteral("  ") + rows[k - 1].reason;
        out << line << '\n';
    }
    out << "  verdict: " << VerdictText(RunVerdict(results)) << '\n';
}

QJsonArray MeasuresJson(const std::vector<MeasureResult> &results) {
    QJsonArray array;
    for (const MeasureResult &r : FailingFirst(results))
        array.append(MeasureJson(r));
    return array;
}

} // namespace tornavex::cli
