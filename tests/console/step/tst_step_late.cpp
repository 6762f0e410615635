// The step window's own path on the simulated board while the program runs late: time
// passes between a tick's reads and the run's write, so each write reaches the board zero to
// two samples after the next sample to be read. Identification must find the hidden plant with every truth inside its interval.
#include "Quorlan.h"
#include "console/Console.h"
#include "sim/SimControl.h"
#include "step/StepIdentify.h"
#include "step/StepUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>

using namespace tornavex;

Q_DECLARE_METATYPE(quorlan_model::Plant)

namespace {

std::chrono::nanoseconds Now{};
// How long each call into the board takes this tick: the program working under load.
std::chrono::nanoseconds Lag{};

// A Test at 1 kHz and a step run of 0.5 s edges, 1.2 s into it.
TStepForm *StepRunUnderWay(Console &console) {
    console.main.RateEdit->setText("1000");
    console.main.TestButton->click();
    console.main.StepAction->trigger();
    TStepForm *form = console.main.StepForm;
    form->StepDwellEdit->setText("0.5");
    form->StepStartButton->click();
    for (int tick = 0; tick < 12; ++tick) {
        Now += std::chrono::milliseconds(100);
        console.main.PollTimeTimer();
    }
    return form;
}

} // namespace

class StepLateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        quorlan_sim::SetClock([] {
            Now += Lag;
            return Now;
        });
    }
    void cleanupTestCase() { quorlan_sim::ResetClock(); }

    void identifiesThroughLateWrites_data() {
        QTest::addColumn<quorlan_model::Plant>("truth");
        QTest::newRow("K 0.9, 30 Hz, zeta 0.3, delay 1") << quorlan_model::Plant{0.9, 30, 0.3, 1};
        // The board's own plant rings at 500 kHz: at 1 kHz, a gain.
        QTest::newRow("default plant") << quorlan_model::Plant{};
    }
    void identifiesThroughLateWrites() {
        QFETCH(quorlan_model::Plant, truth);
        quorlan_sim::Settings settings = quorlan_sim::DefaultSettings();
        settings.plant = truth;
        settings.noiseVolts = 0.002;
        quorlan_sim::Configure(settings);
        Lag = {};
        Console console;
        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        console.main.StepAction->trigger();
        TStepForm *form = console.main.StepForm;
        form->StepDwellEdit->setText("1");
        form->StepEdgesSpin->setValue(10);
        form->StepStartButton->click();
        std::set<uint64_t> lateness;
        for (int tick = 0; tick < 200 && form->Running(); ++tick) {
            Now += std::chrono::milliseconds(100);
            // 0, 0.35 or 0.7 ms a call: the write lands 0 to 2 samples late.
            Lag = std::chrono::microseconds(350 * (tick % 3));
            const size_t edges = form->Edges().size();
            console.main.PollTimeTimer();
            if (form->Edges().size() > edges)
                lateness.insert(form->Edges().back().index - console.data.Stream.Next());
            Lag = {};
            form->StepTimeTimer();
        }
        QVERIFY(!form->Running());
        QVERIFY2(lateness.count(0) && (lateness.count(1) || lateness.count(2)),
                 "the writes were not made late");
        // A write that went out while the board converted a sample has a bracket of two.
        QVERIFY(std::any_of(form->Edges().begin(), form->Edges().end(),
                            [](const EdgeResult &e) { return e.indexLast > e.index; }));

        // The table shows each column at one precision, and its last row sums what it shows:
        // Delay over its cells as read; From, To and Final mix directions and carry no mean.
        QTableWidget *table = form->EdgeTable;
        QCOMPARE(table->rowCount(), 11);
        std::vector<double> shown;
        for (int row = 0; row < 10; ++row)
            shown.push_back(table->item(row, 4)->text().toDouble());
        const MeanSd delay = MeanAndSd(shown);
        QCOMPARE(table->item(10, 4)->text(), QStringLiteral("%1 \u00B1 %2")
                                                 .arg(delay.mean, 0, 'f', 1)
                                                 .arg(delay.sd, 0, 'f', 1));
        for (int column : {2, 3, 8})
            QVERIFY(table->item(10, column)->text().isEmpty());
        for (int row = 0; row < 10; ++row)
            QVERIFY2(table->item(row, 5)->text().contains(QRegularExpression("^\\d\\.\\d{3}$")),
                     qPrintable(table->item(row, 5)->text()));
        // All eleven rows in view at the window's own size.
        QVERIFY(table->rowViewportPosition(10) + table->rowHeight(10) <=
                table->viewport()->height());

        TStepIdentify *identify = form->Identify;
        identify->IdentifyButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!identify->Busy(), 60000);
        const std::optional<IdentifiedPlant> plant = identify->Plant();
        QVERIFY2(plant, qPrintable(identify->IdentifyStatus->text()));
        const IdentifiedPlant &p = *plant;
        const QByteArray got = QStringLiteral("K %1, f0 %2, zeta %3, delay %4, residual %5, "
                                              "noise %6; %7")
                                   .arg(p.gain)
                                   .arg(p.resonanceHz.value_or(-1))
                                   .arg(p.damping.value_or(-1))
                                   .arg(p.delaySamples)
                                   .arg(p.residualRms)
                                   .arg(p.noiseRms.value_or(-1))
                                   .arg(identify->IdentifyStatus->text())
                                   .toUtf8();
        QVERIFY2(PoorFitText(p).isEmpty(), got);
        QCOMPARE(p.delaySamples, truth.delaySamples);
        QVERIFY2(std::fabs(p.gain / truth.gain - 1) < 0.02, got);
        QVERIFY2(p.gainInterval && p.gainInterval->low <= truth.gain &&
                     truth.gain <= p.gainInterval->high,
                 got);
        if (truth.resonanceHz > 500) {
            QVERIFY2(!p.resonanceHz && !p.damping, got);
            return;
        }
        QVERIFY2(p.resonanceHz && std::fabs(*p.resonanceHz / truth.resonanceHz - 1) < 0.02, got);
        QVERIFY2(p.damping && std::fabs(*p.damping / truth.damping - 1) < 0.1, got);
        for (const auto &[interval, value] :
             {std::pair{p.resonanceInterval, truth.resonanceHz},
              std::pair{p.dampingInterval, truth.damping}})
            QVERIFY2(interval && interval->low <= value && value <= interval->high, got);
    }

    // Another board chosen mid-run: the board stepped is still there, so its row goes back to
    // it before the switch, and the status says so.
    void anotherBoardGetsTheRowBack() {
        quorlan_sim::Configure(quorlan_sim::DefaultSettings());
        Lag = {};
        Console console;
        TStepForm *form = StepRunUnderWay(console);
        QVERIFY(form->Running() && form->Edges().size() >= 2);
        const uint32_t field = RegTable[5].Value;
        QVERIFY(PIO_In32(0, ParamOffset(5)) != field);
        const QString board = console.data.Stream.Run().boardText;
        console.main.DeviceCombo->setCurrentIndex(1);
        console.main.DeviceComboChange();
        QVERIFY(!form->Running());
        QCOMPARE(PIO_In32(0, ParamOffset(5)), field);
        const QString status = form->StepStatus->text();
        QVERIFY2(status.contains(QStringLiteral("another board was chosen")) &&
                     status.contains(QStringLiteral("written back to ") + board),
                 qPrintable(status));
    }

    // The run's end gives the row what its field holds then, even if it changed mid-run:
    // Stop writes that word back; a Test writes nothing (it loads every row). Both say so.
    void runEndTakesTheFieldAsItIsNow_data() {
        QTest::addColumn<bool>("byTest");
        QTest::newRow("Stop") << false;
        QTest::newRow("a Test") << true;
    }
    void runEndTakesTheFieldAsItIsNow() {
        QFETCH(bool, byTest);
        quorlan_sim::Configure(quorlan_sim::DefaultSettings());
        Lag = {};
        Console console;
        TStepForm *form = StepRunUnderWay(console);
        QVERIFY(form->Running() && form->Edges().size() >= 2);
        console.Row(5)->setText("7"); // as opening a set would
        const uint32_t field = RegTable[5].Value;
        QCOMPARE(field, std::bit_cast<uint32_t>(7.0f));
        if (byTest)
            console.main.TestButton->click();
        else
            form->StepStopButton->click();
        QVERIFY(!form->Running());
        QVERIFY(!console.Row(5)->isReadOnly());
        QCOMPARE(PIO_In32(0, ParamOffset(5)), field);
        const QString status = form->StepStatus->text();
        QVERIFY2(status.contains(byTest ? QStringLiteral("a Test loads every row; nothing was "
                                                         "written back")
                                        : QStringLiteral("is back at its field's value")),
                 qPrintable(status));
    }
};

QTEST_MAIN(StepLateTest)
#include "tst_step_late.moc"
