// A QPainter plot of several series against one x axis, each axis linear or logarithmic. Each frame
// asks every visible series for one min/max pair per pixel column, so the cost of a frame
// depends on the plot's width, not on how many points lie behind it.
#pragma once

#include "plot/AxisTicks.h"
#include "plot/PlotColumns.h"
#include "plot/PlotLabels.h"
#include "plot/PlotTraces.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace tornavex {

// A labelled dashed vertical line at x, e.g. a live write in a stream of samples.
struct PlotMarker {
    double x = 0;
    QString label;
};

class PlotView : public QWidget {
    Q_OBJECT
public:
    enum class Scale { Linear, Log10 };

    explicit PlotView(QWidget *parent = nullptr);

    // Series are drawn in the order added, later ones on top. Returns the series' number.
    int AddSeries(const QString &name, const QColor &colour, ColumnSource source);
    int SeriesCount() const { return static_cast<int>(series_.size()); }
    void SetSeriesVisible(int series, bool visible);
    bool SeriesVisible(int series) const;
    // New data for a series; its name, colour and visibility stay.
    void SetSeriesSource(int series, ColumnSource source);

    // The x interval shown. On a log axis both ends are kept above zero.
    void SetXScale(Scale scale);
    void SetXRange(double lo, double hi);
    // A live window: the span ending at end, its columns on a grid fixed in x (the right end
    // rounded up to a whole column), so that as end moves on the picture moves by whole
    // columns and only the newest are drawn anew. SetXRange leaves it.
    void SetXWindow(double span, double end);
    // Series data lying before x no longer changes: data only grows to the right. In a
    // window, frames then ask the sources only for the columns from there on. ResetData:
    // the data changed anywhere. Without SetDataEnd every frame asks for all columns.
    void SetDataEnd(double x);
    void ResetData();
    double XLo() const { return xLo_; }
    double XHi() const { return xHi_; }

    // A fixed y range turns autoscale off; autoscale fits the visible series at each frame,
    // never narrower than the minimum span, and turning it off keeps the range last shown.
    void SetYRange(double lo, double hi);
    void SetYAuto(bool on);
    bool YAuto() const { return yAuto_; }
    void SetMinYSpan(double span);
    // A log y axis keeps both ends above zero and fits only the values above it.
    void SetYScale(Scale scale);
    Scale YScale() const { return yScale_; }
    double YLo() const { return yLo_; }
    double YHi() const { return yHi_; }

    void SetXLabel(const QString &text);
    void SetYLabel(const QString &text);
    // Shown in the plot's top-left corner when not empty, e.g. "off the scale".
    void SetNote(const QString &text);
    // The series' names in the top-right corner; on by default. Off where the window
    // names the curves itself and the corner's data must stay visible.
    void SetLegendVisible(bool visible);
    // Two vertical cursors, C1 (0) and C2 (1), at x positions (NaN: not placed), drawn
    // while shown. Ctrl+click asks for C1 and Shift+click for C2 where clicked, and a press
    // on a cursor's line drags it: each emits CursorMoved, and the owner places the cursor
    // (snapped to its data, say) with SetCursorX.
    void SetCursorsVisible(bool visible);
    bool CursorsVisible() const { return cursorsVisible_; }
    void SetCursorX(int cursor, double x);
    double CursorX(int cursor) const;
    // Marks drawn over the series; replaces the earlier ones.
    void SetMarkers(std::vector<PlotMarker> markers);
    // A dashed series, e.g. a prediction or a reference beside measured data.
    void SetSeriesDashed(int series, bool dashed);

    // The x under the mouse while it is over the plot area.
    std::optional<double> HoverX() const;

    // The hover text for the point (x, y) under the cursor; none when not set.
    void SetReadout(std::function<QString(double x, double y)> readout);
    // Tick texts for an axis; a compact number by default.
    void SetXTickText(std::function<QString(double)> text);
    void SetYTickText(std::function<QString(double)> text);

    // The area inside the axes, in widget pixels.
    QRect PlotArea() const;
    // Draws the whole widget into a painter the size of the widget (also used by paintEvent).
    void Draw(QPainter &painter);

    // Zooms x by factor (> 1 widens) keeping x at its place; pans so from lands at to.
    // Connect the signals to these for the plain behaviour.
    void ZoomX(double x, double factor);
    void PanX(double from, double to);

signals:
    void WheelZoomed(double x, double factor);
    void Dragged(double from, double to);
    void DoubleClicked(double x);
    void CursorMoved(int cursor, double x);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Series {
        QString name;
        QColor colour;
        bool visible = true;
        ColumnSource source;
        bool dashed = false;
    };
    double XAt(double px, const QRect &area) const;
    double YAt(double py, const QRect &area) const;
    // The y axis's ticks for a plot area this many ticks high.
    AxisTicks YTicks(int maxCount) const;
    // The window's columns for a plot area this many columns wide; false when it has none.
    bool PlaceWindow(int columns, int64_t &gridEnd, double &step);
    // Each visible series' extent per column, into extents_; from the kept ones, moved by
    // shift, where they still hold. Returns the first column the sources were asked for.
    int FillExtents(std::span<const double> edges, int shift);
    // The plot area's ground and grid lines at these pixels, under the traces.
    struct Ground {
        QColor base, grid;
        std::vector<int> xs, ys;
        double xStep = 0;
    };
    // The ground, grid and traces into layer_, repainting from the first changed column
    // where the kept picture only moved, and layer_ over the plot area.
    void DrawTraces(QPainter &painter, const QRect &area, int shift, int from,
                    const std::function<int(double)> &yPixel, const Ground &ground);
    // Marks, cursors, legend, note and readout over the plot area; xPixel maps x to a column.
    void DrawOverlays(QPainter &painter, const QRect &area,
                      const std::function<int(double)> &xPixel);
    // The cursor whose line is within a grab of pixel column px, or -1.
    int CursorNear(int px) const;

    std::vector<Series> series_;
    Scale xScale_ = Scale::Linear;
    Scale yScale_ = Scale::Linear;
    double xLo_ = 0, xHi_ = 1;
    double yLo_ = -1, yHi_ = 1;
    bool yAuto_ = true;
    bool legend_ = true;
    double minYSpan_ = 1e-9;
    QString xLabel_, yLabel_, note_;
    std::function<QString(double, double)> readout_;
    std::function<QString(double)> xTickText_, yTickText_;
    bool hovering_ = false;
    QPoint hover_;
    bool dragging_ = false;
    QPoint dragFrom_;
    std::vector<PlotMarker> markers_;
    bool cursorsVisible_ = false;
    double cursorX_[2] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::quiet_NaN()};
    int draggingCursor_ = -1;

    // PlotArea's margins and what they were measured for.
    struct Margins {
        bool valid = false;
        QFont font;
        double yLo = 0, yHi = 0;
        Scale yScale = Scale::Linear;
        bool xLabel = false, yLabel = false;
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    mutable Margins margins_;

    bool windowed_ = false;
    double windowSpan_ = 1, windowEnd_ = 1;
    double dataEnd_ = std::numeric_limits<double>::quiet_NaN();
    int dataVersion_ = 0;
    // What the kept extents and picture were made from.
    struct Kept {
        bool valid = false;
        double step = 0;
        int64_t gridEnd = 0;
        int columns = 0;
        int dataVersion = 0;
        double dataEnd = 0;
        QRect area;
        double yLo = 0, yHi = 0;
        std::vector<bool> dotted;
        QColor base, grid;
        double xStep = 0;
        std::vector<int> ys;
    } kept_;
    std::vector<std::vector<ColumnExtent>> extents_;
    std::vector<TraceShapes> shapes_;
    // The plot area's picture: ground, grid and traces.
    QImage layer_;
    PlotLabels labels_;
};

} // namespace tornavex
