// tornavex-cli tune: a plant file in, a tuned parameter set out that params check accepts
// and simulate runs against the same plant, at the plant's rate; from a step run's
// recording, at its rate, a set that steps within the targets on the same board; bad input
// refused with its reason.
#include "cli/CliRun.h"
#include "params/ParamFile.h"
#include "sim/SimControl.h"
#include "tuning/PlantFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace tornavex;

namespace {

// tornavex-cli on the simulated board with a resonant plant, on the run's fast clock.
::Result OnResonantBoard(const QStringList &args) {
    quorlan_sim::Settings settings = quorlan_sim::DefaultSettings();
    settings.plant = {0.8, 40, 0.3, 2};
    settings.noiseVolts = 0.002;
    FastClock clock;
    quorlan_sim::Configure(settings);
    quorlan_sim::SetClock(
        [&clock] { return std::chrono::nanoseconds(clock.t.time_since_epoch()); });
    const ::Result r = Cli(args, clock.Env());
    quorlan_sim::ResetClock();
    return r;
}

} // namespace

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
        QVERIFY(SavePlantFile(Path("plant.json"), p).Ok());
        QFile bad(Path("bad.json"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(R"({"format": "tornavex-plant", "version": 1, "gain": "high"})");
        p.rateHz = 1000; // the same plant measured at 1 kHz
        QVERIFY(SavePlantFile(Path("plant1k.json"), p).Ok());
        QVERIFY(SaveParamFile(Path("set10.json"), DefaultParamSet(u".")).Ok());
    }

    void tunedSetRuns() {
        const ::Result r = Cli(
            {"tune", "--plant", Path("plant.json"), "--channel", "1", "--out", Path("tuned.json")});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n');
        const QString optimised = lines.filter(QRegularExpression("^optimised,")).value(0);
        QVERIFY2(optimised.endsWith(",meets"), qPrintable(r.out));
        QVERIFY(lines.filter(QRegularExpression("^current,")).size() == 1);

        // Only channel 1's gains changed, to the very words the table judged.
        const tornavex::Result<ParamSet> tuned = ReadParamFile(Path("tuned.json"), u".");
        QVERIFY(tuned);
        const ParamSet defaults = DefaultParamSet(u".");
        for (const int row : DifferingRows(defaults, *tuned))
            QVERIFY2(row >= 28 && row <= 31, qPrintable(QString::number(row)));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(QString::number(double(std::bit_cast<float>(tuned->words[28 + i])), 'g', 6),
                     optimised.section(',', 1 + i, 1 + i));

        // Kf was not tuned: its row keeps its text; the tuned ones read back exactly.
        QCOMPARE(tuned->texts[28], defaults.texts[28]);
        QCOMPARE(CountInvalidEntries(*tuned), 0);
        QCOMPARE(Cli({"params", "check", Path("tuned.json")}).code, 0);
        const ::Result sim = Cli({"simulate", "--params", Path("tuned.json"), "--plant",
                                  Path("plant.json"), "--steps", "200"});
        QCOMPARE(sim.code, 0);
        QVERIFY2(sim.err.contains("channel 1: final"), qPrintable(sim.err));
    }

    // The rate tuned at and written: the plant's unless --rate says otherwise; a set whose
    // rate differs is told which one is used.
    void rateIsThePlants_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("said"); // on stderr; empty: nothing about the rate
        QTest::newRow("the plant's") << QStringList{} << "1000"
                                     << "";
        QTest::newRow("a set at 10 Hz")
            << QStringList{"--params", "set10.json"} << "1000"
            << "the set's rate is 10 Hz; tuning at 1000 Hz, the plant's, and the set written "
               "carries it";
        QTest::newRow("--rate") << QStringList{"--rate", "2000"} << "2000"
                                << "tuning at 2000 Hz as --rate asks; the plant was measured at "
                                   "1000 Hz, and its delay of 0 samples is taken at 2000 Hz";
    }
    void rateIsThePlants() {
        QFETCH(QStringList, args);
        QFETCH(QString, rate);
        QFETCH(QString, said);
        for (QString &a : args)
            if (a.endsWith(".json"))
                a = Path(a);
        const QString out = Path("tuned1k.json");
        const ::Result r = Cli(
            QStringList{"tune", "--plant", Path("plant1k.json"), "--channel", "1", "--out", out} +
            args);
        QCOMPARE(r.code, 0);
        QVERIFY2(
            r.out.contains(QStringLiteral("channel 1 at %1 Hz (%2)")
                               .arg(rate, args.contains("--rate") ? "--rate" : "the plant's rate")),
            qPrintable(r.out));
        QVERIFY2(said.isEmpty() ? !r.err.contains("rate") : r.err.contains(said),
                 qPrintable(r.err));
        const tornavex::Result<ParamSet> tuned = ReadParamFile(out, u".");
        QVERIFY(tuned);
        QCOMPARE(tuned->rate, rate);
    }

    // A 1 kHz step run's recording: tuned at its rate without being told, Kf searched since
    // nothing meets the targets without it, and the set written, stepped on the same board,
    // keeps within the overshoot target.
    void fromRecordingStepsWithinTargets() {
        const QString record = Path("steps.csv"), tuned = Path("from.json");
        const QStringList step{"step", "--board", "0",    "--channel", "1",  "--low",
                               "0",    "--high",  "4096", "--dwell",   "0.5"};
        QCOMPARE(OnResonantBoard(step +
                                 QStringList{"--edges", "6", "--rate", "1000", "--record", record})
                     .code,
                 0);
        const ::Result tune =
            OnResonantBoard({"tune", "--from", record, "--channel", "1", "--out", tuned});
        QVERIFY2(tune.code == 0, qPrintable(tune.out + tune.err));
        QVERIFY2(tune.out.contains("channel 1 at 1000 Hz"), qPrintable(tune.out));
        QVERIFY2(tune.err.contains("Kf was searched too"), qPrintable(tune.err));
        const tornavex::Result<ParamSet> set = ReadParamFile(tuned, u".");
        QVERIFY(set);
        QCOMPARE(set->rate, QStringLiteral("1000"));

        const ::Result stepped =
            OnResonantBoard(step + QStringList{"--edges", "4", "--params", tuned, "--json"});
        QCOMPARE(stepped.code, 0);
        const QJsonArray edges = Json(stepped.out)["edges"].toArray();
        QCOMPARE(edges.size(), 4);
        for (const QJsonValue &e : edges) {
            QVERIFY2(e["overshootPct"].toDouble() <= 10, qPrintable(stepped.out));
            QVERIFY(e["settlingS"].isDouble());
        }
    }

    // A recording whose sidecar names another Kp1 than the board ran: its plant doesn't
    // explain the edges, so nothing is tuned with it unless that is accepted.
    void fromAPoorFitTunesNothing() {
        const QString record = Path("poor.csv"), tuned = Path("poor.json");
        QCOMPARE(OnResonantBoard({"step", "--board", "0", "--channel", "1", "--low", "0", "--high",
                                  "4096", "--dwell", "0.5", "--edges", "6", "--rate", "1000",
                                  "--record", record})
                     .code,
                 0);
        QFile side(record + ".json");
        QVERIFY(side.open(QIODevice::ReadWrite));
        QJsonObject json = QJsonDocument::fromJson(side.readAll()).object();
        QJsonArray tests = json["tests"].toArray();
        QJsonObject test = tests[0].toObject();
        QJsonArray words = test["words"].toArray();
        words[29] = QStringLiteral("3C449BA6"); // Kp1 0.012 where the board ran 0.004
        test["words"] = words;
        tests[0] = test;
        json["tests"] = tests;
        side.resize(0);
        side.write(QJsonDocument(json).toJson());
        side.close();

        const QStringList args{"tune", "--from", record, "--channel", "1", "--out", tuned};
        const ::Result refused = OnResonantBoard(args);
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains("poor fit: residual") &&
                     refused.err.contains("nothing tuned (--accept-poor-fit"),
                 qPrintable(refused.err));
        QVERIFY(!QFile::exists(tuned));
        const ::Result accepted = OnResonantBoard(args + QStringList{"--accept-poor-fit"});
        QVERIFY2(!accepted.err.contains("poor fit"), qPrintable(accepted.err));
        QVERIFY2(accepted.out.contains("optimised,"), qPrintable(accepted.out));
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
        const ::Result r = Cli(QStringList{"tune", "--channel", "1", "--out", out} + args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists(out));
    }
};

QTEST_GUILESS_MAIN(CliTuneTest)
#include "tst_cli_tune.moc"
