// tornavex-cli spectrum on the simulated board with a hum, on the run's fast clock: the hum
// found and told above the model, the same read back from the run's recording in volts,
// the CSV's layout, and every refusal made before anything is sent.
#include "Quorlan.h"
#include "RegTable.h"
#include "cli/CliRun.h"
#include "sim/SimControl.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// A run on a freshly configured simulated set with noise 0.002 V and, when asked, a hum.
Result Run(const QStringList &args, double humHz = 0, double humVolts = 0) {
    // Starts from the default settings instead of the last run's, so a hum asked for by one call
    // does not carry over into the next. Calls that only read a recording go through here too,
    // with the hum left at 0.
    quorlan_sim::Settings settings = quorlan_sim::DefaultSettings();
    settings.noiseVolts = 0.002;
    settings.humHz = humHz;
    settings.humVolts = humVolts;
    quorlan_sim::Configure(settings);
    FastClock clock;
    // The simulated board's time is the run's own fast clock, so both advance together. The lambda
    // holds a reference to the local clock, which is why ResetClock has to come before this
    // function returns.
    quorlan_sim::SetClock(
        [&clock] { return std::chrono::nanoseconds(clock.t.time_since_epoch()); });
    const Result r = Cli(args, clock.Env());
    quorlan_sim::ResetClock();
    return r;
}

// Meant to be called after Run, on the state that run left behind: the sample counters of boards 0
// and 1 must both still read as never started. A start on either board makes it false.
bool BoardUntouched() {
    return PIO_In32(0, tornavex::CountOffset) == tornavex::CountNotStarted &&
           PIO_In32(1, tornavex::CountOffset) == tornavex::CountNotStarted;
}

// Takes an amplitude ratio or an RMS value, hence 20 and not 10. A difference of 0.5 dB between
// two results is a ratio of about 1.06. The argument must be above zero, as zero gives minus
// infinity.
double Db(double v) {
    return 20 * std::log10(v);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row with QFETCH reading that row's columns.
class CliSpectrumTest : public QObject {
    Q_OBJECT
private slots:
    void humOnTheBoardAndInItsRecording();
    void refused_data();
    void refused();
    void benchLimitsOnTheHum_data();
    void benchLimitsOnTheHum();
};

// One recording feeds the whole sequence: the live JSON result is the yardstick for the volts
// reading, the CSV for the FLAC copy, and the recording's sidecar is edited last because that
// makes the file unusable for a default spectrum.
void CliSpectrumTest::humOnTheBoardAndInItsRecording() {
    QTemporaryDir dir;
    const QString record = dir.filePath("hum.csv");
    const Result r = Run({"spectrum", "--board", "0", "--rate", "1000", "--seconds", "40", "--band",
                          "60:90", "--record", record, "--json"},
                         73, 0.01);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QJsonObject json = Json(r.out);
    QCOMPARE(json["rateHz"].toDouble(), 1000.0);
    QCOMPARE(json["window"].toString(), QStringLiteral("hann"));
    QCOMPARE(json["segment"].toInt(), 4096);
    // Segments of 4096 overlap by half, so a new one begins every 2048 samples. With 38000 samples
    // that is 33904 / 2048 = 16 whole steps, plus the first segment, 17 averages.
    QCOMPARE(json["averages"].toInt(), int((json["samples"].toInteger() - 4096) / 2048 + 1));
    // Seventeen averages need 4096 + 16 * 2048 = 36864 samples, so at most 3136 of the 40000 in 40
    // s may be left out.
    QVERIFY(json["averages"].toInt() >= 17);
    // A Hann window's equivalent noise bandwidth is 1.5 bins, here 1.5 * 0.244 = 0.366 Hz.
    QCOMPARE(json["enbwHz"].toDouble(), 1.5 * 1000 / 4096);
    const QJsonArray channels = json["channels"].toArray();
    QCOMPARE(channels.size(), 2);
    const QJsonObject ch1 = channels[0].toObject();
    QCOMPARE(ch1["channel"].toInt(), 1);
    const QJsonObject spur = ch1["peaks"][0].toObject();
    // The tolerance is about two bins of 0.244 Hz.
    QVERIFY2(std::fabs(spur["hz"].toDouble() - 73) <= 0.5, qPrintable(r.out));
    // The band around it holds little else.
    const QJsonObject band = ch1["bands"][0].toObject();
    QCOMPARE(band["from"].toDouble(), 60.0);
    QVERIFY(std::fabs(Db(band["rms"].toDouble()) - Db(spur["rms"].toDouble())) < 0.5);
    QCOMPARE(spur["db"].toDouble(), Db(spur["rms"].toDouble()));
    const QJsonObject model = ch1["prediction"].toObject();
    QCOMPARE(model["sensorNoise"].toString(), QStringLiteral("measured"));
    // The noise is estimated from the run itself while the hum is present. A hum counted as noise
    // would push the estimate out of its range of 0.0018 to 0.0022 V.
    QVERIFY2(std::fabs(model["sensorNoiseV"].toDouble() / 0.002 - 1) < 0.1, qPrintable(r.out));
    const QJsonArray above = model["aboveModel"].toArray();
    // Exactly one stretch may stand out. A second one would mean that the model misses the board's
    // ordinary noise somewhere else.
    QCOMPARE(above.size(), 1);
    QVERIFY(above[0]["from"].toDouble() < 73 && above[0]["to"].toDouble() > 73);
    QVERIFY2(QRegularExpression(QStringLiteral("^ch1 \\d+\u2013\\d+ Hz: \\d+ dB above the model$"))
                 .match(above[0]["text"].toString())
                 .hasMatch(),
             qPrintable(above[0]["text"].toString()));

    // The recording read back in volts, through the flat-top window, with the noise given.
    const Result back = Run({"spectrum", record, "--channel", "1", "--window", "flattop", "--unit",
                             "volts", "--noise", "0.002", "--json"});
    QCOMPARE(back.code, 0);
    const QJsonObject again = Json(back.out);
    QCOMPARE(again["unit"].toString(), QStringLiteral("V"));
    QCOMPARE(again["channels"].toArray().size(), 1);
    const QJsonObject volts = again["channels"][0].toObject();
    const double hum = volts["peaks"][0]["rms"].toDouble();
    // The live peak is in codes, and 0.0003125 V per code turns it into volts. The two windows can
    // agree this closely because 73 Hz lies at 73 * 4096 / 1000 = 299.008 bins, almost on a bin
    // centre.
    QVERIFY2(std::fabs(Db(hum) - Db(spur["rms"].toDouble() * 0.0003125)) < 0.5,
             qPrintable(back.out));
    QCOMPARE(volts["prediction"]["sensorNoise"].toString(), QStringLiteral("given"));
    QCOMPARE(volts["prediction"]["sensorNoiseV"].toDouble(), 0.002);

    // CSV: a row per bin, density and prediction per channel.
    const Result csv = Run({"spectrum", record, "--segment", "256", "--csv"});
    QCOMPARE(csv.code, 0);
    const QStringList lines = csv.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0),
             QStringLiteral("hz,ch1_density,ch1_prediction,ch2_density,ch2_prediction"));
    QCOMPARE(lines.value(1), QStringLiteral("# unit: codes/sqrt(Hz)"));
    // Two heading lines, then 256 / 2 + 1 = 129 bins from 0 to 500 Hz. This check also guards the
    // indexing below, since a failed QCOMPARE leaves the function.
    QCOMPARE(lines.size(), 2 + 129);
    // Bins are 1000 / 256 = 3.90625 Hz apart, so 73 Hz falls at 18.7 and bin 19 is the nearest.
    const QStringList at73 = lines[2 + 19].split(u','); // 74.2 Hz, the bin nearest the hum
    QCOMPARE(at73.size(), 5);
    QCOMPARE(at73[0], QStringLiteral("74.21875"));
    QVERIFY(at73[1].toDouble() > 10 * at73[2].toDouble());

    // The same run recorded as FLAC reads back to the same spectrum.
    const QString flac = dir.filePath("hum.flac");
    // Repeats the first run's rate, length and hum on a newly configured board. The text
    // comparison below has no tolerance, so it also relies on the simulated noise repeating sample
    // for sample.
    QCOMPARE(Run({"spectrum", "--board", "0", "--rate", "1000", "--seconds", "40", "--record", flac,
                  "--csv"},
                 73, 0.01)
                 .code,
             0);
    const Result fromFlac = Run({"spectrum", flac, "--segment", "256", "--csv"});
    QCOMPARE(fromFlac.code, 0);
    QCOMPARE(fromFlac.out, csv.out);

    // A live write near the end: the words it left in force hold for too few samples.
    QFile side(record + ".json");
    QVERIFY(side.open(QIODevice::ReadWrite));
    QJsonObject sidecar = QJsonDocument::fromJson(side.readAll()).object();
    // The event is placed relative to the recording's end, so the arithmetic holds whatever the
    // exact number of samples written.
    const qint64 written = sidecar["samplesWritten"].toInteger();
    sidecar["events"] = QJsonArray{QJsonObject{{"sample", written - 3000},
                                               {"sampleLast", written - 2999},
                                               {"row", 29},
                                               {"name", "Kp1"},
                                               {"oldWord", "3B83126F"},
                                               {"newWord", "3C23D70A"},
                                               {"text", "Kp1 0.004 → 0.01"}}};
    // Emptied before the rewrite so that no tail of the old JSON can remain after the new text.
    side.resize(0);
    side.write(QJsonDocument(sidecar).toJson());
    // Closing flushes the new sidecar to disk before the next run reads it.
    side.close();
    const Result late = Run({"spectrum", record});
    QCOMPARE(late.code, 2);
    // Counting starts 2000 samples after the later bound of the write, sampleLast: written - 2999
    // + 2000 = written - 999. That leaves 999 samples, too few for one segment of 4096.
    const QString expected =
        QStringLiteral("%1: 999 samples from sample %2 on (2000 after the live write at sample "
                       "%3 (Kp1 0.004 → 0.01)) are fewer than one segment of 4096")
            .arg(record)
            .arg(written - 999)
            .arg(written - 2999);
    QVERIFY2(late.err.contains(expected), qPrintable(late.err));
}

void CliSpectrumTest::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // A valid command on its own. The rows built on it add one fault each, so the message can only
    // come from that fault. Mistakes in the arguments exit with 64; files or row names that cannot
    // be used exit with 2.
    const QStringList board{"spectrum", "--board", "0", "--rate", "1000"};
    QTest::newRow("no source") << QStringList{"spectrum"} << 64 << "one recording or --board N";
    QTest::newRow("both sources") << board + QStringList{"run.csv"} << 64
                                  << "one recording or --board N";
    QTest::newRow("rate with a recording")
        << QStringList{"spectrum", "run.csv", "--rate", "10"} << 64 << "--rate goes with --board";
    QTest::newRow("all boards") << QStringList{"spectrum", "--board", "all"} << 64
                                << "spectrum runs one board";
    QTest::newRow("window") << board + QStringList{"--window", "kaiser"} << 64
                            << "--window: \"kaiser\" is not hann";
    QTest::newRow("segment") << board + QStringList{"--segment", "1000"} << 64
                             << "--segment: \"1000\" is not a power of two from 256 to 1048576";
    QTest::newRow("unit") << board + QStringList{"--unit", "amps"} << 64
                          << "--unit: \"amps\" is neither codes nor volts";
    QTest::newRow("band") << board + QStringList{"--band", "40:20"} << 64
                          << "--band: \"40:20\" is not F1:F2";
    QTest::newRow("band past half the rate")
        << board + QStringList{"--band", "100:600"} << 64
        << "--band 100:600 reaches past half the rate (500 Hz)";
    QTest::newRow("json and csv") << board + QStringList{"--json", "--csv"} << 64
                                  << "--json or --csv, not both";
    QTest::newRow("channel") << board + QStringList{"--channel", "3"} << 64
                             << "--channel: \"3\" is neither 1 nor 2";
    QTest::newRow("noise") << board + QStringList{"--noise", "-1"} << 64
                           << "--noise: \"-1\" is not volts RMS";
    // 5 s gives 5000 samples. Once 2000 are left out, the remaining 3000 do not fill a segment of
    // 4096.
    QTest::newRow("too short") << board + QStringList{"--seconds", "5"} << 64
                               << "--seconds 5 at 1000 Hz is shorter than the 2000 samples";
    QTest::newRow("plant file") << board + QStringList{"--plant", "/nonexistent/plant.json"} << 2
                                << "cannot use the plant file \"/nonexistent/plant.json\"";
    QTest::newRow("row") << board + QStringList{"--set", "Kp9=1"} << 2 << "Kp9";
    // The message names the sidecar, not the CSV itself.
    QTest::newRow("no recording") << QStringList{"spectrum", "/nonexistent/run.csv"} << 2
                                  << "/nonexistent/run.csv.json";
}

// Each refused before any board is started, with the reason named.
void CliSpectrumTest::refused() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Result r = Run(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A refusal leaves standard output empty, so nothing reading it mistakes a partial result for
    // a spectrum.
    QVERIFY(r.out.isEmpty());
    QVERIFY(BoardUntouched());
}

// A bench run's spectral limits on the simulated board, measured after the limits' start:
// the hum found at its frequency, its level judged, the band's RMS, and the record keeping
// each with its band. A band past half the rate is refused before the board is touched.
void CliSpectrumTest::benchLimitsOnTheHum_data() {
    QTest::addColumn<double>("humVolts");
    QTest::addColumn<QString>("band"); // the bands' upper end
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("verdicts"); // spurHz, spurLevel, bandRms
    QTest::newRow("hum found and failed")
        << 0.01 << "60" << 1 << QStringList{"PASS", "FAIL", "FAIL"};
    // Without a spur there is no frequency to judge, which is an ERROR and still exits with 1,
    // while a level of 0 passes its upper limit.
    QTest::newRow("quiet board") << 0.0 << "60" << 1 << QStringList{"ERROR", "PASS", "PASS"};
    QTest::newRow("band past half the rate") << 0.01 << "501" << 2 << QStringList{};
}
void CliSpectrumTest::benchLimitsOnTheHum() {
    QFETCH(double, humVolts);
    QFETCH(QString, band);
    QFETCH(int, code);
    QFETCH(QStringList, verdicts);
    QTemporaryDir dir;
    const QString limits = dir.filePath("limits.json");
    QFile file(limits);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The one arg call fills both places marked %1. The bandRms limit keeps its fixed band, so
    // only the two spur limits can reach past half the rate.
    file.write(QStringLiteral(R"({"format": "tornavex-limits", "version": 1, "name": "hum",
        "seconds": 6, "from": 2,
        "limits": [{"measure": "ch1.spurHz", "band": [40, %1], "low": 49.9, "high": 50.1},
                   {"measure": "ch1.spurLevel", "band": [40, %1], "high": 3},
                   {"measure": "ch1.bandRms", "band": [45, 55], "high": 5}]})")
                   .arg(band)
                   .toUtf8());
    file.close();
    const Result r = Run({"test", "--rate", "1000", "--limits", limits, "--serial", "S", "--json"},
                         50, humVolts);
    QCOMPARE(r.code, code);
    if (code == 2) {
        QVERIFY2(r.err.contains("ch1.spurHz 40\u2013501 Hz reaches past half the rate, 500 Hz"),
                 qPrintable(r.err));
        QVERIFY(BoardUntouched());
        // Must return here: the refused row has an empty verdict list, and the indexing below
        // would run past its end.
        return;
    }
    const QJsonObject root = Json(r.out);
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue m : root["record"]["measures"].toArray())
        byName[m["measure"].toString()] = m.toObject();
    // A measure missing from the record yields an empty object from the map, so its verdict
    // compares as an empty string and fails here.
    QCOMPARE(byName["ch1.spurHz"]["verdict"].toString(), verdicts[0]);
    QCOMPARE(byName["ch1.spurLevel"]["verdict"].toString(), verdicts[1]);
    QCOMPARE(byName["ch1.bandRms"]["verdict"].toString(), verdicts[2]);
    QCOMPARE(byName["ch1.bandRms"]["band"].toArray(), (QJsonArray{45, 55}));
    const double level = byName["ch1.spurLevel"]["value"].toDouble();
    const double inBand = byName["ch1.bandRms"]["value"].toDouble();
    if (humVolts > 0) {
        // Half the margin of the limit itself, which accepts 49.9 to 50.1 Hz.
        QVERIFY(std::abs(byName["ch1.spurHz"]["value"].toDouble() - 50) < 0.05);
        // 7.07 mV RMS is 22.6 codes, less what the loop takes out at 50 Hz; the band holds
        // the tone and a little noise.
        QVERIFY2(level > 10 && level < 25, qPrintable(QString::number(level)));
        // Noise adds to the tone in power, so the 5 % leaves some room: with a tone of 20 codes
        // the band may read 21, which is about 6.4 codes of noise.
        QVERIFY2(inBand >= level && inBand < level * 1.05, qPrintable(QString::number(inBand)));
    } else {
        QCOMPARE(level, 0.0);
        QVERIFY(byName["ch1.spurHz"]["reason"].toString().startsWith("no spur stands"));
        // Noise of 0.002 V is 6.4 codes. Spread evenly up to 500 Hz, the 10 Hz band would hold 6.4
        // * sqrt(10 / 500), about 0.9 codes.
        QVERIFY2(inBand > 0 && inBand < 2, qPrintable(QString::number(inBand)));
    }
}

QTEST_GUILESS_MAIN(CliSpectrumTest)
#include "tst_cli_spectrum.moc"
