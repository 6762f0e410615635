// A live window keeps its picture and draws only the newest columns: every frame of a
// scrolling minute must be the picture a whole redraw of the same state gives.
#include "plot/HistoryColumns.h"
#include "plot/PlotView.h"
#include "stream/SampleHistory.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace tornavex;

namespace {

const QColor Blue(0x00, 0x72, 0xB2);
const QColor Orange(0xE6, 0x9F, 0x00);

// Both channels of a run at rateHz, as the scope plots them: each column from the samples
// read so far.
struct LivePlot {
    SampleHistory &history;
    double rateHz;
    PlotView view;

    LivePlot(SampleHistory &h, double rate) : history(h), rateHz(rate) {
        view.resize(640, 360);
        // A grid that shows, so that one moved by a pixel differs from the whole redraw's.
        QPalette palette = view.palette();
        palette.setColor(QPalette::Mid, Qt::darkGray);
        view.setPalette(palette);
        for (int ch = 0; ch < 2; ++ch)
            view.AddSeries(QStringLiteral("Channel %1").arg(ch + 1), ch ? Orange : Blue,
                           [this, ch](std::span<const double> edges, std::span<ColumnExtent> out) {
                               HistoryColumns(history, ch, rateHz, {}, history.End())(edges, out);
                           });
    }
    // As the scope's frame: the span ending at the newest sample.
    void Follow(double span) {
        const double end = static_cast<double>(history.End()) / rateHz;
        view.SetXWindow(span, std::max(end, span));
        view.SetDataEnd((static_cast<double>(history.End()) - 0.5) / rateHz);
    }
};

// Channel 1 an oscillation whose frequency drifts, with a step now and then that moves the
// autoscale; channel 2 a slow ramp with noise.
uint32_t Word(uint64_t i, double rateHz) {
    const double t = static_cast<double>(i) / rateHz;
    const double step = (static_cast<int>(t / 7) % 3) * 4000.0;
    const double a = 9000 * std::sin(2 * M_PI * (3 + t / 20) * t) + step;
    const double b = 200 * t - 6000 + static_cast<double>((i * 2654435761u) % 97);
    const auto code = [](double v) { return static_cast<uint16_t>(static_cast<int16_t>(v)); };
    return uint32_t{code(a)} << 16 | code(b);
}

QImage Full(LivePlot &live, double span) {
    live.Follow(span);
    live.view.ResetData();
    return live.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class PlotScrollTest : public QObject {
    Q_OBJECT
private slots:
    void framesEqualWholeRedraws_data() {
        QTest::addColumn<double>("rateHz");
        QTest::addColumn<double>("span");
        QTest::newRow("dense: 100 kHz, 1 s, bars per column") << 100000.0 << 1.0;
        QTest::newRow("about a sample a column: 1 kHz, 0.5 s") << 1000.0 << 0.5;
        QTest::newRow("sparse: 1 kHz, 0.1 s, joins across columns and dots") << 1000.0 << 0.1;
    }
    void framesEqualWholeRedraws() {
        QFETCH(double, rateHz);
        QFETCH(double, span);
        SampleHistory history(22);
        RunInfo run;
        run.rateHz = rateHz;
        history.Restart(run);
        LivePlot live(history, rateHz), whole(history, rateHz);

        // A minute at 30 frames a second, the samples of a frame arriving at once.
        const int frames = 60 * 30;
        uint64_t next = 0;
        int compared = 0, scrolled = 0;
        QImage previous;
        for (int frame = 1; frame <= frames; ++frame) {
            const auto due = static_cast<uint64_t>(std::llround(frame * rateHz / 30));
            std::vector<uint32_t> words;
            for (; next < due; ++next)
                words.push_back(Word(next, rateHz));
            history.Consume(history.End(), words);
            live.Follow(span);
            const QImage shown = live.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
            scrolled += !previous.isNull() && shown != previous;
            previous = shown;
            if (frame % 97 != 0 && frame != frames)
                continue;
            const QImage expected = Full(whole, span);
            ++compared;
            if (shown != expected) {
                int differing = 0;
                for (int y = 0; y < shown.height(); ++y)
                    for (int x = 0; x < shown.width(); ++x)
                        differing += shown.pixel(x, y) != expected.pixel(x, y);
                QFAIL(qPrintable(QStringLiteral("frame %1: %2 pixels differ from a whole redraw")
                                     .arg(frame)
                                     .arg(differing)));
            }
        }
        QVERIFY(compared >= 18);
        // The picture did move: the comparison is of live frames, not of a still one.
        QVERIFY(scrolled > frames / 2);
    }
};

QTEST_MAIN(PlotScrollTest)
#include "tst_plotscroll.moc"
