// tornavex-cli against the simulated board on a simulated clock: the loop's own oscillation
// as the summary reports it, checked against the recording of the same run; and reference
// steps measured beside the twin's prediction.
#include "cli/CliRun.h"
#include "recording/RecordingSidecar.h"
#include "sim/SimControl.h"
#include "testrecords/RecordSamples.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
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
    QTemporaryDir records_; // the local record store, never the user's

private slots:
    void initTestCase() {
        QVERIFY(records_.isValid());
        UseEmptyLocalStore(records_.path());
    }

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

    // A bench run on the simulated board: the file's seconds, then its step, judged; the
    // verdict decides the exit code and the record keeps the proof.
    void limitsJudgeTheRun_data() {
        QTest::addColumn<QString>("kp1");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QStringList>("failing"); // the measures that fail, first in the table
        QTest::newRow("defaults pass") << "0.004" << 0 << "PASS" << QStringList{};
        // Within 1000 codes of the peak-peak's bound: still a good board, but say so.
        QTest::newRow("near a bound") << "0.006" << 0 << "MARGINAL" << QStringList{};
        QTest::newRow("Kp1 0.04 oscillates")
            << "0.04" << 1 << "FAIL" << QStringList{"ch1.peakPeak", "ch1.rms", "step.ch1.riseS"};
    }
    void limitsJudgeTheRun() {
        QFETCH(QString, kp1);
        QFETCH(int, code);
        QFETCH(QString, verdict);
        QFETCH(QStringList, failing);
        QTemporaryDir dir;
        const QString limits = dir.filePath(QStringLiteral("limits.json"));
        QFile file(limits);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"format": "tornavex-limits", "version": 1, "name": "loop at 1 kHz",
            "seconds": 2,
            "step": {"channel": 1, "low": "0", "high": "4096", "dwell": 1, "edges": 2},
            "limits": [{"measure": "rateRatio", "low": 0.99, "high": 1.01},
                       {"measure": "ch1.peakPeak", "high": 16000, "marginal": 100},
                       {"measure": "ch1.rms", "high": 5000},
                       {"measure": "step.ch1.riseS", "low": 0.05, "high": 0.15}]})");
        file.close();
        const QString record = dir.filePath(QStringLiteral("run.csv"));
        SimClock clock;
        const Result r =
            Cli({"test", "--set", "PID Control Kp1=" + kp1, "--rate", "1000", "--limits", limits,
                 "--serial", "SN-0042", "--operator", "ana", "--record", record, "--json"},
                clock.Env());
        QCOMPARE(r.code, code);
        const QJsonObject root = Json(r.out);
        QCOMPARE(root["verdict"].toString(), verdict);
        // The file's seconds, then the step's two dwells after them.
        QVERIFY(root["boards"][0]["samples"].toInt() >= 2000);
        const QJsonArray measures = root["measures"].toArray();
        QCOMPARE(measures.size(), 4);
        for (qsizetype i = 0; i < measures.size(); ++i) {
            const QString name = measures[i]["measure"].toString();
            QCOMPARE(measures[i]["verdict"].toString() == "FAIL", failing.contains(name));
            if (i < failing.size())
                QCOMPARE(measures[i]["verdict"].toString(), QStringLiteral("FAIL"));
        }
        const QJsonObject rec = root["record"].toObject();
        QCOMPARE(rec["format"].toString(), QStringLiteral("tornavex-record"));
        QCOMPARE(rec["serial"].toString(), QStringLiteral("SN-0042"));
        QCOMPARE(rec["operator"].toString(), QStringLiteral("ana"));
        QCOMPARE(rec["verdict"].toString(), verdict);
        QVERIFY(!QUuid::fromString(rec["id"].toString()).isNull());
        QVERIFY(!rec["id"].toString().startsWith(u'{'));
        QCOMPARE(rec["rateHz"].toDouble(), 1000.0);
        QCOMPARE(rec["limits"]["name"].toString(), QStringLiteral("loop at 1 kHz"));
        QCOMPARE(rec["measures"].toArray().size(), 4);
        QVERIFY(QDateTime::fromString(rec["started"].toString(), Qt::ISODateWithMs).isValid());
        QVERIFY(rec["ended"].toString().endsWith(u'Z'));
        // The whole set the Test sent, as its file keeps it.
        QVERIFY(rec["params"].toObject().contains(QStringLiteral("registers")));
        // The hash of the finished recording.
        QFile recorded(record);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        QCOMPARE(
            rec["recording"]["sha256"].toString(),
            QString::fromLatin1(
                QCryptographicHash::hash(recorded.readAll(), QCryptographicHash::Sha256).toHex()));
        // The step ran after the Test as step runs it: rises measured on the board.
        for (const QJsonValue &m : measures)
            if (m["measure"] == QStringLiteral("step.ch1.riseS") && failing.isEmpty())
                QVERIFY(m["value"].toDouble() > 0.08);
        // Kept in the local store, whatever the verdict, and found there by its serial.
        QCOMPARE(root["kept"], QJsonValue(true));
        QVERIFY2(root["keptMessage"].toString().startsWith(QStringLiteral("kept in")),
                 qPrintable(root["keptMessage"].toString()));
        const Result listed = Cli({"records", "list", "--serial", "SN-0042", "--json"});
        QCOMPARE(listed.code, 0);
        bool found = false;
        for (const QJsonValue &kept : QJsonDocument::fromJson(listed.out.toUtf8()).array())
            found = found || kept["id"] == rec["id"];
        QVERIFY2(found, qPrintable(listed.out));
    }

    // What a line relies on: "from" leaves the Test's start out of the channel figures (channel
    // 2 starts at full scale and rings before it sits on noise), and a loop that oscillates
    // fails its step as such, never with an overshoot of hundreds of percent.
    void benchMeasuresSayWhatHappened_data() {
        QTest::addColumn<QString>("kp1");
        QTest::addColumn<QString>("from"); // empty: none
        QTest::addColumn<QString>("measure");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("reason"); // how it starts; empty: a value and no reason
        QTest::newRow("the start counted") << "0.004"
                                           << ""
                                           << "ch2.max"
                                           << "FAIL"
                                           << "";
        QTest::newRow("from 1 s") << "0.004"
                                  << "1"
                                  << "ch2.max"
                                  << "PASS"
                                  << "";
        QTest::newRow("from 1 s, settles") << "0.004"
                                           << "1"
                                           << "step.ch1.settlingS"
                                           << "PASS"
                                           << "";
        QTest::newRow("oscillating: overshoot") << "0.04"
                                                << ""
                                                << "step.ch1.overshootPct"
                                                << "FAIL"
                                                << "edge 1 oscillates at 8";
        QTest::newRow("oscillating: settling") << "0.04"
                                               << "1"
                                               << "step.ch1.settlingS"
                                               << "FAIL"
                                               << "edge 1 oscillates at 8";
    }
    void benchMeasuresSayWhatHappened() {
        QFETCH(QString, kp1);
        QFETCH(QString, from);
        QFETCH(QString, measure);
        QFETCH(QString, verdict);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString limits = dir.filePath(QStringLiteral("limits.json"));
        QFile file(limits);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"format": "tornavex-limits", "version": 1, "name": "x",
            "seconds": 2, %1
            "step": {"channel": 1, "low": "0", "high": "4096", "dwell": 1, "edges": 2},
            "limits": [{"measure": "ch2.max", "high": 1000},
                       {"measure": "step.ch1.overshootPct", "high": 20},
                       {"measure": "step.ch1.settlingS", "high": 0.5}]})")
                       .arg(from.isEmpty() ? QString() : QStringLiteral("\"from\": %1,").arg(from))
                       .toUtf8());
        file.close();
        SimClock clock;
        const Result r = Cli({"test", "--set", "PID Control Kp1=" + kp1, "--rate", "1000",
                              "--limits", limits, "--serial", "S", "--json"},
                             clock.Env());
        const QJsonObject root = Json(r.out);
        QJsonObject m;
        for (const QJsonValue &v : root["record"]["measures"].toArray())
            if (v["measure"] == measure)
                m = v.toObject();
        QCOMPARE(m["verdict"].toString(), verdict);
        if (reason.isEmpty()) {
            QVERIFY(m["value"].isDouble());
            QVERIFY(m["reason"].isNull());
        } else {
            QVERIFY2(m["value"].isNull(), qPrintable(r.out));
            QVERIFY2(m["reason"].toString().startsWith(reason), qPrintable(r.out));
        }
    }

    // A run recorded by the recorder is the golden run of the same board's next run: aligned
    // at the Test by the sidecar, every sample agrees; with Kp1 raised, few do.
    void goldenRunFromARecording_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kp1");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("CSV, same set") << "golden.csv"
                                       << "0.004"
                                       << "PASS";
        QTest::newRow("WAV, same set") << "golden.wav"
                                       << "0.004"
                                       << "PASS";
        QTest::newRow("FLAC, Kp1 raised") << "golden.flac"
                                          << "0.04"
                                          << "FAIL";
    }
    void goldenRunFromARecording() {
        QFETCH(QString, file);
        QFETCH(QString, kp1);
        QFETCH(QString, verdict);
        QTemporaryDir dir;
        const QString golden = dir.filePath(file);
        {
            SimClock clock;
            QCOMPARE(
                Cli({"test", "--rate", "1000", "--seconds", "2", "--record", golden}, clock.Env())
                    .code,
                0);
        }
        const QString limits = dir.filePath(QStringLiteral("limits.json"));
        QFile out(limits);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Relative to the limits file's folder.
        out.write(QStringLiteral(R"({"format": "tornavex-limits", "version": 1, "name": "g",
            "seconds": 1, "reference": {"recording": "%1", "tolerance": 0, "within": 100},
            "limits": [{"measure": "reference.ch1.rmsDiff", "high": 0}]})")
                      .arg(file)
                      .toUtf8());
        out.close();
        SimClock clock;
        const Result r = Cli({"test", "--set", "PID Control Kp1=" + kp1, "--rate", "1000",
                              "--limits", limits, "--serial", "S", "--json"},
                             clock.Env());
        QCOMPARE(r.code, verdict == "PASS" ? 0 : 1);
        const QJsonObject root = Json(r.out);
        QCOMPARE(root["verdict"].toString(), verdict);
        QHash<QString, QJsonObject> measures;
        for (const QJsonValue &m : root["measures"].toArray())
            measures.insert(m["measure"].toString(), m.toObject());
        QCOMPARE(measures.size(), 3); // rmsDiff, and within for both channels
        if (verdict == "PASS") {
            QCOMPARE(measures["reference.ch1.rmsDiff"]["value"].toDouble(), 0.0);
            QCOMPARE(measures["reference.ch2.withinPct"]["value"].toDouble(), 100.0);
        } else {
            QVERIFY(measures["reference.ch1.rmsDiff"]["value"].toDouble() > 100);
            QVERIFY(measures["reference.ch1.withinPct"]["value"].toDouble() < 50);
            // Channel 2's loop kept its set.
            QCOMPARE(measures["reference.ch2.withinPct"]["verdict"].toString(),
                     QStringLiteral("PASS"));
        }
    }

    // The text summary: the verdict table, failing rows first, and the run's verdict line.
    void limitsTableFailingRowsFirst() {
        QTemporaryDir dir;
        const QString limits = dir.filePath(QStringLiteral("limits.json"));
        QFile file(limits);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"format": "tornavex-limits", "version": 1, "name": "x", "seconds": 1,
            "limits": [{"measure": "samplesPerSecond", "low": 900},
                       {"measure": "ch2.frequencyHz", "low": 1},
                       {"measure": "ch1.max", "high": 10}]})");
        file.close();
        SimClock clock;
        const Result r =
            Cli({"test", "--rate", "1000", "--limits", limits, "--serial", "S"}, clock.Env());
        QCOMPARE(r.code, 1);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        qsizetype head = 0;
        while (head < lines.size() && !lines[head].startsWith(QStringLiteral("  measure ")))
            ++head;
        QVERIFY2(head + 4 < lines.size(), qPrintable(r.out));
        QVERIFY(lines[head + 1].contains(QRegularExpression("^  ch1.max +15717 +- +10  FAIL$")));
        QVERIFY(lines[head + 2].contains(
            QRegularExpression("^  ch2.frequencyHz +- +1 +-  ERROR  no regular oscillation")));
        QVERIFY(lines[head + 3].contains(QRegularExpression("^  samplesPerSecond .* PASS$")));
        QCOMPARE(lines[head + 4], QStringLiteral("  verdict: FAIL"));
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
