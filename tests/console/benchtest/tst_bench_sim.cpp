// The Bench Test window on the simulated board, on a simulated clock: a serial and Enter
// run the main window's Test, the limits' seconds and step, and the verdict; the emptied
// serial field has the focus for the next board.
#include "benchtest/BenchUnit.h"
#include "console/Console.h"
#include "sim/SimControl.h"
#include "testrecords/RecordSamples.h"
#include "verdict/TestRecord.h"

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace tornavex;

namespace {

std::chrono::nanoseconds Now{};

} // namespace

class BenchSimTest : public QObject {
    Q_OBJECT
    QTemporaryDir records_; // the local record store, never the user's
private slots:
    void initTestCase() {
        QVERIFY(records_.isValid());
        UseEmptyLocalStore(records_.path());
        quorlan_sim::SetClock([] { return Now; });
        quorlan_sim::Configure(quorlan_sim::DefaultSettings());
    }
    void cleanupTestCase() { quorlan_sim::ResetClock(); }

    void serialAndEnterRunAndJudge() {
        QTemporaryDir dir;
        const QString limits = dir.filePath(QStringLiteral("limits.json"));
        QFile file(limits);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The power-on transient breaks a tight peak-peak; channel 2 never oscillates.
        file.write(R"({"format": "tornavex-limits", "version": 1, "name": "window", "seconds": 1,
            "step": {"channel": 1, "low": "0", "high": "4096", "dwell": 0.5, "edges": 2},
            "limits": [{"measure": "step.ch1.riseS", "low": 0.05, "high": 0.15},
                       {"measure": "ch2.frequencyHz", "low": 1},
                       {"measure": "ch1.peakPeak", "high": 100}]})");
        file.close();

        Console console;
        console.main.RateEdit->setText("1000");
        QVERIFY(console.main.BoardMenu->actions().contains(console.main.BenchAction));
        QCOMPARE(console.main.BenchAction->shortcut(), QKeySequence(Qt::Key_F7));
        console.main.BenchAction->trigger();
        TBenchForm *form = console.main.BenchForm;
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->OperatorEdit->text(), LoginName());
        form->Now = [] { return PollClock::time_point(Now); };
        form->LimitsEdit->setText(limits);

        // No serial: refused before the board is touched.
        QTest::keyClick(form->SerialEdit, Qt::Key_Return);
        QVERIFY(!form->Running());
        QVERIFY(!console.main.Board.Known());
        QVERIFY2(form->BenchStatus->text().contains(QStringLiteral("serial number")),
                 qPrintable(form->BenchStatus->text()));

        QTest::keyClicks(form->SerialEdit, QStringLiteral("SN-7"));
        QTest::keyClick(form->SerialEdit, Qt::Key_Return);
        QVERIFY2(form->Running(), qPrintable(form->BenchStatus->text()));
        QVERIFY(console.main.Board.Known()); // the main window's Test loaded the board
        for (int t = 0; t < 100 && form->Running(); ++t) {
            Now += std::chrono::milliseconds(100);
            console.main.PollTimeTimer();
        }
        QVERIFY(!form->Running());

        QCOMPARE(form->VerdictLabel->text(), QStringLiteral("FAIL"));
        QCOMPARE(form->VerdictLabel->palette().color(QPalette::Window), QColor(0xC0, 0x00, 0x00));
        QTableWidget *table = form->MeasureResultTable;
        QCOMPARE(table->rowCount(), 3);
        const QStringList measures{"ch1.peakPeak", "ch2.frequencyHz", "step.ch1.riseS"};
        const QStringList verdicts{"FAIL", "ERROR", "PASS"};
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(table->item(r, 0)->text(), measures[r]);
            QCOMPARE(table->item(r, 4)->text(), verdicts[r]);
        }
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("15832"));
        QVERIFY(table->item(1, 4)->toolTip().startsWith(QStringLiteral("no regular oscillation")));
        // The step ran on the board: its rises were measured.
        QVERIFY(table->item(2, 1)->text().toDouble() > 0.05);

        QVERIFY(form->SerialEdit->text().isEmpty());
        QCOMPARE(form->focusWidget(), form->SerialEdit);
        const QJsonObject &record = form->LastRecord();
        QCOMPARE(record["serial"].toString(), QStringLiteral("SN-7"));
        QCOMPARE(record["verdict"].toString(), QStringLiteral("FAIL"));
        QCOMPARE(record["rateHz"].toDouble(), 1000.0);
        QCOMPARE(record["measures"].toArray().size(), 3);
        // The step's row went back to what the Test sent.
        QCOMPARE(console.main.Board.Words()[5], DefaultWord(5));
        // The record is kept off the window's thread; the status says where.
        QSignalSpy kept(form, &TBenchForm::RecordKept);
        QVERIFY(kept.wait(10000));
        const auto result = kept.first().first().value<KeepResult>();
        QVERIFY2(result.keptLocally, qPrintable(result.message));
        QVERIFY(form->BenchStatus->text().contains(QStringLiteral("SN-7: record kept in")));
    }
};

QTEST_MAIN(BenchSimTest)
#include "tst_bench_sim.moc"
