// The step window's results: the edge table with its mean and spread, the edges overlaid,
// and the twin's prediction for the newest edge.
#include "step/StepUnit.h"

#include "plot/PlotColumns.h"
#include "plot/PlotView.h"
#include "session/BoardSession.h"
#include "step/StepTable.h"

#include <QTableWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tornavex {

using namespace steptable;

namespace {

const QString Dash = QStringLiteral("\u2014");

// The numbers of one edge in the table's column order; NaN where there is none.
std::array<double, ColumnCount> Figures(const EdgeResult &e) {
    const double nan = std::nan("");
    auto or_ = [nan](const auto &v) { return v ? double(*v) : nan; };
    const EdgeMeasures &m = e.measured, &p = e.predicted;
    const bool predicted = e.predictedKnown && p.step;
    return {double(e.edge),
            nan,
            m.from,
            m.to,
            m.step ? or_(m.delaySamples) : nan,
            m.step ? or_(m.riseS) : nan,
            m.step ? m.overshootPct : nan,
            m.step ? or_(m.settlingS) : nan,
            m.final,
            predicted ? or_(p.riseS) : nan,
            predicted ? p.overshootPct : nan,
            predicted ? or_(p.settlingS) : nan};
}

// Decimals of each column: levels and delays in whole codes and samples, times to the
// sample at the run's rate, overshoots to a tenth of a percent.
int Decimals(int column, double rateHz) {
    switch (column) {
    case 5:
    case 7:
    case 9:
    case 11:
        return std::clamp(int(std::ceil(std::log10(std::max(rateHz, 1.0)) - 1e-9)), 0, 9);
    case 6:
    case 10:
        return 1;
    default:
        return 0;
    }
}

QString Cell(double v, int decimals) {
    if (!std::isfinite(v))
        return Dash;
    // No "-0" for a figure that rounds to nothing.
    return QString::number(std::abs(v) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : v, 'f', decimals);
}

} // namespace

void TStepForm::ShowEdges() {
    const std::vector<EdgeResult> &edges = Edges();
    const int rows = int(edges.size());
    EdgeTable->setRowCount(rows + (rows > 0 ? 1 : 0));
    auto set = [&](int row, int column, const QString &text) {
        QTableWidgetItem *item = EdgeTable->item(row, column);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            EdgeTable->setItem(row, column, item);
        }
        if (item->text() != text)
            item->setText(text);
    };
    // The last row's figures come from the values as shown, so that they agree with them.
    std::array<std::vector<double>, ColumnCount> shown;
    for (int r = 0; r < rows; ++r) {
        const EdgeResult &e = edges[size_t(r)];
        const auto figures = Figures(e);
        for (int c = 0; c < ColumnCount; ++c) {
            if (c == 0)
                set(r, c, QString::number(e.edge));
            else if (c == 1)
                set(r, c, e.rising ? QStringLiteral("rising") : QStringLiteral("falling"));
            else if (c == 4 && !e.measured.step)
                set(r, c, QStringLiteral("no step"));
            else if (c >= 9 && !e.predictedKnown)
                set(r, c, QStringLiteral("\u2026"));
            else {
                const QString text = Cell(figures[size_t(c)], Decimals(c, rate_));
                set(r, c, text);
                if (std::isfinite(figures[size_t(c)]))
                    shown[size_t(c)].push_back(text.toDouble());
            }
        }
    }
    if (rows == 0)
        return;
    // The last row: each column's mean ± standard deviation over the edges that have it, a
    // decimal finer than the column. From, To and Final mix both directions: no mean.
    set(rows, 0, QStringLiteral("mean \u00B1 sd"));
    for (int c : {1, 2, 3, 8})
        set(rows, c, QString());
    for (int c = 4; c < ColumnCount; ++c) {
        if (c == 8)
            continue;
        const MeanSd f = MeanAndSd(shown[size_t(c)]);
        const int decimals = Decimals(c, rate_) + 1;
        set(rows, c,
            f.n == 0 ? Dash
                     : Cell(f.mean, decimals) + QStringLiteral(" \u00B1 ") + Cell(f.sd, decimals));
    }
    ShowOverlay();
}

void TStepForm::ShowOverlay() {
    if (!Run())
        return;
    const StepOverlay overlay = Run()->Overlay();
    auto curve = [&](const auto &values) {
        std::vector<double> x, y;
        for (size_t i = 0; i < values.size(); ++i) {
            x.push_back((double(i) + 0.5) * overlay.columnSeconds);
            y.push_back(double(values[i]));
        }
        return CurveColumns(std::move(x), std::move(y));
    };
    for (int k = 0; k < OverlayKeptCurves; ++k) {
        const bool have = size_t(k) < overlay.curves.size();
        StepPlot->SetSeriesVisible(k, have);
        if (have)
            StepPlot->SetSeriesSource(k, curve(overlay.curves[size_t(k)].values));
    }
    StepPlot->SetSeriesSource(MeanSeries, curve(overlay.mean));
    if (!overlay.mean.empty())
        StepPlot->SetXRange(0, double(overlay.mean.size()) * overlay.columnSeconds);
    ShowPrediction();
}

void TStepForm::ShowPrediction() {
    if (curve_.valid() && curve_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const EdgePrediction p = curve_.get();
        const double span = p.measures.to - p.measures.from;
        // Per column the mean of its samples, scaled as the measured overlay is.
        std::vector<double> x, y;
        const size_t n = p.after.size();
        const size_t columns = std::min<size_t>(n, OverlayColumns);
        for (size_t c = 0; c < columns && span != 0; ++c) {
            const size_t lo = c * n / columns, hi = (c + 1) * n / columns;
            double sum = 0;
            for (size_t i = lo; i < hi; ++i)
                sum += p.after[i];
            x.push_back((double(lo + hi) / 2) / rate_);
            y.push_back((sum / double(hi - lo) - p.measures.from) / span);
        }
        StepPlot->SetSeriesSource(PredictedSeries, CurveColumns(std::move(x), std::move(y)));
    }
    if (!Run() || Run()->Edges().empty() || curve_.valid())
        return;
    // The newest edge with the board's words now, the reference at its level before.
    const EdgeResult &e = Run()->Edges().back();
    ParamWords words = session_->Board().Known() ? session_->Board().Words() : curveWords_;
    words[size_t(row_)] = e.fromWord;
    if (curveAsked_ && words == curveWords_ && e.toWord == curveTo_)
        return;
    curveAsked_ = true;
    curveWords_ = words;
    curveTo_ = e.toWord;
    curve_ =
        std::async(std::launch::async, &RunEdgePrediction, words, Run()->Plan().channel, e.toWord,
                   rate_, Run()->DwellSampleCount(), model_, std::optional<EdgeHistory>{});
}

} // namespace tornavex
