// The shared plot: round ticks, curves through sparse points, what reaches the picture,
// and the mouse signals.
#include "console/ImagePixels.h"
#include "plot/AxisTicks.h"
#include "plot/HistoryColumns.h"
#include "plot/PlotColumns.h"
#include "plot/PlotTraces.h"
#include "plot/PlotView.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace tornavex;

namespace {

const QColor Blue(0x00, 0x72, 0xB2);
const QColor Orange(0xE6, 0x9F, 0x00);

QImage Picture(PlotView &plot) {
    QImage image(plot.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    plot.Draw(painter);
    return image;
}

// A sine over x, one column at a time, as a sampled source would give it.
ColumnSource Sine(double amplitude) {
    return [amplitude](std::span<const double> edges, std::span<ColumnExtent> out) {
        for (size_t i = 0; i < out.size(); ++i) {
            const double a = amplitude * std::sin(edges[i]), b = amplitude * std::sin(edges[i + 1]);
            out[i] = {std::min(a, b), std::max(a, b)};
        }
    };
}

// A history of channel 1 codes f(i), i < n, channel 2 zero, at 1 kHz.
std::unique_ptr<SampleHistory> History(int n, const std::function<int(int)> &f) {
    auto history = std::make_unique<SampleHistory>(12);
    RunInfo run;
    run.rateHz = 1000;
    history->Restart(run);
    std::vector<uint32_t> words;
    for (int i = 0; i < n; ++i)
        words.push_back(uint32_t(uint16_t(int16_t(f(i)))) << 16);
    history->Consume(0, words);
    return history;
}

// The plot area's columns that hold none of the colour, between the first and last that do.
QList<int> GapsIn(const QImage &image, const QRect &area, const QColor &colour) {
    QList<int> inked;
    for (int x = area.left() + 1; x < area.right(); ++x)
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            if (image.pixelColor(x, y) == colour) {
                inked << x;
                break;
            }
    QList<int> gaps;
    for (int k = 1; k < inked.size(); ++k)
        for (int x = inked[k - 1] + 1; x < inked[k]; ++x)
            gaps << x;
    return inked.size() < 2 ? QList<int>{-1} : gaps;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<double>)

class PlotViewTest : public QObject {
    Q_OBJECT
private slots:
    // A trace is one line at every span: flat runs, slow edges and sparse samples included.
    void traceIsConnected_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("slow ramp, 10 samples shown") << 0 << 0.0995 << 0.1095;
        QTest::newRow("square wave, all of 300 samples") << 1 << 0.0 << 0.299;
        QTest::newRow("square wave, 30 000 samples") << 2 << 0.0 << 29.999;
    }
    void traceIsConnected() {
        QFETCH(int, kind);
        QFETCH(double, from);
        QFETCH(double, to);
        const auto history = History(kind == 2 ? 30000 : 300, [kind](int i) {
            return kind == 0 ? i / 3 : (i / 25) % 2 ? -1000 : 32767;
        });
        PlotView plot;
        plot.resize(700, 300);
        plot.AddSeries("Channel 1", Blue, HistoryColumns(*history, 0, 1000, {}));
        plot.SetLegendVisible(false);
        plot.SetXRange(from, to);
        const QImage image = Picture(plot);
        const QList<int> gaps = GapsIn(image, plot.PlotArea(), Blue);
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("%1 empty columns, the first at %2")
                                                .arg(gaps.size())
                                                .arg(gaps.value(0))));
        if (kind == 0) {
            // Ten samples 70 px apart: each one marked with a dot, a 3 x 3 block where a
            // bare line is one pixel wide.
            QSet<int> centres;
            const QRect area = plot.PlotArea();
            for (int x = area.left() + 2; x < area.right() - 1; ++x)
                for (int y = area.top() + 2; y < area.bottom() - 1; ++y) {
                    bool block = true;
                    for (int dx = -1; dx <= 1 && block; ++dx)
                        for (int dy = -1; dy <= 1 && block; ++dy)
                            block = image.pixelColor(x + dx, y + dy) == Blue;
                    if (block)
                        centres << x;
                }
            int dots = 0;
            for (int x : centres)
                dots += !centres.contains(x - 1);
            QCOMPARE(dots, 10);
        }
    }

    // Bars stored straight into the kept picture are the pixels QPainter fills for them,
    // clipped alike: tall, short, reaching past the clip on each side, and outside it.
    void barsStoredAsPainted() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        std::vector<ColumnExtent> extents;
        for (int i = 0; i < 60; ++i) {
            const double lo = (i * 37) % 200 - 100, hi = lo + (i % 7) * 30;
            extents.push_back({lo, hi, nan, nan});
        }
        TraceShapes shapes;
        ShapeTrace(
            extents, 5, false, [](double v) { return int(std::lround(50 - v / 2)); }, shapes);
        QVERIFY(!shapes.strokes.empty());
        const QPoint origin(3, -2); // the painter's coordinates of pixel (0, 0)
        const QRect clip(12, 0, 40, 90);
        auto paint = [&](bool stored) {
            QImage image(80, 130, QImage::Format_RGB32);
            image.fill(Qt::white);
            BarPixels pixels;
            if (stored)
                pixels = {image.bits(), image.bytesPerLine(), origin, clip};
            QPainter painter(&image);
            painter.translate(-origin);
            painter.setClipRect(clip);
            PaintTrace(painter, shapes, Blue, 0, 100, pixels);
            return image;
        };
        const QImage painted = paint(false);
        int blue = 0;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x)
                blue += painted.pixelColor(x, y) == Blue;
        QVERIFY(blue > 500);
        QCOMPARE(paint(true), painted);
    }

    void ticks_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<bool>("log");
        QTest::addColumn<std::vector<double>>("expected");
        QTest::newRow("unit") << 0.0 << 1.0 << false
                              << std::vector<double>{0, 0.2, 0.4, 0.6, 0.8, 1};
        QTest::newRow("across zero") << -3.3 << 6.1 << false << std::vector<double>{-2, 0, 2, 4, 6};
        QTest::newRow("fives") << 0.0 << 24.0 << false << std::vector<double>{0, 5, 10, 15, 20};
        QTest::newRow("decades") << 0.5 << 2e3 << true << std::vector<double>{1, 10, 100, 1000};
        QTest::newRow("decades thinned")
            << 1.0 << 1e9 << true << std::vector<double>{1, 100, 1e4, 1e6, 1e8};
        QTest::newRow("inside one decade") << 2.0 << 9.0 << true << std::vector<double>{2, 4, 6, 8};
        QTest::newRow("empty range") << 1.0 << 1.0 << false << std::vector<double>{};
        QTest::newRow("not finite") << 0.0 << qInf() << false << std::vector<double>{};
    }
    void ticks() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(bool, log);
        QFETCH(std::vector<double>, expected);
        const AxisTicks ticks = log ? Log10Ticks(lo, hi, 5) : LinearTicks(lo, hi, 5);
        QCOMPARE(ticks.values.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            QVERIFY2(std::abs(ticks.values[i] - expected[i]) <= 1e-9 * std::abs(expected[i]),
                     qPrintable(QString::number(ticks.values[i])));
    }

    void tickTexts_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("text");
        QTest::newRow("decimals of the step") << 0.30000000000000004 << 0.1 << "0.3";
        QTest::newRow("no minus zero") << -1e-17 << 0.1 << "0";
        QTest::newRow("codes stay whole") << -32000.0 << 2000.0 << "-32000";
        QTest::newRow("decade") << 1e4 << 0.0 << "10k";
        QTest::newRow("small decade") << 0.001 << 0.0 << "0.001";
        QTest::newRow("large linear") << 2.5e6 << 5e5 << "2.5M";
    }
    void tickTexts() {
        QFETCH(double, value);
        QFETCH(double, step);
        QFETCH(QString, text);
        QCOMPARE(TickText(value, step), text);
    }

    void curveJoinsSparsePoints() {
        // Three points over ten columns: every column between them has a value on the line.
        const ColumnSource curve = CurveColumns({0, 4, 10}, {0, 8, 2});
        std::vector<double> edges;
        for (int i = 0; i <= 10; ++i)
            edges.push_back(i);
        std::vector<ColumnExtent> out(10);
        curve(edges, out);
        QCOMPARE(out[0].min, 0.0);
        QCOMPARE(out[0].max, 2.0);
        QCOMPARE(out[3].max, 8.0);
        QCOMPARE(out[4].min, 7.0);
        QCOMPARE(out[9].min, 2.0);
        // Outside the points there is nothing.
        std::vector<double> beyond{11, 12};
        std::vector<ColumnExtent> none(1);
        curve(beyond, none);
        QVERIFY(std::isnan(none[0].min));
    }

    void drawsEachVisibleSeries() {
        PlotView plot;
        plot.resize(400, 200);
        plot.SetXRange(0, 20);
        const int s1 = plot.AddSeries("Channel 1", Blue, Sine(100));
        plot.AddSeries("Channel 2", Orange, Sine(50));
        QImage image = Picture(plot);
        QVERIFY(Pixels(image, Blue) > 200);
        QVERIFY(Pixels(image, Orange) > 200);
        plot.SetSeriesVisible(s1, false);
        image = Picture(plot);
        QCOMPARE(Pixels(image, Blue), 0);
        QVERIFY(Pixels(image, Orange) > 200);
        // Autoscale fitted the visible series, with a margin.
        QVERIFY(plot.YLo() < -50 && plot.YLo() > -60);
    }

    // Levels over five decades on a log axis: the fit spans them by their logarithms, the
    // middle decade is drawn in the middle, and values at or below zero move nothing.
    void logLevelAxis() {
        PlotView plot;
        plot.resize(400, 300);
        plot.SetXRange(0, 5);
        plot.SetYScale(PlotView::Scale::Log10);
        std::vector<double> x, y;
        for (int i = 0; i <= 500; ++i) {
            x.push_back(i / 100.0);
            y.push_back(std::pow(10.0, i / 100.0 - 2));
        }
        plot.AddSeries("decades", Blue, CurveColumns(x, y));
        plot.AddSeries("zero and below", Orange, CurveColumns({0, 5}, {0, -1}));
        const QImage image = Picture(plot);
        QVERIFY2(plot.YLo() > 0.001 && plot.YLo() < 0.01, qPrintable(QString::number(plot.YLo())));
        QVERIFY2(plot.YHi() > 1000 && plot.YHi() < 10000, qPrintable(QString::number(plot.YHi())));
        // At x = 2.5 the curve is at 10^0.5, the middle of the axis's logarithms.
        const QRect area = plot.PlotArea();
        const int column = area.left() + (area.width() - 1) / 2;
        QList<int> rows;
        for (int r = area.top() + 1; r < area.bottom(); ++r)
            if (image.pixelColor(column, r) == Blue)
                rows << r;
        QVERIFY(!rows.isEmpty());
        QVERIFY2(std::abs(rows.first() - area.center().y()) <= 3,
                 qPrintable(QString::number(rows.first())));
        // Back to linear: the fit takes in the zeros and negatives again.
        plot.SetYScale(PlotView::Scale::Linear);
        Picture(plot);
        QVERIFY(plot.YLo() < -1);
    }

    void badValuesAndTinySizes() {
        // A constant, values that are not finite, a log axis, and sizes down to one pixel.
        PlotView plot;
        plot.SetXScale(PlotView::Scale::Log10);
        plot.SetXRange(-5, 1e5); // the low end is kept above zero
        QVERIFY(plot.XLo() > 0);
        plot.SetMinYSpan(10);
        plot.AddSeries("constant", Blue, [](auto, std::span<ColumnExtent> out) {
            for (auto &e : out)
                e = {7, 7};
        });
        plot.AddSeries("broken", Orange, [](auto, std::span<ColumnExtent> out) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            for (size_t i = 0; i < out.size(); ++i)
                out[i] = i % 3 == 0 ? ColumnExtent{nan, 1} : ColumnExtent{qInf(), -qInf()};
        });
        plot.SetNote("off the scale");
        for (QSize size : {QSize(500, 300), QSize(40, 30), QSize(3, 3), QSize(1, 1)}) {
            plot.resize(size);
            const QImage image = Picture(plot);
            QCOMPARE(image.size(), size);
            QVERIFY(std::isfinite(plot.YLo()) && std::isfinite(plot.YHi()));
            QVERIFY(plot.YHi() - plot.YLo() >= 10);
        }
        plot.resize(500, 300);
        QVERIFY(Pixels(Picture(plot), Blue) > 100);
    }

    void mouseSignalsAndNavigation() {
        PlotView plot;
        plot.resize(400, 200);
        plot.SetXRange(0, 100);
        QSignalSpy zoomed(&plot, &PlotView::WheelZoomed);
        QSignalSpy dragged(&plot, &PlotView::Dragged);
        QSignalSpy doubled(&plot, &PlotView::DoubleClicked);
        const QPoint mid = plot.PlotArea().center();
        QWheelEvent wheel(mid, plot.mapToGlobal(mid), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plot, &wheel);
        QCOMPARE(zoomed.count(), 1);
        QVERIFY(zoomed[0][1].toDouble() < 1);
        QTest::mousePress(&plot, Qt::LeftButton, {}, mid);
        QTest::mouseMove(&plot, mid + QPoint(40, 0));
        QTest::mouseRelease(&plot, Qt::LeftButton, {}, mid + QPoint(40, 0));
        QCOMPARE(dragged.count(), 1);
        QVERIFY(dragged[0][0].toDouble() < dragged[0][1].toDouble());
        QTest::mouseDClick(&plot, Qt::LeftButton, {}, mid);
        QCOMPARE(doubled.count(), 1);

        // Zooming keeps the point under the cursor; panning moves the range with the drag.
        plot.ZoomX(25, 0.5);
        QCOMPARE(plot.XLo(), 12.5);
        QCOMPARE(plot.XHi(), 62.5);
        plot.PanX(30, 20);
        QCOMPARE(plot.XLo(), 22.5);
        plot.SetXScale(PlotView::Scale::Log10);
        plot.SetXRange(10, 1000);
        plot.ZoomX(100, 0.5);
        QVERIFY(std::abs(plot.XLo() - std::sqrt(1000.0)) < 1e-6);
        plot.PanX(100, 10);
        QVERIFY(std::abs(plot.XHi() - std::sqrt(1000.0) * 100) < 1e-6);
    }
};

QTEST_MAIN(PlotViewTest)
#include "tst_plotview.moc"
