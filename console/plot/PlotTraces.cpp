#include "plot/PlotTraces.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace tornavex {

namespace {

// Points this many pixels apart or more are each marked with a dot.
constexpr int DotGap = 6;
// A dashed series draws this many columns, then leaves as many out.
constexpr int DashLength = 5;

} // namespace

// A column with points is a bar over its extent, joined to the column with points before
// it: from that one's last point to this one's first where the source gives them, as a
// scope draws its trace, else between the nearer ends of the two bars. So a trace is one
// connected line at every span; where its points lie DotGap pixels apart or more, each
// also gets a dot.
void ShapeTrace(const std::vector<ColumnExtent> &extents, int left, bool dashed,
                const std::function<int(double)> &yPixel, TraceShapes &shapes) {
    shapes.lines.clear();
    shapes.strokes.clear();
    shapes.dots.clear();
    std::vector<QPoint> points;
    int prevX = 0, prevTop = 0, prevBottom = 0, prevLast = 0;
    bool havePrev = false, prevEnds = false;
    int leastGap = std::numeric_limits<int>::max();
    const int columns = static_cast<int>(extents.size());
    for (int i = 0; i < columns; ++i) {
        const ColumnExtent &e = extents[i];
        if (std::isnan(e.min))
            continue;
        const int x = left + i;
        const int top = yPixel(e.max), bottom = yPixel(e.min);
        const bool ends = std::isfinite(e.first) && std::isfinite(e.last);
        if (dashed && (i / DashLength) % 2 == 1) {
            havePrev = false;
            continue;
        }
        const int first = ends ? yPixel(e.first) : 0;
        if (havePrev) {
            leastGap = std::min(leastGap, x - prevX);
            const bool apart = bottom < prevTop || top > prevBottom;
            // Next to each other, the join is a vertical step in this column: a line one
            // column wide would break a sharp edge in two halves.
            if (ends && prevEnds && x - prevX > 1)
                shapes.lines.emplace_back(prevX, prevLast, x, first);
            else if (ends && prevEnds && apart)
                shapes.lines.emplace_back(x, prevLast, x, first);
            else if (bottom < prevTop)
                shapes.lines.emplace_back(prevX, prevTop, x, bottom);
            else if (top > prevBottom)
                shapes.lines.emplace_back(prevX, prevBottom, x, top);
            else if (x - prevX > 1) {
                const int y = (std::max(top, prevTop) + std::min(bottom, prevBottom)) / 2;
                shapes.lines.emplace_back(prevX, y, x, y);
            }
        }
        shapes.strokes.emplace_back(x, top, 1, bottom - top + 1);
        if (ends)
            points.emplace_back(x, first);
        prevX = x;
        prevTop = top;
        prevBottom = bottom;
        prevLast = ends ? yPixel(e.last) : 0;
        prevEnds = ends;
        havePrev = true;
    }
    if (leastGap >= DotGap && points.size() == shapes.strokes.size())
        for (const QPoint &p : points)
            shapes.dots.emplace_back(p.x() - 1, p.y() - 1, 3, 3);
}

int BarBefore(const TraceShapes &shapes, int x) {
    const auto after = std::lower_bound(shapes.strokes.begin(), shapes.strokes.end(), x,
                                        [](const QRect &r, int at) { return r.x() < at; });
    return after == shapes.strokes.begin() ? x : std::prev(after)->x();
}

void PaintTrace(QPainter &painter, const TraceShapes &shapes, const QColor &colour, int fromX,
                int toX, const BarPixels &pixels) {
    // Each list runs left to right, so what reaches into the columns is a run of it.
    const auto run = [&](const auto &list, const auto &leftOf, const auto &rightOf) {
        const auto first = std::find_if(list.begin(), list.end(),
                                        [&](const auto &s) { return rightOf(s) >= fromX; });
        const auto last =
            std::find_if(first, list.end(), [&](const auto &s) { return leftOf(s) >= toX; });
        return std::make_pair(list.data() + (first - list.begin()), static_cast<int>(last - first));
    };
    const auto lineLeft = [](const QLine &l) { return l.x1(); };
    const auto lineRight = [](const QLine &l) { return l.x2(); };
    const auto rectLeft = [](const QRect &r) { return r.left(); };
    const auto rectRight = [](const QRect &r) { return r.right(); };
    const auto lines = run(shapes.lines, lineLeft, lineRight);
    const auto strokes = run(shapes.strokes, rectLeft, rectRight);
    const auto dots = run(shapes.dots, rectLeft, rectRight);
    painter.setPen(QPen(colour, 0));
    painter.drawLines(lines.first, lines.second);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    if (pixels.bits != nullptr && colour.alpha() == 255) {
        const QRgb rgb = colour.rgb();
        const QRect &clip = pixels.clip;
        for (const QRect &bar : std::span(strokes.first, static_cast<size_t>(strokes.second))) {
            const int x = bar.x();
            if (x < clip.left() || x > clip.right())
                continue;
            uchar *at = pixels.bits + static_cast<qsizetype>(x - pixels.origin.x()) * 4;
            for (int y = std::max(bar.top(), clip.top());
                 y <= std::min(bar.bottom(), clip.bottom()); ++y)
                *reinterpret_cast<QRgb *>(at + (y - pixels.origin.y()) * pixels.bytesPerLine) = rgb;
        }
    } else {
        // Strokes are filled rectangles: far cheaper than lines once they grow long.
        painter.drawRects(strokes.first, strokes.second);
    }
    painter.drawRects(dots.first, dots.second);
    painter.setBrush(Qt::NoBrush);
}

} // namespace tornavex
