// tornavex-cli against the simulated board on a simulated clock: the loop's own oscillation
// as the summary reports it, checked against the recording of the same run; and reference
// steps measured beside the twin's prediction.
#include "CliRun.h"
#include "RecordingSidecar.h"
#include "SimControl.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// The run's fast clock is the simulated board's too.
struct SimClock : FastClock {
    SimClock() {
        quorlan_sim::Configure(quorlan_sim::DefaultSettings());
        quorlan_sim::SetClock([this] { return std::chrono::nanoseconds(t.time_since_epoch()); });
    }
    ~SimClock() { quorlan_sim::ResetClock(); }
};

// Frequency by counting rises through the mean over the second half, the plainest rule.
double SecondHalfHz(const std::vector<double> &codes, double rateHz) {
    const size_t half = codes.size() / 2;
    double mean = 0;
    for (size_t i = half; i < codes.size(); ++i)
        mean += codes[i];
    mean /= double(codes.size() - half);
    std::vector<size_t> rises;
    for (size_t i = half + 1; i < codes.size(); ++i)
        if (codes[i - 1] <= mean && codes[i] > mean)
            rises.push_back(i);
    if (rises.size() < 2)
        return 0;
    return double(rises.size() - 1) / double(rises.back() - rises.front()) * rateHz;
}

} // namespace

class CliSimTest : public QObject {
    Q_OBJECT
private slots:
    void frequencyIsTheSteadyOscillations_data() {
        QTest::addColumn<double>("rate");
        QTest::newRow("1 kHz") << 1000.0;
        QTest::newRow("10 kHz") << 10000.0;
    }
    void frequencyIsTheSteadyOscillations() {
        QFETCH(double, rate);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("run.csv"));
        SimClock clock;
        const Result r =
            Cli({"test", "--set", "PID Control Kp1=0.04", "--rate", QString::number(rate),
                 "--seconds", "4", "--record", record, "--json"},
                clock.Env());
        QCOMPARE(r.code, 0);
        const QJsonObject ch1 = Json(r.out)["boards"][0]["channels"][0].toObject();
        const double reported = ch1["frequencyHz"].toDouble();
        std::vector<double> codes;
        for (const uint32_t word : RecordedWords(record))
            codes.push_back(double(int16_t(word >> 16)));
        QVERIFY(codes.size() >= size_t(3.9 * rate));
        const double counted = SecondHalfHz(codes, rate);
        QVERIFY2(
            std::abs(reported - counted) < 0.01 * counted,
            qPrintable(QStringLiteral("reported %1 Hz, counted %2 Hz").arg(reported).arg(counted)));
        // The regular part's own figures, beside the whole run's.
        const QJsonObject regular = ch1["regular"].toObject();
        QCOMPARE(regular["frequencyHz"].toDouble(), reported);
        QVERIFY(regular["periods"].toInt() >= int(counted * 2));
        QVERIFY(regular["peakPeak"].toDouble() > 0);
        QVERIFY(regular["peakPeak"].toDouble() <= ch1["peakPeak"].toDouble());
    }

    // A recording is made only at a rate the board took: a refused rate fails the board
    // before a sample, a rate under 1 Hz is refused for a sound file before anything is sent,
    // and either way an earlier file of the name stays as it was and none is left behind.
    void recordingOnlyAtTheBoardsRate_data() {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString refused = QStringLiteral("the board refused 20000000 Hz");
        QTest::newRow("refused, WAV") << "20000000"
                                      << "x.wav" << false << 1 << refused;
        QTest::newRow("refused, over a WAV") << "20000000"
                                             << "x.wav" << true << 1 << refused;
        QTest::newRow("refused, over a CSV") << "20000000"
                                             << "x.csv" << true << 1 << refused;
        QTest::newRow("0.5 Hz, over a WAV") << "0.5"
                                            << "x.wav" << true << 2 << "under 1 Hz";
        QTest::newRow("0.5 Hz, FLAC") << "0.5"
                                      << "x.flac" << false << 2 << "under 1 Hz";
    }
    void recordingOnlyAtTheBoardsRate() {
        QFETCH(QString, rate);
        QFETCH(QString, name);
        QFETCH(bool, earlier);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        const QString sidecar = tornavex::SidecarPathFor(path);
        const QByteArray before = "an earlier recording\n";
        for (const QString &file : {path, sidecar})
            if (earlier) {
                QFile f(file);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(before);
            }
        SimClock clock;
        const Result r =
            Cli({"test", "--rate", rate, "--seconds", "1", "--record", path}, clock.Env());
        QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1: %2").arg(r.code).arg(r.err)));
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        for (const QString &file : {path, sidecar}) {
            QFile f(file);
            if (!earlier) {
                QVERIFY2(!f.exists(), qPrintable(file));
                continue;
            }
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
    }

    void stepsMeasuredBesideTheTwin_data() {
        QTest::addColumn<QString>("set");
        QTest::addColumn<int>("code");
        QTest::newRow("defaults settle") << "PID Control Kp1=0.004" << 0;
        QTest::newRow("Kp1 0.04 oscillates") << "PID Control Kp1=0.04" << 1;
    }
    void stepsMeasuredBesideTheTwin() {
        QFETCH(QString, set);
        QFETCH(int, code);
        SimClock clock;
        const Result r =
            Cli({"step", "--board", "0", "--channel", "1", "--low", "0", "--high", "4096",
                 "--dwell", "1", "--edges", "4", "--rate", "1000", "--set", set, "--json"},
                clock.Env());
        const QString &err = r.err;
        QCOMPARE(r.code, code);
        const QJsonArray edges = Json(r.out)["edges"].toArray();
        QCOMPARE(edges.size(), 4);
        if (code != 0) {
            QVERIFY2(err.contains("edge 1 (rising) does not settle within its dwell"),
                     qPrintable(err));
            return;
        }
        QVERIFY2(err.isEmpty(), qPrintable(err));
        for (const QJsonValue value : edges) {
            const QJsonObject edge = value.toObject();
            const bool rising = edge["direction"].toString() == u"rising";
            QVERIFY(std::abs(edge["to"].toDouble() - (rising ? 4000 : 0)) < 5);
            // Within one period of the loop's ringing: the sensor's noise decides which of
            // its troughs is the last outside the band.
            QVERIFY(std::abs(edge["settlingS"].toDouble() -
                             edge["predicted"]["settlingS"].toDouble()) < 0.0125);
        }
    }
};

QTEST_GUILESS_MAIN(CliSimTest)
#include "tst_cli_sim.moc"
