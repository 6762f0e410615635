// The scope on the simulated board, on a simulated clock: an oscillating loop paused,
// zoomed and panned still shows its data and its measurements.
#include "common/ProgramFont.h"
#include "console/Console.h"
#include "plot/PlotView.h"
#include "scope/ScopeUnit.h"
#include "sim/SimControl.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace tornavex;

namespace {

// Runs the scope window against the simulated board on a clock that moves only when the test moves
// it. The simulation reads Now through the clock installed before the test, and each poll adds 100
// ms to it before calling the main window's poll handler, so the amount of data depends on ticks
// and not on machine speed. The test lets a loop swing, then pauses, zooms and drags the view.
// After each of these it checks the pixels of both traces and the cells of the measurement table.
std::chrono::nanoseconds Now{};

const QColor Blue(0x00, 0x72, 0xB2);
const QColor Orange(0xE6, 0x9F, 0x00);

// The share of the plot area's columns that hold the colour.
double Coverage(const QImage &image, const QRect &area, const QColor &colour) {
    // The one-pixel border is left out, so width - 2 columns are scanned: for a width of 100,
    // columns 1 to 98. Only an exact colour match counts, not a blended edge pixel.
    int inked = 0;
    for (int x = area.left() + 1; x < area.right(); ++x)
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            if (image.pixelColor(x, y) == colour) {
                ++inked;
                // One match settles the column, so a tall stroke counts no more than a thin one.
                break;
            }
    return double(inked) / std::max(1, area.width() - 2);
}

double PeakPeak(const TScopeForm *scope) {
    bool ok = false;
    const double value = scope->MeasureTable->item(0, 3)->text().toDouble(&ok);
    // A cell without a number, such as the dash, gives -1, which fails the callers' "> 1000"
    // checks.
    return ok ? value : -1;
}

} // namespace

class ScopeSimTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        UseProgramFont();
        quorlan_sim::SetClock([] { return Now; });
        quorlan_sim::Configure(quorlan_sim::DefaultSettings());
    }
    void cleanupTestCase() { quorlan_sim::ResetClock(); }

    void pausedOscillationStaysInView() {
        Console console;
        console.main.ScopeAction->trigger();
        TScopeForm *scope = console.main.ScopeForm;
        QVERIFY(scope);
        console.main.RateEdit->setText("1000");
        console.Row(29)->setText("0.04"); // PID Control Kp1: the loop swings
        console.main.TestButton->click();
        auto poll = [&](int ticks) {
            for (int tick = 0; tick < ticks; ++tick) {
                Now += std::chrono::milliseconds(100);
                console.main.PollTimeTimer();
            }
        };
        // 30 ticks of 100 ms make 3 s of simulated time, about 3000 samples at 1000 Hz.
        poll(30);
        QTest::qWait(300); // the table follows at most four times a second
        scope->Redraw();
        const double before = PeakPeak(scope);
        QVERIFY2(before > 1000, qPrintable(QString::number(before)));

        auto shows = [&](const char *what) {
            scope->Redraw();
            const QImage image = scope->ScopeView->grab().toImage();
            const QRect area = scope->ScopeView->PlotArea();
            const double blue = Coverage(image, area, Blue), orange = Coverage(image, area, Orange);
            QVERIFY2(blue > 0.8 && orange > 0.8, qPrintable(QStringLiteral("%1: channel 1 in %2, "
                                                                           "channel 2 in %3")
                                                                .arg(what)
                                                                .arg(blue)
                                                                .arg(orange)));
            // Row 1 is channel 2; a dash in one of its first five cells means nothing was measured
            // there.
            for (int column = 0; column < 5; ++column)
                QVERIFY2(scope->MeasureTable->item(1, column)->text() != QStringLiteral("\u2014"),
                         what);
        };
        scope->PauseButton->click();
        poll(10); // acquisition goes on behind the pause
        shows("paused");
        QVERIFY2(
            std::abs(PeakPeak(scope) - before) <= 0.01 * before,
            qPrintable(QStringLiteral("%1 before, %2 paused").arg(before).arg(PeakPeak(scope))));
        // The time stays at the 30 ticks before the pause; the 10 ticks since do not move it.
        QVERIFY(scope->ScopeStatus->text().startsWith("Paused at t = 3 s; double-click for live"));

        const double mid = scope->ScopeView->XLo() / 2 + scope->ScopeView->XHi() / 2;
        scope->ScopeViewZoom(mid, 0.5);
        scope->ScopeViewZoom(mid, 0.5);
        shows("zoomed in twice");
        // Two halvings leave a quarter of the 1 s span: 1 to 0.5 to 0.25 s.
        QVERIFY(std::abs(scope->ScopeView->XHi() - scope->ScopeView->XLo() - 0.25) < 1e-9);
        scope->ScopeViewDrag(mid, mid + 0.1);
        poll(5);
        shows("panned back");
        QVERIFY(PeakPeak(scope) > 1000);
    }
};

QTEST_MAIN(ScopeSimTest)
#include "tst_scope_sim.moc"
