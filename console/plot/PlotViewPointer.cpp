// The plot under the pointer: its cursors, zoom by the wheel, pan by dragging, and the
// readout where the pointer rests.
#include "plot/PlotView.h"

#include "plot/PlotLimits.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tornavex {

using namespace plot;

namespace {

// A press this close to a cursor's line drags it.
constexpr int CursorGrab = 4;

} // namespace

// Any drag ends here too, or a cursor hidden in mid-drag would go on sending CursorMoved.
void PlotView::SetCursorsVisible(bool visible) {
    cursorsVisible_ = visible;
    draggingCursor_ = -1;
    update();
}

// An unchanged value costs no repaint. NaN is accepted and takes the cursor out of view, since
// drawing and CursorNear both skip a cursor that is not finite.
void PlotView::SetCursorX(int cursor, double x) {
    if (cursor < 0 || cursor > 1 || (cursorX_[cursor] == x))
        return;
    cursorX_[cursor] = x;
    update();
}

double PlotView::CursorX(int cursor) const {
    return cursor == 0 || cursor == 1 ? cursorX_[cursor] : Nan;
}

std::optional<double> PlotView::HoverX() const {
    const QRect area = PlotArea();
    if (!hovering_ || !area.contains(hover_))
        return std::nullopt;
    return XAt(hover_.x(), area);
}

int PlotView::CursorNear(int px) const {
    if (!cursorsVisible_)
        return -1;
    const QRect area = PlotArea();
    // Starts one past the grab distance and is compared strictly, so 4 pixels still catches and 5
    // does not; at equal distance C1 wins.
    int best = -1, bestDistance = CursorGrab + 1;
    for (int c = 0; c < 2; ++c) {
        if (!std::isfinite(cursorX_[c]) || xHi_ <= xLo_)
            continue;
        // The cursor's place as a fraction of the range, 0 at xLo_ and 1 at xHi_. On a log axis
        // from 1 to 1000, a cursor at 10 lies at 1/3.
        const double t = (xScale_ == Scale::Log10)
                             ? (std::log10(std::max(cursorX_[c], LogFloor)) - std::log10(xLo_)) /
                                   (std::log10(xHi_) - std::log10(xLo_))
                             : (cursorX_[c] - xLo_) / (xHi_ - xLo_);
        const double at = area.left() + t * (area.width() - 1);
        // Capped before the cast, because a cursor far outside the range could give a distance
        // that no int holds.
        const int distance = static_cast<int>(std::min(std::abs(at - px), 1e6));
        if (distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

void PlotView::ZoomX(double x, double factor) {
    if (!Finite(x, factor) || factor <= 0)
        return;
    if (xScale_ == Scale::Log10) {
        const double c = std::log10(std::max(x, LogFloor));
        const double a = std::log10(xLo_), b = std::log10(xHi_);
        SetXRange(std::pow(10.0, c - (c - a) * factor), std::pow(10.0, c + (b - c) * factor));
    } else {
        SetXRange(x - (x - xLo_) * factor, x + (xHi_ - x) * factor);
    }
}

// Shifts the range so that the value from comes to lie where to was: 10 to 20, dragged from 15 to
// 17, becomes 8 to 18. On a log axis a shift is a ratio, which needs both values above zero.
void PlotView::PanX(double from, double to) {
    if (!Finite(from, to))
        return;
    if (xScale_ == Scale::Log10) {
        if (from > 0 && to > 0)
            SetXRange(xLo_ * (from / to), xHi_ * (from / to));
    } else {
        SetXRange(xLo_ + (from - to), xHi_ + (from - to));
    }
}

void PlotView::wheelEvent(QWheelEvent *event) {
    const QRect area = PlotArea();
    // One notch is 120 units; finer devices send fractions, which the power below turns into
    // equally finer zoom.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0 || area.width() < 2)
        return;
    // A notch up narrows the range by a fifth.
    emit WheelZoomed(XAt(event->position().x(), area), std::pow(0.8, steps));
    event->accept();
}

void PlotView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    const double x = XAt(pos.x(), PlotArea());
    // Ctrl places C1 and Shift C2 where clicked; a press on a cursor's line drags it.
    if (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) {
        // Ctrl wins if both keys are held. The cursor jumps at once and stays grabbed, so moving
        // on drags it.
        const int cursor = event->modifiers() & Qt::ControlModifier ? 0 : 1;
        draggingCursor_ = cursor;
        emit CursorMoved(cursor, x);
        return;
    }
    draggingCursor_ = CursorNear(pos.x());
    if (draggingCursor_ >= 0)
        return;
    dragging_ = true;
    dragFrom_ = pos;
}

void PlotView::mouseMoveEvent(QMouseEvent *event) {
    const QPoint pos = event->position().toPoint();
    hovering_ = true;
    hover_ = pos;
    if (draggingCursor_ >= 0 && (event->buttons() & Qt::LeftButton))
        emit CursorMoved(draggingCursor_, XAt(pos.x(), PlotArea()));
    else if (dragging_ && pos.x() != dragFrom_.x()) {
        const QRect area = PlotArea();
        // Both ends are converted under the same range, before the signal, whose receiver may
        // change that range. dragFrom_ then moves up, so each signal carries just the step since
        // the last one.
        const double from = XAt(dragFrom_.x(), area), to = XAt(pos.x(), area);
        dragFrom_ = pos;
        emit Dragged(from, to);
    }
    if (readout_)
        update();
}

void PlotView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
        draggingCursor_ = -1;
    }
}

void PlotView::mouseDoubleClickEvent(QMouseEvent *event) {
    emit DoubleClicked(XAt(event->position().x(), PlotArea()));
}

void PlotView::leaveEvent(QEvent *) {
    hovering_ = false;
    update();
}

} // namespace tornavex
