// The Tune window against the fake board: tuning runs off the GUI thread, shows the three
// sets, sends nothing, and "Use these values" types the chosen set into the main window's
// rows, which then read as not on the board. A plant handed over is judged at once, and
// tuned at the rate it was measured at, which "Use these values" types in too.
#include "console/Console.h"
#include "tune/TuneUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <bit>

using namespace tornavex;

namespace {

constexpr int Kf1 = 28;

size_t BoardWrites() {
    size_t n = 0;
    for (const fake::Call &call : fake::Fake().log)
        n += call.fn == fake::Fn::Out32 || call.fn == fake::Fn::Reset;
    return n;
}

} // namespace

class TuneTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        fake::Reset();
        fake::Fake().boards = {{}};
        fake::Fake().count = 10;
    }

    void useFillsRowsNotOnBoard_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("tuneKf");
        QTest::addColumn<int>("selectRow"); // -1: none, the optimised set
        QTest::newRow("loop 1, optimised") << 0 << false << -1;
        QTest::newRow("loop 2 with Kf, optimised") << 1 << true << -1;
        QTest::newRow("loop 1, rule selected") << 0 << false << int(TTuneForm::RuleRow);
    }
    void useFillsRowsNotOnBoard() {
        QFETCH(int, channel);
        QFETCH(bool, tuneKf);
        QFETCH(int, selectRow);
        Console console;
        console.main.TestButton->click();
        console.main.TuneAction->trigger();
        TTuneForm *form = console.main.TuneForm;
        QVERIFY(form && form->isVisible());
        form->TuneChannelCombo->setCurrentIndex(channel);
        form->TuneKfCheck->setChecked(tuneKf);
        IdentifiedPlant plant; // the default plant, static at the default 10 Hz
        plant.gain = 0.5;
        plant.rateHz = 10;
        form->SetPlant(plant);
        QVERIFY(form->PlantHzEdit->text().isEmpty());

        const size_t writesBefore = BoardWrites();
        QSignalSpy done(form, &TTuneForm::TuningDone);
        form->TuneButton->click();
        QVERIFY(form->Tuning());
        QVERIFY(!form->TuneButton->isEnabled());
        QVERIFY(done.wait(60000));
        QVERIFY(form->Result());
        const TuneResult &r = *form->Result();
        QVERIFY(r.found);
        QCOMPARE(form->TuneTable->item(TTuneForm::OptimisedRow, 10)->text(),
                 QStringLiteral("meets the targets"));
        QCOMPARE(BoardWrites(), writesBefore);

        const int g = Kf1 + 4 * channel;
        for (int i = 0; i < 4; ++i)
            QVERIFY(!RegTable[size_t(g + i)].NameLabel->property("Pending").toBool());
        if (selectRow >= 0)
            form->TuneTable->selectRow(selectRow);
        form->UseTunedButton->click();
        const SetJudgement &chosen = selectRow == TTuneForm::RuleRow ? r.rule : r.optimised;
        const double gains[4] = {chosen.gains.kf, chosen.gains.kp, chosen.gains.ki,
                                 chosen.gains.kd};
        for (int i = 0; i < 4; ++i) {
            const TRegEntry &row = RegTable[size_t(g + i)];
            QCOMPARE(row.Value, std::bit_cast<uint32_t>(float(gains[i])));
            // Kf stays as it was unless it was tuned, and then only if it moved.
            const bool moved = row.Value != DefaultWord(g + i);
            QCOMPARE(row.NameLabel->property("Pending").toBool(), moved);
            QVERIFY(moved || (i == 0 && !tuneKf));
        }
        // The other channel's rows are untouched; nothing was sent.
        const int other = Kf1 + 4 * (1 - channel);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(RegTable[size_t(other + i)].Value, DefaultWord(other + i));
        QCOMPARE(BoardWrites(), writesBefore);
    }

    void plantsRateThroughout() {
        Console console;
        console.main.TestButton->click();
        console.main.TuneAction->trigger();
        TTuneForm *form = console.main.TuneForm;
        QCOMPARE(console.main.RateEdit->text(), QStringLiteral("10"));
        IdentifiedPlant plant; // resonant, measured at 1 kHz
        plant.gain = 0.8;
        plant.resonanceHz = 40;
        plant.damping = 0.4;
        plant.delaySamples = 2;
        plant.rateHz = 1000;
        form->SetPlant(plant);
        QCOMPARE(form->PlantRateEdit->text(), QStringLiteral("1000"));
        // The current set, judged at 1 kHz before any tuning: the feedforward rings the plant.
        const auto current = [&](int column) {
            return form->TuneTable->item(TTuneForm::CurrentRow, column)->text();
        };
        QCOMPARE(current(1), QStringLiteral("0.004"));
        QVERIFY2(current(7).startsWith(QStringLiteral("51")), qPrintable(current(7)));
        QCOMPARE(current(10), QStringLiteral("misses a target"));
        QVERIFY(form->TuneTable->item(TTuneForm::OptimisedRow, 1)->text().isEmpty());

        QSignalSpy done(form, &TTuneForm::TuningDone);
        form->TuneButton->click();
        QVERIFY(done.wait(120000));
        QVERIFY(form->Result() && form->Result()->found);
        // Kf was not asked for, but nothing met the targets without it.
        QVERIFY(form->Result()->kfAdded);
        const QString note = form->TuneNote->text();
        QVERIFY2(note.contains(QStringLiteral("Kf was searched too")), qPrintable(note));
        QVERIFY2(note.contains(QStringLiteral("Tuned at 1000 Hz, the plant's rate")),
                 qPrintable(note));
        form->UseTunedButton->click();
        QCOMPARE(console.main.RateEdit->text(), QStringLiteral("1000"));
        QCOMPARE(RegTable[Kf1].Value,
                 std::bit_cast<uint32_t>(float(form->Result()->optimised.gains.kf)));
        QVERIFY(RegTable[Kf1].Value != DefaultWord(Kf1));
    }

    void cancelStopsTheSearch() {
        Console console;
        console.main.TestButton->click();
        console.main.TuneAction->trigger();
        TTuneForm *form = console.main.TuneForm;
        IdentifiedPlant plant;
        plant.gain = 0.5;
        plant.rateHz = 10;
        form->SetPlant(plant);
        QSignalSpy done(form, &TTuneForm::TuningDone);
        form->TuneButton->click();
        QVERIFY(form->CancelTuneButton->isEnabled());
        form->CancelTuneButton->click();
        QVERIFY(done.wait(60000));
        QVERIFY(!form->Result());
        QCOMPARE(form->TuneNote->text(), QStringLiteral("Tuning was cancelled."));
        QVERIFY(form->TuneButton->isEnabled() && !form->CancelTuneButton->isEnabled());
        QVERIFY(!form->UseTunedButton->isEnabled());
    }

    void badPlantSaysSo() {
        Console console;
        console.main.TuneAction->trigger();
        TTuneForm *form = console.main.TuneForm;
        form->PlantDampingEdit->setText(QStringLiteral("1.5"));
        form->TuneButton->click();
        QVERIFY(!form->Tuning());
        QCOMPARE(form->TuneNote->text(),
                 QStringLiteral("The plant damping is not strictly between 0 and 1."));
        QVERIFY(!form->UseTunedButton->isEnabled());
    }
};

QTEST_MAIN(TuneTest)
#include "tst_tune.moc"
