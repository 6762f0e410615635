// The filter response window as an operator uses it: opened with F4, following the rows
// and the rate as they are typed, red for an unstable filter, and a simulated step
// response that touches no board.
#include "analysis/Oscillation.h"
#include "console/Console.h"
#include "params/NumberRules.h"
#include "plot/PlotView.h"
#include "response/ResponseUnit.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

using tornavex::TResponseForm;

namespace {

// Rows of the filter table, in the window's order.
enum { SensorRow, DerivativeRow, NotchRow, Controller1Row, Controller2Row };
// Holds for FilterTable only. StepTable keeps its verdict in column 6, through an enum local to
// the simulation test.
constexpr int VerdictColumn = 5;

// The word boundaries let "-inf" or "NaN" match as whole words while text such as "information"
// passes.
const QRegularExpression NotAFigure(QStringLiteral("\\b(nan|inf)\\b"),
                                    QRegularExpression::CaseInsensitiveOption);

// Returns null if the action or the window is missing. A QVERIFY in here could not stop the
// calling test, so callers check the result themselves. The form is looked up by object name and
// must be a descendant of the main window.
TResponseForm *Open(Console &console) {
    QAction *action = console.main.findChild<QAction *>("ResponseAction");
    if (action == nullptr)
        return nullptr;
    action->trigger();
    return console.main.findChild<TResponseForm *>("ResponseForm");
}

// Lets the window catch up as it would before the next frame.
void NextFrame() {
    // Handles only the events that are pending now, so a typed change has to reach the form
    // through the event queue without a further wait.
    QCoreApplication::processEvents();
}

// QTableWidget::item gives null for a cell that was never filled, and the callers use the result
// directly, so each filter row needs an item in this column.
QTableWidgetItem *Verdict(TResponseForm *form, int row) {
    return form->FilterTable->item(row, VerdictColumn);
}

// Everything the window shows as text, and the plots drawn and read out across their
// width: no NaN or infinity anywhere.
void CheckNothingUnshowable(TResponseForm *form) {
    // Every cell of both tables must hold an item, because text() is called on it unchecked. That
    // includes StepTable before a simulation has run, as some tests call this without simulating.
    for (QTableWidget *table : {form->FilterTable, form->StepTable})
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < table->columnCount(); ++c) {
                const QString text = table->item(r, c)->text();
                // A failure here marks the test as failed but returns from this helper only; the
                // calling test goes on to its next line.
                QVERIFY2(!text.contains(NotAFigure), qPrintable(text));
            }
    for (QLabel *note : {form->RateNote, form->ScaleNote})
        QVERIFY2(!note->text().contains(NotAFigure), qPrintable(note->text()));
    // The picture is thrown away: grabbing runs the paint code with the values now in the window.
    form->grab();
    for (tornavex::PlotView *plot : {form->GainPlot, form->PhasePlot}) {
        const QRect area = plot->PlotArea();
        // Steps of 7 pixels cover the width cheaply; an area from 50 to 64 is read at 50, 57 and
        // 64. QRect::right() is the last pixel inside, hence <=.
        for (int x = area.left(); x <= area.right(); x += 7) {
            QMouseEvent move(QEvent::MouseMove, QPointF(x, area.center().y()),
                             plot->mapToGlobal(QPointF(x, area.center().y())), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            // sendEvent delivers at once, so the plot has handled each move before the next one
            // and before the grab below.
            QCoreApplication::sendEvent(plot, &move);
        }
        plot->grab();
    }
    const auto &set = form->Responses();
    // Every 25th frequency is enough to cross the whole range. A readout must have at least two
    // lines, so one newline is the least allowed.
    for (size_t i = 0; i < set.hz.size(); i += 25) {
        const QString readout = form->Readout(set.hz[i]);
        QVERIFY2(readout.count('\n') >= 1 && !readout.contains(NotAFigure), qPrintable(readout));
    }
}

} // namespace

// Each test builds its own Console and form, so the tests can run in any order; the fake board is
// the state they share. A slot ending in _data supplies the rows for the test of the same name.
class tst_response : public QObject {
    Q_OBJECT
private slots:
    // With a plant the loops' margins follow the rows: the defaults close a stable loop,
    // Kp1 = 0.04 (which the twin shows oscillating) an unstable one, said in red.
    void loopMarginsFollowRows() {
        Console console;
        TResponseForm *form = Open(console);
        // The state without a plant is checked first, so that the margins and loop lines found
        // below can only come from SetPlant.
        QVERIFY(!form->Margins()[0]);
        QVERIFY(!form->Readout(0.1).contains("Loop 1"));
        tornavex::IdentifiedPlant plant;
        plant.gain = 0.5;
        plant.rateHz = 10;
        form->SetPlant(plant);
        QVERIFY(form->Margins()[0] && form->Margins()[0]->stable);
        QVERIFY(form->Readout(0.1).contains("Loop 1: "));
        QVERIFY(form->Readout(0.1).contains("Loop 2 closed: "));
        QVERIFY(form->LoopTable->item(0, 6)->text().startsWith("stable"));
        console.Row(29)->setText("0.04");
        // Refresh is called directly in place of waiting for a frame, so the margins are up to
        // date on the next line.
        form->Refresh();
        QVERIFY(form->Margins()[0] && !form->Margins()[0]->stable);
        // Row 29 is a gain of the first loop alone, so the second must keep its verdict.
        QVERIFY(form->Margins()[1]->stable);
        QVERIFY(form->LoopTable->item(0, 6)->text().startsWith("unstable"));
        QCOMPARE(form->LoopTable->item(0, 6)->background().color(), QColor(0xC0, 0x20, 0x20));
    }

    // Qt Test runs init before each test function and again for each data row, so no board log
    // carries over.
    void init() { fake::Reset(); }
    void opensFromTheViewMenu();
    void followsTyping();
    void rateFallsBackToTheLastValid_data();
    void rateFallsBackToTheLastValid();
    void badCoefficientsShowNoNaN_data();
    void badCoefficientsShowNoNaN();
    void curvesShowAndHide();
    void simulatesWithoutABoard();
    void simulationCancels();
};

void tst_response::opensFromTheViewMenu() {
    Console console;
    QAction *action = console.main.findChild<QAction *>("ResponseAction");
    QVERIFY(action);
    QVERIFY(console.main.ViewMenu->actions().contains(action));
    QCOMPARE(action->text().remove('&'), QString("Filter Response"));
    QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F4));
    TResponseForm *form = Open(console);
    QVERIFY(form);
    QVERIFY(form->isVisible());
    QVERIFY(form->findChild<QTableWidget *>("FilterTable"));
    QVERIFY(form->findChild<QPushButton *>("SimulateButton"));
    auto *steps = form->findChild<QSpinBox *>("StepsSpin");
    QVERIFY(steps);
    QCOMPARE(steps->value(), 2000);
    QCOMPARE(steps->maximum(), 1'000'000);
    // The defaults at the default 10 Hz: nothing red, the notch's peak near 0.81 Hz.
    QCOMPARE(form->Responses().rateHz, 10.0);
    for (int row = 0; row < form->FilterTable->rowCount(); ++row)
        QCOMPARE(Verdict(form, row)->text(), QString("stable"));
    const auto &notch = form->Responses().filters[NotchRow];
    // The peak sits at a fixed fraction of the rate: 0.81 Hz at 10 Hz is 0.081 of it, which
    // followsTyping checks again as 81 Hz at 1000 Hz.
    QVERIFY(std::fabs(notch.peakHz - 0.81) < 0.02);
    QVERIFY(form->ScaleNote->isHidden());
    QVERIFY(form->RateNote->isHidden());
    // A second F4 shows the same window.
    action->trigger();
    // Counting the children shows that the second trigger reused the form rather than making
    // another.
    QCOMPARE(console.main.findChildren<TResponseForm *>().size(), 1);
    CheckNothingUnshowable(form);
}

void tst_response::followsTyping() {
    Console console;
    TResponseForm *form = Open(console);
    QVERIFY(form);
    // Notch a4 made larger than one in size: red on the next frame, and the controllers too.
    console.Row(44)->setText("-1.2");
    NextFrame();
    QVERIFY2(Verdict(form, NotchRow)->text().startsWith("unstable: pole at |z| = "),
             qPrintable(Verdict(form, NotchRow)->text()));
    QCOMPARE(Verdict(form, NotchRow)->background().color(), QColor(0xC0, 0x20, 0x20));
    QVERIFY(Verdict(form, Controller2Row)->text().startsWith("unstable"));
    QCOMPARE(Verdict(form, SensorRow)->text(), QString("stable"));
    // A text that can't be read changes nothing; putting the word back clears the red.
    console.Row(44)->setText("-1.2x");
    NextFrame();
    QVERIFY(Verdict(form, NotchRow)->text().startsWith("unstable"));
    console.Row(44)->setText(
        tornavex::DefaultText(44, tornavex::DefaultWord(44), QStringLiteral(".")));
    NextFrame();
    QCOMPARE(Verdict(form, NotchRow)->text(), QString("stable"));
    // NoBrush means the cell has no background of its own, as opposed to one painted in a neutral
    // colour.
    QCOMPARE(Verdict(form, NotchRow)->background().style(), Qt::NoBrush);
    // Near the circle: amber.
    console.Row(38)->setText("0.9995");
    NextFrame();
    QVERIFY(Verdict(form, DerivativeRow)->text().startsWith("near the unit circle"));
    QCOMPARE(Verdict(form, DerivativeRow)->background().color(), QColor(0xF0, 0xB0, 0x30));
    // A new rate moves the curves along.
    console.main.RateEdit->setText("1000");
    NextFrame();
    QCOMPARE(form->Responses().rateHz, 1000.0);
    // The gain plot ends at half the sample rate, the highest frequency a sampled filter can tell
    // apart: 1000 / 2 = 500.
    QCOMPARE(form->GainPlot->XHi(), 500.0);
    QVERIFY(std::fabs(form->Responses().filters[NotchRow].peakHz - 81) < 1.5);
    QVERIFY(form->RateNote->isHidden());
}

void tst_response::rateFallsBackToTheLastValid_data() {
    QTest::addColumn<QString>("rate");
    QTest::newRow("unreadable") << "12a";
    QTest::newRow("zero") << "0";
    // The largest double is about 1.8e308, so this well-formed number overflows when read.
    QTest::newRow("beyond double") << "1e400";
    QTest::newRow("negative") << "-50";
}

void tst_response::rateFallsBackToTheLastValid() {
    QFETCH(QString, rate);
    Console console;
    TResponseForm *form = Open(console);
    QVERIFY(form);
    // 250 differs from the default of 10 Hz, so the check below tells the last valid rate from a
    // return to the default.
    console.main.RateEdit->setText("250");
    NextFrame();
    console.main.RateEdit->setText(rate);
    NextFrame();
    QCOMPARE(form->Responses().rateHz, 250.0);
    // isVisibleTo asks whether the note would show with its form, whatever the state of the
    // windows above.
    QVERIFY(form->RateNote->isVisibleTo(form));
    QVERIFY2(form->RateNote->text().contains("the last valid rate, 250 Hz"),
             qPrintable(form->RateNote->text()));
    CheckNothingUnshowable(form);
}

void tst_response::badCoefficientsShowNoNaN_data() {
    QTest::addColumn<QString>("value"); // typed into every filter coefficient row
    QTest::addColumn<QString>("rate");
    // Just under the largest single-precision number, about 3.4028e38, so that sums and products
    // of such coefficients leave that range.
    QTest::newRow("3.4e38") << "3.4e38"
                            << "1000";
    QTest::newRow("subnormal") << "1e-40"
                               << "1000";
    QTest::newRow("all zero") << "0"
                              << "1000";
    // An empty value leaves the rows at their defaults, so this case and the next strain the rate
    // alone.
    QTest::newRow("rate 1e300") << ""
                                << "1e300";
    QTest::newRow("rate 1e-300") << ""
                                 << "1e-300";
}

void tst_response::badCoefficientsShowNoNaN() {
    QFETCH(QString, value);
    QFETCH(QString, rate);
    Console console;
    TResponseForm *form = Open(console);
    QVERIFY(form);
    // Fills rows 11 to 15 and 38 to 49. Rows 16 to 37 are skipped, among them the controller gain
    // in row 29, and keep their defaults.
    if (!value.isEmpty())
        for (int row = 11; row <= 49; ++row)
            if (row < 16 || row > 37)
                console.Row(row)->setText(value);
    console.main.RateEdit->setText(rate);
    NextFrame();
    CheckNothingUnshowable(form);
    // Only the huge and the zero coefficients must push points off the scale; the subnormal and
    // rate cases need only show no NaN or infinity.
    if (!value.isEmpty() && value != "1e-40") {
        // Off the scale somewhere, and the plot says so.
        bool off = false;
        for (const auto &r : form->Responses().filters)
            off = off || r.offScale > 0;
        QVERIFY(off);
        QVERIFY(form->ScaleNote->isVisibleTo(form));
        QVERIFY(form->ScaleNote->text().startsWith("Off the scale"));
    }
}

void tst_response::curvesShowAndHide() {
    Console console;
    TResponseForm *form = Open(console);
    QVERIFY(form);
    QTableWidgetItem *notch = form->FilterTable->item(NotchRow, 0);
    QCOMPARE(notch->checkState(), Qt::Checked);
    // The item signals its change at once, so no frame is awaited. The row number doubles as the
    // series index, so both plots must add their series in table order.
    notch->setCheckState(Qt::Unchecked);
    QVERIFY(!form->GainPlot->SeriesVisible(NotchRow));
    QVERIFY(!form->PhasePlot->SeriesVisible(NotchRow));
    QVERIFY(form->GainPlot->SeriesVisible(SensorRow));
    notch->setCheckState(Qt::Checked);
    QVERIFY(form->GainPlot->SeriesVisible(NotchRow));
}

void tst_response::simulatesWithoutABoard() {
    Console console;
    TResponseForm *form = Open(console);
    QVERIFY(form);
    console.main.RateEdit->setText("1000");
    console.Row(29)->setText("0.04"); // PID Control Kp1
    // Cleared after the console is set up, so that the empty log checked further down speaks for
    // the simulation alone.
    fake::Fake().log.clear();
    form->SimulateButton->click();
    // The run goes on after click() returns; QTRY_VERIFY keeps the event loop turning until it
    // ends or the wait times out.
    QTRY_VERIFY(!form->Simulating());
    QVERIFY(form->Simulation());
    QCOMPARE(form->Simulation()->channels[0].codes.size(), size_t(2000));
    // Columns of StepTable. Within this test, Verdict names this column and hides the helper
    // function of the same name.
    enum { Frequency = 4, PeakPeak = 5, Verdict = 6 };
    QCOMPARE(form->StepTable->item(0, Verdict)->text(), QString("oscillates"));
    QCOMPARE(form->StepTable->item(1, Verdict)->text(), QString("settles"));
    // How it oscillates, by the one frequency rule over the codes simulated.
    const auto oscillation =
        tornavex::FindOscillation(std::vector<double>(form->Simulation()->channels[0].codes.begin(),
                                                      form->Simulation()->channels[0].codes.end()));
    QVERIFY(oscillation);
    const double hz = oscillation->Hz(1000);
    // At 1000 samples a second this band means a period of roughly 7 to 20 samples.
    QVERIFY2(hz > 50 && hz < 150, qPrintable(QString::number(hz)));
    QCOMPARE(form->StepTable->item(0, Frequency)->text(), tornavex::NumberText(hz, 5));
    QCOMPARE(form->StepTable->item(0, PeakPeak)->text().toLong(),
             std::lround(oscillation->PeakToPeak()));
    QCOMPARE(form->StepTable->item(1, Frequency)->text(), QString("—"));
    QCOMPARE(form->SimulateProgress->value(), form->SimulateProgress->maximum());
    QVERIFY(fake::Fake().log.empty());
    CheckNothingUnshowable(form);

    // Words changed since: the result is greyed and says so, until simulated again.
    const QBrush fresh = form->StepTable->item(0, Frequency)->foreground();
    // A tenth of the gain that oscillated, so the second run must settle on both channels.
    console.Row(29)->setText("0.004");
    form->Refresh();
    QVERIFY(form->SimulateNote->text().startsWith("out of date: Simulate again"));
    QVERIFY(form->StepTable->item(0, Frequency)->foreground() != fresh);
    form->SimulateButton->click();
    QTRY_VERIFY(!form->Simulating());
    QVERIFY(!form->SimulateNote->text().contains("out of date"));
    QCOMPARE(form->StepTable->item(0, Frequency)->foreground(), fresh);
    for (int c = 0; c < 2; ++c) {
        QCOMPARE(form->StepTable->item(c, Verdict)->text(), QString("settles"));
        QVERIFY(form->StepTable->item(c, 1)->text().toInt() <= 1000);
    }
}

void tst_response::simulationCancels() {
    Console console;
    TResponseForm *form = Open(console);
    QVERIFY(form);
    form->StepsSpin->setValue(1'000'000);
    form->SimulateButton->click();
    // Must hold as soon as click() returns, with no events processed in between; a million steps
    // keep the run from ending early.
    QVERIFY(form->Simulating());
    QVERIFY(!form->SimulateButton->isEnabled());
    form->CancelButton->click();
    // Cancelling is a request that the run may take a moment to honour, so the end is awaited.
    QTRY_VERIFY(!form->Simulating());
    QCOMPARE(form->SimulateNote->text(), QString("Cancelled."));
    // A cancelled run leaves no partial result behind.
    QVERIFY(!form->Simulation());
    QVERIFY(form->SimulateButton->isEnabled());
    // Closing the window mid-run stops the run too.
    form->SimulateButton->click();
    form->close();
    // Checked without a wait, unlike after Cancel: once close() returns, the run must already be
    // over.
    QVERIFY(!form->Simulating());
}

// The test class is declared in this .cpp, so its moc output has to be included after it; without
// that the Q_OBJECT members would be undefined at link time.
QTEST_MAIN(tst_response)
#include "tst_response.moc"
