// tornavex-cli tune: a plant file in, a tuned parameter set out that params check accepts
// and simulate runs against the same plant; bad input refused with its reason.
#include "CliRun.h"
#include "ParamFile.h"
#include "PlantFile.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tornavex;

class CliTuneTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString Path(const QString &name) const { return dir.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        IdentifiedPlant p; // the simulated board's default plant, static at 10 Hz
        p.gain = 0.5;
        p.rateHz = 10;
        QVERIFY(SavePlantFile(Path("plant.json"), p).isEmpty());
        QFile bad(Path("bad.json"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(R"({"format": "tornavex-plant", "version": 1, "gain": "high"})");
    }

    void tunedSetRuns() {
        const Result r = Cli(
            {"tune", "--plant", Path("plant.json"), "--channel", "1", "--out", Path("tuned.json")});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n');
        const QString optimised = lines.filter(QRegularExpression("^optimised,")).value(0);
        QVERIFY2(optimised.endsWith(",meets"), qPrintable(r.out));
        QVERIFY(lines.filter(QRegularExpression("^current,")).size() == 1);

        // Only channel 1's gains changed, to the very words the table judged.
        const ParamLoad tuned = ReadParamFile(Path("tuned.json"), u".");
        QVERIFY(tuned.set);
        const ParamSet defaults = DefaultParamSet(u".");
        for (const int row : DifferingRows(defaults, *tuned.set))
            QVERIFY2(row >= 28 && row <= 31, qPrintable(QString::number(row)));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(
                QString::number(double(std::bit_cast<float>(tuned.set->words[28 + i])), 'g', 6),
                optimised.section(',', 1 + i, 1 + i));

        // Kf was not tuned: its row keeps its text; the tuned ones read back exactly.
        QCOMPARE(tuned.set->texts[28], defaults.texts[28]);
        QCOMPARE(CountInvalidEntries(*tuned.set), 0);
        QCOMPARE(Cli({"params", "check", Path("tuned.json")}).code, 0);
        const Result sim = Cli({"simulate", "--params", Path("tuned.json"), "--plant",
                                Path("plant.json"), "--steps", "200"});
        QCOMPARE(sim.code, 0);
        QVERIFY2(sim.err.contains("channel 1: final"), qPrintable(sim.err));
    }

    void refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad plant file")
            << QStringList{"--plant", "bad.json"} << 2 << "cannot use the plant file";
        QTest::newRow("no plant file")
            << QStringList{"--plant", "missing.json"} << 2 << "missing.json";
        QTest::newRow("target out of range")
            << QStringList{"--plant", "plant.json", "--phase-margin", "120"} << 2
            << "--phase-margin: \"120\" is not a number from 0 to 90";
        QTest::newRow("from a missing recording")
            << QStringList{"--from", "run.csv"} << 2 << "run.csv.json: no such file";
        // A margin of 60 dB leaves the loop too slow to settle: nothing is written.
        QTest::newRow("targets out of reach")
            << QStringList{"--plant", "plant.json", "--gain-margin", "60", "--phase-margin", "90"}
            << 1 << "nothing written";
    }
    void refused() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        for (QString &a : args)
            if (a.endsWith(".json"))
                a = Path(a);
        const QString out = Path("refused.json");
        const Result r = Cli(QStringList{"tune", "--channel", "1", "--out", out} + args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists(out));
    }
};

QTEST_GUILESS_MAIN(CliTuneTest)
#include "tst_cli_tune.moc"
