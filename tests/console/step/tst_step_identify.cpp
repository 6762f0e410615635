// The step window's Identify section on the simulated board with a plant of its own: the
// plant found from the run's edges (an Apply among them), shown, announced and saved; and a
// result that comes in after a new run began is dropped, not shown as the new run's.
#include "console/Console.h"
#include "sim/SimControl.h"
#include "step/StepIdentify.h"
#include "step/StepUnit.h"
#include "tune/TuneUnit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace tornavex;

namespace {

std::chrono::nanoseconds Now{};
constexpr int Kp1 = 29;

} // namespace

class StepIdentifyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        quorlan_sim::SetClock([] { return Now; });
        quorlan_sim::Settings settings = quorlan_sim::DefaultSettings();
        settings.plant = {0.8, 40, 0.3, 2};
        settings.noiseVolts = 0.002;
        quorlan_sim::Configure(settings);
    }
    void cleanupTestCase() { quorlan_sim::ResetClock(); }

    void identifiesTheRunsPlant() {
        Console console;
        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        auto tick = [&] {
            Now += std::chrono::milliseconds(100);
            console.main.PollTimeTimer();
        };
        tick();
        console.main.StepAction->trigger();
        TStepForm *form = console.main.StepForm;
        TStepIdentify *identify = form->Identify;
        QVERIFY(!identify->IdentifyButton->isEnabled());
        form->StepDwellEdit->setText("0.5");
        form->StepEdgesSpin->setValue(6);
        auto run = [&](bool apply) {
            form->StepStartButton->click();
            for (int t = 0; t < 100 && form->Running(); ++t) {
                tick();
                if (apply && form->Edges().size() == 2 && console.Row(Kp1)->text() != "0.0055") {
                    console.Row(Kp1)->setText("0.0055");
                    console.main.ApplyAction->trigger();
                }
                form->StepTimeTimer();
            }
            QVERIFY(!form->Running());
        };
        QSignalSpy announced(form, &TStepForm::PlantIdentified);

        // A result that comes in after the next run began belongs to no run on show.
        run(false);
        QVERIFY(identify->IdentifyButton->isEnabled());
        identify->IdentifyButton->click();
        QVERIFY(identify->Busy());
        form->StepStartButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!identify->Busy(), 20000);
        QCOMPARE(announced.count(), 0);
        QVERIFY(!form->IdentifiedPlant());
        QVERIFY(!identify->PlantTable->item(0, 0));
        form->StepStopButton->click();

        run(true);
        identify->IdentifyButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!identify->Busy(), 20000);
        QCOMPARE(announced.count(), 1);
        const std::optional<IdentifiedPlant> plant = form->IdentifiedPlant();
        QVERIFY2(plant, qPrintable(identify->IdentifyStatus->text()));
        QCOMPARE(announced.front().front().value<IdentifiedPlant>(), *plant);
        QVERIFY2(std::fabs(plant->gain / 0.8 - 1) < 0.02, QByteArray::number(plant->gain));
        QVERIFY2(plant->resonanceHz && std::fabs(*plant->resonanceHz / 40 - 1) < 0.02,
                 qPrintable(QString::number(plant->resonanceHz.value_or(-1)) + " Hz, " +
                            identify->IdentifyStatus->text()));
        QVERIFY(plant->damping && std::fabs(*plant->damping / 0.3 - 1) < 0.1);
        QCOMPARE(plant->delaySamples, 2);
        QCOMPARE(plant->source.value("measured").toString(), QStringLiteral("step window"));
        // The tune window, made afterwards, starts from the plant found.
        QVERIFY(console.main.Plant && *console.main.Plant == *plant);
        console.main.TuneAction->trigger();
        QVERIFY(console.main.TuneForm);
        QCOMPARE(console.main.TuneForm->PlantDelayEdit->text(), QStringLiteral("2"));
        QVERIFY(!console.main.TuneForm->PlantHzEdit->text().isEmpty());

        // The table: a row per figure, each with its interval.
        QTableWidget *table = identify->PlantTable;
        QCOMPARE(table->rowCount(), 5);
        for (int row = 0; row < 4; ++row)
            QVERIFY2(table->item(row, 1) && table->item(row, 1)->text().contains(u'\u2026'),
                     qPrintable(QString::number(row)));
        QCOMPARE(table->item(3, 0)->text(), QStringLiteral("2 samples"));
        QVERIFY(table->item(4, 0)->text().endsWith(" %"));
        QVERIFY(identify->SavePlantButton->isEnabled());

        QTemporaryDir dir;
        const QString path = dir.filePath("plant.json");
        QCOMPARE(identify->SavePlantTo(path), QString());
        const Result<IdentifiedPlant> load = ReadPlantFile(path);
        QVERIFY2(load, qPrintable(load.Why()));
        QCOMPARE(PlantJson(*load), PlantJson(*plant));

        // A new run: the plant was the last run's.
        form->StepStartButton->click();
        QVERIFY(!form->IdentifiedPlant());
        QVERIFY(!identify->SavePlantButton->isEnabled());
        form->StepStopButton->click();
    }
};

QTEST_MAIN(StepIdentifyTest)
#include "tst_step_identify.moc"
