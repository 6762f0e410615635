// The traces of a plot as shapes in widget pixels: from each column's extent, a bar per
// column with points and the joins between neighbours, and dots where points lie apart.
// Kept apart from the painting so that a scrolled picture can repaint just its newest
// columns with exactly the shapes a whole frame would paint there.
#pragma once

#include "plot/PlotColumns.h"

#include <QColor>
#include <QLine>
#include <QRect>

#include <functional>
#include <vector>

class QPainter;

namespace tornavex {

struct TraceShapes {
    std::vector<QLine> lines;
    std::vector<QRect> strokes;
    std::vector<QRect> dots;
};

// Column i of extents is drawn at pixel column left + i; yPixel maps a value to its row.
// A dashed trace leaves out every other run of a few columns.
void ShapeTrace(const std::vector<ColumnExtent> &extents, int left, bool dashed,
                const std::function<int(double)> &yPixel, TraceShapes &shapes);

// The pixel column of the last bar left of pixel column x, or x itself when there is none.
int BarBefore(const TraceShapes &shapes, int x);

// Where bars may go straight into an opaque 32-bit picture under the painter: QPainter fills
// a one-pixel-wide rectangle a row at a time, at many times the cost of storing its pixels.
struct BarPixels {
    uchar *bits = nullptr; // none: bars go through the painter
    qsizetype bytesPerLine = 0;
    QPoint origin; // the painter's coordinates of the picture's pixel (0, 0)
    QRect clip;    // in the painter's coordinates
};

// Paints the shapes that reach into pixel columns [fromX, toX), in the order a whole trace
// is painted: joins, bars, dots.
void PaintTrace(QPainter &painter, const TraceShapes &shapes, const QColor &colour, int fromX,
                int toX, const BarPixels &pixels = {});

} // namespace tornavex
