// What a plot draws over its traces: marks, cursors, legend, note and the hover readout.
#include "plot/PlotView.h"

#include "plot/PlotLimits.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace tornavex {

using namespace plot;

namespace {

// Paints on top of whatever the painter already holds, so the order of the code is the stacking
// order: marks lowest, then cursors, legend, note and last the hover readout. Marks and cursors
// are placed in data units, turned into pixels by the caller's xPixel and clipped to the inside of
// the frame. That clip ends with painter.restore(); what follows is placed in pixels, against the
// corners of the plot area or the pointer.
const char *const CursorNames[] = {"C1", "C2"};
// Reddish purple, apart from the channels' blue and orange for every kind of colour vision.
const QColor CursorColour(0xCC, 0x79, 0xA7);
// Bluish green for marks such as live writes.
const QColor MarkerColour(0x00, 0x9E, 0x73);

} // namespace

void PlotView::DrawOverlays(QPainter &painter, const QRect &area,
                            const std::function<int(double)> &xPixel) {
    const QFontMetrics fm(font());
    const QColor text = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid).lighter(150);
    painter.save();
    painter.setClipRect(area.adjusted(1, 1, -1, -1));
    // Marks: dashed lines labelled beside their top, under the cursors.
    for (const PlotMarker &m : markers_) {
        // A mark at NaN or outside the shown range is passed over before xPixel has to turn it
        // into a pixel.
        if (!std::isfinite(m.x) || m.x < xLo_ || m.x > xHi_)
            continue;
        const int x = xPixel(m.x);
        painter.setPen(QPen(MarkerColour, 0, Qt::DashLine));
        painter.drawLine(x, area.top(), x, area.bottom());
        if (m.label.isEmpty())
            continue;
        const int w = fm.horizontalAdvance(m.label) + 4;
        // The tag stands right of its line unless it would cross the right edge: with area.right()
        // 500 and w 40, a line at 490 gives min(492, 460), so the tag starts at 460 and lies over
        // the line.
        const QRect tag(std::min(x + 2, area.right() - w), area.top() + fm.height() + 2, w,
                        fm.height());
        painter.fillRect(tag, palette().color(QPalette::Base));
        painter.setPen(MarkerColour);
        painter.drawText(tag, Qt::AlignCenter, m.label);
    }
    // The cursors: dashed lines named at their foot, over the traces.
    if (cursorsVisible_)
        for (int c = 0; c < 2; ++c) {
            const double cx = cursorX_[c];
            if (!std::isfinite(cx) || cx < xLo_ || cx > xHi_)
                continue;
            const int x = xPixel(cx);
            painter.setPen(QPen(CursorColour, 0, Qt::DashLine));
            painter.drawLine(x, area.top(), x, area.bottom());
            const QString name = QLatin1String(CursorNames[c]);
            const int w = fm.horizontalAdvance(name) + 4;
            // At the bottom: the top-left corner holds the plot's note.
            const QRect tag(std::min(x + 2, area.right() - w), area.bottom() - fm.height() - 1, w,
                            fm.height());
            painter.fillRect(tag, palette().color(QPalette::Base));
            painter.setPen(CursorColour);
            painter.drawText(tag, Qt::AlignCenter, name);
        }
    painter.restore();

    // Legend in the top-right corner.
    int legendWidth = 0, shown = 0;
    // The widest visible name has to be known first, because the box is filled before its rows are
    // drawn on it.
    for (const Series &s : series_)
        if (s.visible) {
            legendWidth = std::max(legendWidth, labels_.Width(font(), s.name));
            ++shown;
        }
    if (legend_ && shown > 0) {
        const int swatch = 16;
        // Across, the box holds gap, swatch, gap, text and gap. Down, it holds one text line for
        // each visible series plus one Gap, which the starting y below splits between top and
        // bottom.
        QRect box(0, 0, legendWidth + swatch + 3 * Gap, shown * fm.height() + Gap);
        box.moveTopRight(area.topRight() + QPoint(-Gap, Gap));
        painter.fillRect(box, palette().color(QPalette::Base));
        painter.setPen(QPen(grid, 0));
        // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height,
        // so it is shrunk to keep the border on the filled box.
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        int y = box.top() + Gap / 2;
        for (const Series &s : series_) {
            if (!s.visible)
                continue;
            const int mid = y + fm.height() / 2;
            painter.fillRect(box.left() + Gap, mid - 1, swatch, 3, s.colour);
            painter.setPen(text);
            labels_.Draw(painter,
                         QRect(box.left() + swatch + 2 * Gap, y, legendWidth + Gap, fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, s.name);
            y += fm.height();
        }
    }
    if (!note_.isEmpty()) {
        painter.setPen(QColor(0xA0, 0x20, 0x20));
        painter.drawText(area.adjusted(Gap, Gap, -Gap, -Gap), Qt::AlignLeft | Qt::AlignTop, note_);
    }

    // The hover readout beside the cursor, kept inside the plot.
    if (hovering_ && readout_ && area.contains(hover_)) {
        const double y = YAt(hover_.y(), area);
        // The callback gets the pointer's place in data units. An empty answer leaves just the
        // dashed line, without a box.
        const QString readout = readout_(XAt(hover_.x(), area), y);
        painter.setPen(QPen(grid.darker(150), 0, Qt::DashLine));
        painter.drawLine(hover_.x(), area.top(), hover_.x(), area.bottom());
        if (!readout.isEmpty()) {
            // The large rectangle is just room to measure in; line breaks in the text are kept, so
            // the box fits a readout of several lines.
            QRect box = fm.boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignLeft, readout)
                            .adjusted(-Gap, -Gap / 2, Gap, Gap / 2);
            box.moveTopLeft(hover_ + QPoint(12, 12));
            // Flips to the other side of the pointer: with area.right() 500 and the pointer at
            // 480, a box 100 wide would end past 500, so its right edge moves to 468.
            if (box.right() > area.right())
                box.moveRight(hover_.x() - 12);
            if (box.bottom() > area.bottom())
                box.moveBottom(hover_.y() - 12);
            // Comes after the flips, so a box too large for the plot keeps its left and top edges,
            // where the text begins, in view.
            box.moveLeft(std::max(box.left(), area.left()));
            box.moveTop(std::max(box.top(), area.top()));
            painter.fillRect(box, palette().color(QPalette::ToolTipBase));
            painter.setPen(QPen(text, 0));
            painter.drawRect(box.adjusted(0, 0, -1, -1));
            painter.setPen(palette().color(QPalette::ToolTipText));
            painter.drawText(box.adjusted(Gap, Gap / 2, -Gap, -Gap / 2), Qt::AlignLeft, readout);
        }
    }
}

} // namespace tornavex
