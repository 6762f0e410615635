// tornavex-cli identify on recordings made by tornavex-cli step on the simulated board, its
// plant hidden in the run's environment and gone before identify runs: the plant found, its
// file, and the exit codes for recordings it cannot use.
#include "cli/CliRun.h"
#include "sim/SimControl.h"
#include "tuning/PlantFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const char *const Hidden[][2] = {{"QUORLAN_SIM_PLANT_GAIN", "0.8"},
                                 {"QUORLAN_SIM_PLANT_HZ", "40"},
                                 {"QUORLAN_SIM_PLANT_DAMPING", "0.3"},
                                 {"QUORLAN_SIM_PLANT_DELAY", "2"},
                                 {"QUORLAN_SIM_NOISE", "0.002"}};

// A run on the simulated board whose settings come from the environment, as the library's
// own would, on the run's fast clock.
Result Run(const QStringList &args, bool hidden) {
    for (const auto &[name, value] : Hidden)
        hidden ? qputenv(name, value) : qunsetenv(name);
    FastClock clock;
    quorlan_sim::Configure(quorlan_sim::SettingsFromEnvironment());
    quorlan_sim::SetClock(
        [&clock] { return std::chrono::nanoseconds(clock.t.time_since_epoch()); });
    const Result r = Cli(args, clock.Env());
    quorlan_sim::ResetClock();
    for (const auto &[name, value] : Hidden)
        qunsetenv(name);
    return r;
}

const QStringList Step{"step", "--board", "0",   "--channel", "1", "--low",  "0",   "--high",
                       "4096", "--dwell", "0.5", "--edges",   "6", "--rate", "1000"};

} // namespace

class CliIdentifyTest : public QObject {
    Q_OBJECT
private slots:
    void findsThePlantTheRunHid() {
        QTemporaryDir dir;
        const QString record = dir.filePath("steps.csv"), plantPath = dir.filePath("plant.json");
        QCOMPARE(Run(Step + QStringList{"--record", record}, true).code, 0);

        const Result r = Run({"identify", record, "--json", "--out", plantPath}, false);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        const QJsonObject json = Json(r.out);
        const QJsonObject plant = json["plant"].toObject();
        QVERIFY2(std::fabs(plant["gain"].toDouble() / 0.8 - 1) < 0.02, qPrintable(r.out));
        QVERIFY2(std::fabs(plant["resonanceHz"].toDouble() / 40 - 1) < 0.02, qPrintable(r.out));
        QVERIFY2(std::fabs(plant["damping"].toDouble() / 0.3 - 1) < 0.1, qPrintable(r.out));
        QCOMPARE(plant["delaySamples"].toInt(), 2);
        QCOMPARE(json["edgesUsed"].toArray().size(), 6);
        QCOMPARE(plant["source"]["measured"].toString(), record);

        // The file holds what was printed, and reads back whole.
        const tornavex::Result<tornavex::IdentifiedPlant> load = tornavex::ReadPlantFile(plantPath);
        QVERIFY2(load, qPrintable(load.Why()));
        QCOMPARE(tornavex::PlantJson(*load), plant);

        // The table names each figure.
        const Result text = Run({"identify", record}, false);
        QCOMPARE(text.code, 0);
        for (const char *line : {"K      0.", "f0     ", "zeta   0.", "delay  2 samples", "fit    ",
                                 "edges used: 1, 2, 3, 4, 5, 6"})
            QVERIFY2(text.out.contains(QLatin1String(line)), qPrintable(text.out));

        // The chain closes on the twin: tune from the recording, then run the tuned set
        // against the plant found.
        const QString tuned = dir.filePath("tuned.json");
        const Result tune = Run({"tune", "--from", record, "--channel", "1", "--rate", "1000",
                                 "--tune-kf", "--out", tuned},
                                false);
        QVERIFY2(tune.code == 0, qPrintable(tune.out + tune.err));
        QVERIFY(QFileInfo::exists(tuned));
        QCOMPARE(Run({"params", "check", tuned}, false).code, 0);
        const Result sim = Run({"simulate", "--params", tuned, "--plant", plantPath}, false);
        QVERIFY2(sim.code == 0, qPrintable(sim.err));
        QVERIFY(sim.out.startsWith(QLatin1String("sample,")));
    }

    // The sidecar says the board ran another Kp1 than it did: the twin cannot explain the
    // edges, so identify exits 1 and keeps no plant file, unless told to accept it.
    void poorFitKeepsNoPlant() {
        QTemporaryDir dir;
        const QString record = dir.filePath("steps.csv"), plantPath = dir.filePath("plant.json");
        QCOMPARE(Run(Step + QStringList{"--record", record}, true).code, 0);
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

        const Result r = Run({"identify", record, "--out", plantPath}, false);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains(QLatin1String("poor fit: residual ")), qPrintable(r.out));
        QVERIFY2(r.err.contains(QLatin1String("no plant file written")), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(plantPath));
        const Result kept = Run({"identify", record, "--out", plantPath, "--accept-poor-fit"}, false);
        QCOMPARE(kept.code, 0);
        const tornavex::Result<tornavex::IdentifiedPlant> load = tornavex::ReadPlantFile(plantPath);
        QVERIFY2(load && !tornavex::PoorFitText(*load).isEmpty(), qPrintable(load.Why()));
    }

    void refusesWhatItCannotUse_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no steps") << "test" << 1 << "no steps to identify: record a step test";
        QTest::newRow("sidecar disagrees") << "cut" << 2 << "samples, its sidecar says";
        QTest::newRow("header disagrees on the rate")
            << "rate" << 2 << "steps.csv was recorded at 500 Hz, its sidecar ";
        QTest::newRow("no sidecar") << "nosidecar" << 2 << "steps.csv.json";
        QTest::newRow("channel 3") << "channel" << 64 << "--channel \"3\" is not 1 or 2";
    }
    void refusesWhatItCannotUse() {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString record = dir.filePath("steps.csv");
        const QStringList made =
            kind == "test" ? QStringList{"test", "--seconds", "1", "--rate", "1000"} : Step;
        QCOMPARE(Run(made + QStringList{"--record", record}, true).code, 0);
        QStringList args{"identify", record};
        if (kind == "cut") { // the recording loses its last row
            QFile f(record);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray all = f.readAll();
            all.chop(1);
            f.resize(all.lastIndexOf('\n') + 1);
        }
        if (kind == "rate") { // both files must be named: which one is right can't be told
            QFile f(record);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray all = f.readAll().replace("# rate_hz: 1000\n", "# rate_hz: 500\n");
            f.seek(0);
            f.write(all);
            f.resize(all.size());
        }
        if (kind == "nosidecar")
            QVERIFY(QFile::remove(record + ".json"));
        if (kind == "channel")
            args << "--channel"
                 << "3";
        const Result r = Run(args, false);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        if (kind == "rate")
            QVERIFY2(r.err.contains(record + QStringLiteral(".json says 1000 Hz")),
                     qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(CliIdentifyTest)
#include "tst_cli_identify.moc"
