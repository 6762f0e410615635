// The step window on the simulated board, on a simulated clock: ten edges at 1 kHz with
// the defaults, Kp1 raised by Apply between edges, each edge measured beside the twin.
#include "console/Console.h"
#include "response/ResponseUnit.h"
#include "scope/ScopeUnit.h"
#include "sim/SimControl.h"
#include "step/StepUnit.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

#include <bit>

using namespace tornavex;

namespace {

std::chrono::nanoseconds Now{};
constexpr int Kp1 = 29, Reference1 = 5;

} // namespace

class StepSimTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        quorlan_sim::SetClock([] { return Now; });
        // Without sensor noise: the loop's troughs graze the settling band, and a code of
        // noise either way moves a settling by a whole period.
        quorlan_sim::Settings settings = quorlan_sim::DefaultSettings();
        settings.noiseVolts = 0;
        quorlan_sim::Configure(settings);
    }
    void cleanupTestCase() { quorlan_sim::ResetClock(); }

    void edgesAgainstTheTwin() {
        Console console;
        console.main.ScopeAction->trigger();
        console.main.ResponseAction->trigger();
        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        auto tick = [&] {
            Now += std::chrono::milliseconds(100);
            console.main.PollTimeTimer();
        };
        tick();
        console.main.StepAction->trigger();
        TStepForm *form = console.main.StepForm;
        QVERIFY(form && form->isVisible());
        QCOMPARE(console.main.StepAction->shortcut(), QKeySequence(Qt::Key_F6));
        form->StepLowEdit->setText("0");
        form->StepHighEdit->setText("4096"); // 1.25 V: clear of the output limit
        form->StepDwellEdit->setText("1");
        QCOMPARE(form->StepEdgesSpin->value(), 10);
        form->StepStartButton->click();
        QVERIFY(form->Running());
        QVERIFY(console.Row(Reference1)->isReadOnly());

        // Edges with the defaults; during the sixth, Kp1 up by Apply: the loop rings more.
        for (int t = 0; t < 200 && form->Running(); ++t) {
            tick();
            if (form->Edges().size() == 6 && console.Row(Kp1)->text() != "0.006") {
                console.Row(Kp1)->setText("0.006");
                console.main.ApplyAction->trigger();
            }
            form->StepTimeTimer();
        }
        QVERIFY(!form->Running());
        QVERIFY(!console.Row(Reference1)->isReadOnly());
        const std::vector<EdgeResult> &edges = form->Edges();
        QCOMPARE(edges.size(), size_t(10));
        double overshootBefore = 0, overshootAfter = 0;
        for (const EdgeResult &e : edges) {
            const QString where = QStringLiteral("edge %1").arg(e.edge);
            if (e.edge == 6)
                continue; // its level saw the Apply, which its prediction can't know
            QVERIFY2(e.measured.step && e.predictedKnown, qPrintable(where));
            // Rising edges end near code 4000, falling ones near 0.
            QVERIFY2(std::abs(e.measured.final - (e.rising ? 4000 : 0)) < 60, qPrintable(where));
            // The twin is the same model: its settling is the board's within 5 samples.
            QVERIFY2(e.measured.settlingS && e.predicted.settlingS, qPrintable(where));
            QVERIFY2(std::abs(*e.measured.settlingS - *e.predicted.settlingS) <= 5e-3 + 1e-9,
                     qPrintable(QStringLiteral("%1: settles in %2 s, predicted %3 s")
                                    .arg(where)
                                    .arg(*e.measured.settlingS)
                                    .arg(*e.predicted.settlingS)));
            (e.edge < 6 ? overshootBefore : overshootAfter) += e.measured.overshootPct;
        }
        QVERIFY2(overshootAfter / 4 > 1.5 * overshootBefore / 5,
                 qPrintable(QStringLiteral("overshoot %1 % before, %2 % after")
                                .arg(overshootBefore / 5)
                                .arg(overshootAfter / 4)));
        // The table: a row per edge and the mean ± sd.
        QCOMPARE(form->EdgeTable->rowCount(), 11);
        QVERIFY(form->EdgeTable->item(10, 7)->text().contains(QStringLiteral("\u00B1")));
        // The Apply is an event the scope draws among the steps' own.
        int kpEvents = 0;
        for (const StreamEvent &e : console.main.History->Events())
            kpEvents += e.row == Kp1;
        QCOMPARE(kpEvents, 1);
        // The run's end hands the kept edges to the response window's measured response.
        QVERIFY(console.main.ResponseForm->Measured()[0]);
        QCOMPARE(console.main.ResponseForm->Measured()[0]->edges, 10);
        QVERIFY(!console.main.ResponseForm->Measured()[1]);
        // A response window made only after the run shows them too.
        delete console.main.ResponseForm;
        console.main.ResponseForm = nullptr;
        console.main.ResponseAction->trigger();
        QVERIFY(console.main.ResponseForm && console.main.ResponseForm->Measured()[0]);
        QCOMPARE(console.main.ResponseForm->Measured()[0]->edges, 10);
        // The reference row is back at its field's word.
        QCOMPARE(console.main.Board.Words()[Reference1], RegTable[Reference1].Value);
    }
};

QTEST_MAIN(StepSimTest)
#include "tst_step_sim.moc"
