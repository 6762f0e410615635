/*
 * Turns the series' extents per pixel column into a frame: setters store state and ask for a
 * repaint, and Draw, run from paintEvent, does the rest. Its order matters: the margins fix the
 * plot area, the area's width fixes the columns, their extents fix an automatic y range, and only
 * then can values be mapped to pixels for grid, traces, labels and overlays. kept_ records what
 * the last extents were made from, so that a live window that has only moved on can reuse them.
 */
#include "plot/PlotView.h"

#include "plot/AxisTicks.h"
#include "plot/PlotLimits.h"

#include <QFontMetrics>
#include <QLine>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tornavex {

using namespace plot;

namespace {

constexpr int TickLength = 4;
// A pixel coordinate that QPainter can take, however far off the scale the value lies.
int Pixel(double p, int lo, int hi) {
    // An infinite p goes to the end on its side; NaN fails the comparison and lands on lo.
    if (!std::isfinite(p))
        return p > 0 ? hi : lo;
    return static_cast<int>(std::lround(std::clamp(p, double(lo), double(hi))));
}

} // namespace

PlotView::PlotView(QWidget *parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumSize(1, 1);
    // Qt then does not clear the widget before a paint, so Draw has to cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int PlotView::AddSeries(const QString &name, const QColor &colour, ColumnSource source) {
    series_.push_back({name, colour, true, std::move(source)});
    ResetData();
    return SeriesCount() - 1;
}

void PlotView::SetSeriesVisible(int series, bool visible) {
    // An unchanged state returns before ResetData, so repeated calls do not give up the kept
    // columns.
    if (series < 0 || series >= SeriesCount() || series_[series].visible == visible)
        return;
    series_[series].visible = visible;
    ResetData();
}

void PlotView::SetLegendVisible(bool visible) {
    // The legend lies over the traces' picture, so a repaint is enough and the kept columns still
    // hold.
    legend_ = visible;
    update();
}

void PlotView::SetSeriesSource(int series, ColumnSource source) {
    if (series < 0 || series >= SeriesCount())
        return;
    series_[series].source = std::move(source);
    ResetData();
}

bool PlotView::SeriesVisible(int series) const {
    return series >= 0 && series < SeriesCount() && series_[series].visible;
}

void PlotView::SetXScale(Scale scale) {
    xScale_ = scale;
    ++dataVersion_;
    // Puts the present range through the new scale's limits; this also ends a live window.
    SetXRange(xLo_, xHi_);
}

void PlotView::SetXRange(double lo, double hi) {
    if (!Finite(lo, hi))
        return;
    windowed_ = false;
    if (hi < lo)
        std::swap(lo, hi);
    if (xScale_ == Scale::Log10) {
        lo = std::max(lo, LogFloor);
        // Keeps hi above lo, as xPixel in Draw divides by the difference of their logarithms.
        hi = std::max(hi, lo * (1 + 1e-9));
    } else {
        // The least width grows with the ends: near 1e6 it is 1e-6, well above the spacing of
        // doubles there, so hi stays distinct from lo. The 1e-300 serves when both are zero.
        const double least = std::max(std::max(std::abs(lo), std::abs(hi)) * 1e-12, 1e-300);
        if (hi - lo < least)
            hi = lo + least;
        // Two finite ends can still lie too far apart for a double, such as -1e308 and 1e308.
        if (!std::isfinite(hi - lo))
            return;
    }
    xLo_ = lo;
    xHi_ = hi;
    update();
}

void PlotView::SetYScale(Scale scale) {
    yScale_ = scale;
    // A fixed range may reach zero or below, which SetYRange lifts to the log axis's limits. An
    // automatic one is left to the fit in Draw.
    if (scale == Scale::Log10 && !yAuto_)
        SetYRange(yLo_, yHi_);
    ResetData();
}

void PlotView::SetYRange(double lo, double hi) {
    if (!Finite(lo, hi))
        return;
    yAuto_ = false;
    if (hi < lo)
        std::swap(lo, hi);
    if (yScale_ == Scale::Log10) {
        yLo_ = std::max(lo, LogFloor);
        // At least one decade: 5 to 20 becomes 5 to 50.
        yHi_ = std::max(hi, yLo_ * 10);
        update();
        return;
    }
    if (!std::isfinite(hi - lo))
        return;
    if (hi - lo < minYSpan_) {
        // Widens about the middle: with a minimum span of 10, 3 to 5 becomes -1 to 9. The ends are
        // halved before adding because their sum could overflow.
        const double mid = lo / 2 + hi / 2;
        lo = mid - minYSpan_ / 2;
        hi = mid + minYSpan_ / 2;
    }
    yLo_ = lo;
    yHi_ = hi;
    update();
}

void PlotView::SetYAuto(bool on) {
    yAuto_ = on;
    update();
}

void PlotView::SetMinYSpan(double span) {
    // Draw widens flat data to this span and divides by the result, so zero, negative and
    // non-finite spans are ignored.
    if (std::isfinite(span) && span > 0)
        minYSpan_ = span;
    update();
}

void PlotView::SetXLabel(const QString &text) {
    xLabel_ = text;
    update();
}

void PlotView::SetYLabel(const QString &text) {
    yLabel_ = text;
    update();
}

void PlotView::SetNote(const QString &text) {
    if (note_ == text)
        return;
    note_ = text;
    update();
}

void PlotView::SetMarkers(std::vector<PlotMarker> markers) {
    markers_ = std::move(markers);
    update();
}

void PlotView::SetSeriesDashed(int series, bool dashed) {
    if (series < 0 || series >= SeriesCount())
        return;
    series_[series].dashed = dashed;
    // The data is the same, but the kept picture shows the trace in its old style.
    ResetData();
}

void PlotView::SetReadout(std::function<QString(double, double)> readout) {
    readout_ = std::move(readout);
}

void PlotView::SetXTickText(std::function<QString(double)> text) {
    xTickText_ = std::move(text);
    update();
}

void PlotView::SetYTickText(std::function<QString(double)> text) {
    yTickText_ = std::move(text);
    // PlotArea compares font, range and labels, but functions cannot be compared, so a new one has
    // to mark the margins stale here.
    margins_.valid = false;
    update();
}

QRect PlotView::PlotArea() const {
    // The margins measure a dozen texts: worked out again only when what they show changed,
    // not for each frame of a live window.
    Margins &m = margins_;
    // For the axis labels only empty or not counts: a label takes one text height whatever its
    // words.
    if (!m.valid || m.font != font() || m.yLo != yLo_ || m.yHi != yHi_ || m.yScale != yScale_ ||
        m.xLabel != !xLabel_.isEmpty() || m.yLabel != !yLabel_.isEmpty()) {
        const QFontMetrics fm(font());
        // Wide enough for a 16-bit code or the current range's ends.
        int tickWidth = fm.horizontalAdvance(QStringLiteral("-32768"));
        // A fixed count, since the one Draw uses depends on the height being worked out here.
        const AxisTicks yTicks = YTicks(8);
        for (double v : yTicks.values) {
            const QString text = yTickText_ ? yTickText_(v) : TickText(v, yTicks.step);
            tickWidth = std::max(tickWidth, fm.horizontalAdvance(text));
        }
        m.font = font();
        m.yLo = yLo_;
        m.yHi = yHi_;
        m.yScale = yScale_;
        m.xLabel = !xLabel_.isEmpty();
        m.yLabel = !yLabel_.isEmpty();
        m.left = (yLabel_.isEmpty() ? 0 : fm.height() + Gap) + tickWidth + Gap + TickLength;
        m.bottom = fm.height() + TickLength + Gap + (xLabel_.isEmpty() ? 0 : fm.height());
        // Tick labels are centred on their ticks, so one at the right or top edge reaches half its
        // size past the area.
        m.right = fm.horizontalAdvance(QStringLiteral("00000")) / 2 + Gap;
        m.top = Gap + fm.height() / 2;
        m.valid = true;
    }
    return QRect(m.left, m.top, width() - m.left - m.right, height() - m.bottom - m.top);
}

double PlotView::XAt(double px, const QRect &area) const {
    // Divides by the full width, so that Draw's column edges cover the whole range: with left 40
    // and width 100, pixel 40 gives xLo_ and pixel 140, one past the last column, gives xHi_.
    const double t = (px - area.left()) / std::max(area.width(), 1);
    if (xScale_ == Scale::Log10) {
        const double a = std::log10(xLo_), b = std::log10(xHi_);
        return std::pow(10.0, a + t * (b - a));
    }
    return xLo_ + t * (xHi_ - xLo_);
}

double PlotView::YAt(double py, const QRect &area) const {
    // The inverse of yPixel in Draw: the bottom row is yLo_ and the top row yHi_, so 101 rows make
    // 100 steps.
    const double t = (area.bottom() - py) / std::max(area.height() - 1, 1);
    if (yScale_ == Scale::Log10) {
        const double a = std::log10(yLo_), b = std::log10(yHi_);
        return std::pow(10.0, a + t * (b - a));
    }
    return yLo_ + t * (yHi_ - yLo_);
}

AxisTicks PlotView::YTicks(int maxCount) const {
    return yScale_ == Scale::Log10 ? Log10Ticks(yLo_, yHi_, maxCount)
                                   : LinearTicks(yLo_, yHi_, maxCount);
}

void PlotView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    Draw(painter);
}

void PlotView::Draw(QPainter &painter) {
    const QColor base = palette().color(QPalette::Base);
    const QRect area = PlotArea();
    if (area.width() < 2 || area.height() < 2) {
        painter.fillRect(rect(), base);
        // This frame leaves the kept picture behind, so the next one of usable size starts anew.
        kept_.valid = false;
        return;
    }
    // The plot area is the kept picture's, ground and grid included: only the margins here.
    painter.fillRect(0, 0, width(), area.top(), base);
    painter.fillRect(0, area.bottom() + 1, width(), height() - area.bottom() - 1, base);
    painter.fillRect(0, area.top(), area.left(), area.height(), base);
    painter.fillRect(area.right() + 1, area.top(), width() - area.right() - 1, area.height(), base);
    const int columns = area.width();

    // One more edge than columns. In a live window the edges are whole multiples of step, so a
    // column keeps its bounds as it moves left: gridEnd 1000, 400 columns and step 0.5 give edges
    // from 300 to 500.
    std::vector<double> edges(columns + 1);
    int64_t gridEnd = 0;
    double step = 0;
    const bool windowed = windowed_ && PlaceWindow(columns, gridEnd, step);
    for (int i = 0; i <= columns; ++i)
        edges[i] = windowed ? static_cast<double>(gridEnd - columns + i) * step
                            : XAt(area.left() + i, area);
    // The kept columns move left by shift when only time moved on since they were made.
    int shift = -1;
    // With 400 columns, gridEnd moving from 1000 to 1003 gives shift 3; from 400 on no kept column
    // is still in view, and shift stays -1. A NaN dataEnd_ fails its comparison and so rules out
    // reuse too.
    if (windowed && kept_.valid && kept_.step == step && kept_.columns == columns &&
        kept_.dataVersion == dataVersion_ && dataEnd_ >= kept_.dataEnd &&
        gridEnd >= kept_.gridEnd && gridEnd - kept_.gridEnd < columns)
        shift = static_cast<int>(gridEnd - kept_.gridEnd);
    const int from = FillExtents(edges, shift);
    // Written only now, as shift is measured against the previous frame's values.
    kept_.valid = windowed && std::isfinite(dataEnd_);
    kept_.step = step;
    kept_.gridEnd = gridEnd;
    kept_.columns = columns;
    kept_.dataVersion = dataVersion_;
    kept_.dataEnd = dataEnd_;

    // The ends start the wrong way round and infinite, so with no data the fits below are skipped
    // and the y range stays.
    double dataLo = std::numeric_limits<double>::infinity(), dataHi = -dataLo;
    const bool logY = yScale_ == Scale::Log10;
    for (const auto &ext : extents_)
        for (const ColumnExtent &e : ext)
            if (!std::isnan(e.min)) {
                // On a log axis what lies at or below zero has no place to be fitted.
                if (logY && !(e.max > 0))
                    continue;
                // A column from -2 to 5 counts on a log axis as 5 alone.
                dataLo = std::min(dataLo, logY && !(e.min > 0) ? e.max : e.min);
                dataHi = std::max(dataHi, e.max);
            }
    if (yAuto_ && logY && Finite(dataLo, dataHi) && dataLo > 0) {
        // A twentieth of the decades shown either side, at least one decade in all.
        const double lo = std::log10(dataLo), hi = std::log10(dataHi);
        // Data from 10 to 1000 gets a margin of 0.1 decades, about 7.9 to 1259. A lone 100 gets
        // 0.55, about 28 to 355.
        const double margin = std::max(hi - lo, 1.0) * 0.05 + std::max(0.0, 1 - (hi - lo)) / 2;
        yLo_ = std::pow(10.0, lo - margin);
        yHi_ = std::pow(10.0, hi + margin);
    } else if (yAuto_ && !logY && Finite(dataLo, dataHi) && std::isfinite(dataHi - dataLo)) {
        // Data from 2 to 4, with a smaller minimum span, is shown from 1.9 to 4.1.
        double span = std::max(dataHi - dataLo, minYSpan_);
        const double mid = dataLo / 2 + dataHi / 2;
        span *= 1.1;
        yLo_ = mid - span / 2;
        yHi_ = mid + span / 2;
    }
    const double ySpan = yHi_ - yLo_;
    // Worked out for a linear axis too, whose ends may be negative; the floor keeps log10 finite.
    const double logLo = std::log10(std::max(yLo_, LogFloor));
    const double logSpan = std::log10(std::max(yHi_, LogFloor)) - logLo;
    auto yPixel = [&](double y) {
        const double t =
            logY ? (std::log10(std::max(y, LogFloor)) - logLo) / logSpan : (y - yLo_) / ySpan;
        // Values off the scale stop one row outside the area, not on its edge.
        return Pixel(area.bottom() - t * (area.height() - 1), area.top() - 1, area.bottom() + 1);
    };
    // In a window with gridEnd 1000, 400 columns and step 0.5, x = 300.7 lies in grid column 601,
    // which is column 1 of the area.
    auto xPixel = [&](double x) {
        // A live window's x is its column, so that what the kept picture holds only moves.
        if (windowed)
            return Pixel(std::floor(x / step) - static_cast<double>(gridEnd - columns) +
                             area.left(),
                         area.left() - 1, area.right() + 1);
        double t;
        if (xScale_ == Scale::Log10)
            t = (std::log10(std::max(x, LogFloor)) - std::log10(xLo_)) /
                (std::log10(xHi_) - std::log10(xLo_));
        else
            t = (x - xLo_) / (xHi_ - xLo_);
        return Pixel(area.left() + t * (area.width() - 1), area.left() - 1, area.right() + 1);
    };

    // Grid and tick labels.
    const QFontMetrics fm(font());
    const QColor text = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid).lighter(150);
    // PlotLabels holds one font at a time and its Draw takes the painter's: if the two differed,
    // Width and Draw would keep clearing each other's entries.
    painter.setFont(font());
    const int xMax =
        std::max(2, area.width() / (labels_.Width(font(), QStringLiteral("-0.000")) * 2));
    const int yMax = std::max(2, area.height() / (fm.height() * 3));
    const AxisTicks xTicks =
        xScale_ == Scale::Log10 ? Log10Ticks(xLo_, xHi_, xMax) : LinearTicks(xLo_, xHi_, xMax);
    const AxisTicks yTicks = YTicks(yMax);
    Ground ground{base, grid, {}, {}, xTicks.step};
    for (double v : xTicks.values)
        ground.xs.push_back(xPixel(v));
    for (double v : yTicks.values)
        ground.ys.push_back(yPixel(v));
    // The picture covers the whole plot area, so frame, ticks and overlays have to follow it.
    DrawTraces(painter, area, shift, from, yPixel, ground);
    painter.setPen(QPen(text, 0));
    // An outline is drawn one pixel wider and higher than its rectangle, hence the -1.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    for (double v : xTicks.values) {
        const int x = xPixel(v);
        painter.drawLine(x, area.bottom(), x, area.bottom() + TickLength);
        const QString label = xTickText_ ? xTickText_(v) : TickText(v, xTicks.step);
        const int w = labels_.Width(font(), label);
        labels_.Draw(painter,
                     QRect(x - w / 2 - 1, area.bottom() + TickLength + 1, w + 2, fm.height()),
                     Qt::AlignCenter, label);
    }
    for (double v : yTicks.values) {
        const int y = yPixel(v);
        painter.drawLine(area.left() - TickLength, y, area.left(), y);
        const QString label = yTickText_ ? yTickText_(v) : TickText(v, yTicks.step);
        labels_.Draw(painter,
                     QRect(0, y - fm.height() / 2, area.left() - TickLength - 2, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, label);
    }
    if (!xLabel_.isEmpty())
        labels_.Draw(painter,
                     QRect(area.left(), height() - fm.height() - 1, area.width(), fm.height()),
                     Qt::AlignCenter, xLabel_);
    if (!yLabel_.isEmpty()) {
        painter.save();
        painter.translate(Gap / 2, area.center().y());
        // From here the box's x runs up the screen and its y to the right, so the text reads
        // upwards, centred on the area's height.
        painter.rotate(-90);
        const int w = labels_.Width(font(), yLabel_);
        labels_.Draw(painter, QRect(-w / 2 - 1, 0, w + 2, fm.height()), Qt::AlignCenter, yLabel_);
        painter.restore();
    }

    // xPixel refers to locals of Draw and must not be kept beyond this call.
    DrawOverlays(painter, area, xPixel);
}

} // namespace tornavex
