// The live window's side of the plot: columns on a grid fixed in x, their extents and the
// traces' picture kept from frame to frame, so that a frame where only time moved on asks
// the sources for the newest columns and paints just those.
#include "plot/PlotView.h"

#include "plot/PlotLimits.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tornavex {

using namespace plot;

namespace {

// Moves an ARGB32 picture left by whole pixels; what comes in at the right is undefined.
void ScrollLeft(QImage &image, int by) {
    const size_t bytes = static_cast<size_t>(image.width() - by) * 4;
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        std::memmove(line, line + static_cast<ptrdiff_t>(by) * 4, bytes);
    }
}

// The plot area's ground and grid lines over the columns [x0, x1) of a painter in the
// widget's coordinates, as a whole picture has them there.
void PaintGround(QPainter &painter, const QRect &area, int x0, int x1, const std::vector<int> &xs,
                 const std::vector<int> &ys, const QColor &base, const QColor &grid) {
    const QRect columns(x0, area.top(), x1 - x0, area.height());
    painter.setClipRect(columns);
    painter.fillRect(columns, base);
    painter.setPen(QPen(grid, 0));
    for (const int x : xs)
        if (x >= x0 && x < x1)
            painter.drawLine(x, area.top(), x, area.bottom());
    for (const int y : ys)
        painter.drawLine(x0, y, x1 - 1, y);
}

} // namespace

void PlotView::SetXWindow(double span, double end) {
    if (!Finite(span, end) || !(span > 0))
        return;
    windowed_ = true;
    windowSpan_ = span;
    windowEnd_ = end;
    int64_t gridEnd = 0;
    double step = 0;
    if (!PlaceWindow(std::max(PlotArea().width(), 1), gridEnd, step))
        SetXRange(end - span, end);
    update();
}

bool PlotView::PlaceWindow(int columns, int64_t &gridEnd, double &step) {
    step = windowSpan_ / columns;
    // Within a hair of a column's edge is on it: a span ending on its own width stays there.
    const double at = std::ceil(windowEnd_ / step - 1e-6);
    if (xScale_ != Scale::Linear || !(step > 0) || !std::isfinite(at) || std::abs(at) > 1e15) {
        windowed_ = false;
        return false;
    }
    gridEnd = static_cast<int64_t>(at);
    xLo_ = static_cast<double>(gridEnd - columns) * step;
    xHi_ = static_cast<double>(gridEnd) * step;
    return true;
}

void PlotView::SetDataEnd(double x) {
    dataEnd_ = x;
}

void PlotView::ResetData() {
    ++dataVersion_;
    update();
}

int PlotView::FillExtents(std::span<const double> edges, int shift) {
    const int columns = static_cast<int>(edges.size()) - 1;
    extents_.resize(series_.size());
    int from = 0;
    if (shift >= 0) {
        // New columns, those that may hold data that came since, and one more for rounding.
        from = columns - shift;
        while (from > 0 && edges[from] > kept_.dataEnd)
            --from;
        from = std::max(from - 1, 0);
        for (size_t s = 0; s < series_.size(); ++s)
            if (series_[s].visible && series_[s].source &&
                extents_[s].size() != static_cast<size_t>(columns))
                from = 0;
    }
    for (size_t s = 0; s < series_.size(); ++s) {
        auto &ext = extents_[s];
        if (!series_[s].visible || !series_[s].source) {
            ext.clear();
            continue;
        }
        if (from > 0 && shift > 0)
            std::move(ext.begin() + shift, ext.end(), ext.begin());
        else
            ext.resize(static_cast<size_t>(columns));
        // One min/max pair per column from each visible series.
        const std::span<ColumnExtent> fresh = std::span(ext).subspan(static_cast<size_t>(from));
        std::fill(fresh.begin(), fresh.end(), ColumnExtent{Nan, Nan});
        series_[s].source(edges.subspan(static_cast<size_t>(from)), fresh);
        for (ColumnExtent &e : fresh) {
            if (!Finite(e.min, e.max))
                e = {Nan, Nan};
            else if (e.min > e.max)
                std::swap(e.min, e.max);
        }
    }
    return from;
}

void PlotView::DrawTraces(QPainter &painter, const QRect &area, int shift, int from,
                          const std::function<int(double)> &yPixel, const Ground &ground) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    shapes_.resize(series_.size());
    std::vector<bool> dotted(series_.size());
    bool dashed = false;
    for (size_t s = 0; s < series_.size(); ++s) {
        if (extents_[s].empty()) {
            shapes_[s] = {};
            continue;
        }
        ShapeTrace(extents_[s], area.left(), series_[s].dashed, yPixel, shapes_[s]);
        dotted[s] = !shapes_[s].dots.empty();
        dashed = dashed || series_[s].dashed;
    }
    // The kept picture holds where only time moved, by whole pixels: a dash's phase is
    // the column's place in the plot, so a dashed trace is drawn whole.
    const bool scroll = shift >= 0 && dpr == 1 && !dashed && kept_.area == area &&
                        layer_.size() == area.size() && kept_.yLo == yLo_ && kept_.yHi == yHi_ &&
                        kept_.dotted == dotted && kept_.base == ground.base &&
                        kept_.grid == ground.grid && kept_.xStep == ground.xStep &&
                        kept_.ys == ground.ys;
    int fromX = area.left();
    // What lies left of each trace's first bar joined points that have left the view.
    int leftTo = area.left();
    if (scroll) {
        // From the bar before the first new column, whose join into it changed, and one
        // more for a dot's reach.
        fromX = area.left() + from;
        for (const TraceShapes &shapes : shapes_)
            fromX = std::min(fromX, BarBefore(shapes, area.left() + from));
        fromX = std::max(fromX - 1, area.left());
        if (shift > 0) {
            ScrollLeft(layer_, shift);
            for (const TraceShapes &shapes : shapes_)
                if (!shapes.strokes.empty())
                    leftTo = std::max(leftTo, shapes.strokes.front().right() + 1);
            leftTo = std::min(leftTo, fromX);
        }
    } else {
        const QSize size = area.size() * dpr;
        if (layer_.size() != size)
            layer_ = QImage(size, QImage::Format_RGB32);
        layer_.setDevicePixelRatio(dpr);
    }
    kept_.area = area;
    kept_.yLo = yLo_;
    kept_.yHi = yHi_;
    kept_.dotted = std::move(dotted);
    kept_.base = ground.base;
    kept_.grid = ground.grid;
    kept_.xStep = ground.xStep;
    kept_.ys = ground.ys;
    // Taken before painting starts, so that the picture is not detached under the painter.
    BarPixels pixels;
    if (dpr == 1) {
        pixels.bits = layer_.bits();
        pixels.bytesPerLine = layer_.bytesPerLine();
        pixels.origin = area.topLeft();
    }
    QPainter traces(&layer_);
    traces.translate(-area.topLeft());
    const QRect inside = area.adjusted(1, 1, -1, -1);
    for (const auto &[x0, x1] :
         {std::pair(area.left(), leftTo), std::pair(fromX, area.right() + 1)}) {
        if (x1 <= x0)
            continue;
        PaintGround(traces, area, x0, x1, ground.xs, ground.ys, ground.base, ground.grid);
        pixels.clip = inside & QRect(x0, area.top(), x1 - x0, area.height());
        traces.setClipRect(pixels.clip);
        for (size_t s = 0; s < series_.size(); ++s)
            if (!extents_[s].empty())
                PaintTrace(traces, shapes_[s], series_[s].colour, x0, x1, pixels);
    }
    traces.end();
    painter.drawImage(area.topLeft(), layer_);
}

} // namespace tornavex
