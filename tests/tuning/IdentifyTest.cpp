// Identification against the simulated board: each plant drawn at random (fixed seeds) and
// hidden in the board, stepped as the step window steps it, then identified from the codes
// alone. The full 40-plant run is perf/identify's.
#include "tuning/PlantIdentify.h"
#include "tuning/SimSteps.h"

#include <QtTest>

using namespace tornavex;

Q_DECLARE_METATYPE(quorlan_model::Plant)

class IdentifyTest : public QObject {
    Q_OBJECT
private slots:
    void findsTheHiddenPlant_data() {
        QTest::addColumn<quorlan_model::Plant>("truth");
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            std::mt19937_64 rng(seed);
            const quorlan_model::Plant p = simsteps::DrawPlant(rng, 1000);
            QTest::newRow(qPrintable(QStringLiteral("K %1, f0 %2 Hz, zeta %3, delay %4")
                                         .arg(p.gain, 0, 'f', 3)
                                         .arg(p.resonanceHz, 0, 'f', 1)
                                         .arg(p.damping, 0, 'f', 3)
                                         .arg(p.delaySamples)))
                << p;
        }
    }
    // 2 % on K and f0, 10 % on zeta, the delay exact.
    void findsTheHiddenPlant() {
        QFETCH(quorlan_model::Plant, truth);
        const StepEdges edges = simsteps::RunSteps(truth, 0.002, 7);
        QCOMPARE(edges.edges.size(), size_t(10));
        const Identification id = IdentifyPlant(edges);
        QVERIFY2(id.plant, qPrintable(id.problem));
        const IdentifiedPlant &p = *id.plant;
        const QByteArray got =
            QStringLiteral("found K %1 %2, f0 %3 %4, zeta %5 %6, delay %7, fit %8 %")
                .arg(p.gain)
                .arg(p.gainInterval ? QStringLiteral("[%1, %2]")
                                          .arg(p.gainInterval->low)
                                          .arg(p.gainInterval->high)
                                    : QString())
                .arg(p.resonanceHz.value_or(-1))
                .arg(p.resonanceInterval ? QStringLiteral("[%1, %2]")
                                               .arg(p.resonanceInterval->low)
                                               .arg(p.resonanceInterval->high)
                                         : QString())
                .arg(p.damping.value_or(-1))
                .arg(p.dampingInterval ? QStringLiteral("[%1, %2]")
                                             .arg(p.dampingInterval->low)
                                             .arg(p.dampingInterval->high)
                                       : QString())
                .arg(p.delaySamples)
                .arg(p.fitPercent)
                .toUtf8();
        QVERIFY2(p.resonanceHz && p.damping && p.gainInterval && p.resonanceInterval &&
                     p.dampingInterval,
                 got);
        QCOMPARE(p.delaySamples, truth.delaySamples);
        QVERIFY2(std::fabs(p.gain / truth.gain - 1) < 0.02, got);
        QVERIFY2(std::fabs(*p.resonanceHz / truth.resonanceHz - 1) < 0.02, got);
        QVERIFY2(std::fabs(*p.damping / truth.damping - 1) < 0.10, got);
        // Each interval brackets its estimate and is well within the accuracy asked for:
        // whether it holds the truth 95 % of the time is perf/identify's count over 40 plants.
        auto brackets = [](const Interval &i, double v, double share) {
            return i.low < v && v < i.high && i.high - i.low < share * v;
        };
        QVERIFY2(brackets(*p.gainInterval, p.gain, 0.02), got);
        QVERIFY2(brackets(*p.resonanceInterval, *p.resonanceHz, 0.02), got);
        QVERIFY2(brackets(*p.dampingInterval, *p.damping, 0.1), got);
        QCOMPARE(id.edgesUsed.size(), size_t(10));
        QVERIFY(id.edgesLeftOut.empty());
    }

    // On a busy machine a live write reaches the board some samples after the next sample to
    // be read; its event brackets where. Here two edges' writes took effect `late` samples
    // after their bracket's first sample, in a bracket `width` wide; a recording from before
    // the brackets (width -1) gives one sample, a sample before the truth, and is allowed one
    // either side. The plant is found, its delay exact, every truth inside its interval.
    void lateWrites_data() {
        QTest::addColumn<uint64_t>("late");
        QTest::addColumn<int>("width");
        QTest::newRow("2 late in a bracket of 3") << uint64_t{2} << 2;
        QTest::newRow("1 late in a bracket of 2") << uint64_t{1} << 1;
        QTest::newRow("1 late, no bracket recorded") << uint64_t{1} << -1;
    }
    void lateWrites() {
        QFETCH(uint64_t, late);
        QFETCH(int, width);
        quorlan_model::Plant truth;
        truth.gain = 0.7;
        truth.resonanceHz = 25;
        truth.damping = 0.25;
        truth.delaySamples = 2;
        StepEdges edges = simsteps::RunSteps(truth, 0.002, 7);
        QCOMPARE(edges.edges.size(), size_t(10));
        // The event says `late` samples early: its codes start there, its write stands there.
        const uint64_t early = width < 0 ? late + 1 : late;
        for (size_t i : {2, 6}) {
            MeasuredEdge &e = edges.edges[i];
            std::vector<int16_t> &before = edges.edges[i - 1].codes;
            std::vector<int16_t> codes(before.end() - ptrdiff_t(early), before.end());
            before.resize(before.size() - early);
            codes.insert(codes.end(), e.codes.begin(), e.codes.end());
            e.codes = std::move(codes);
            for (LoopWrite &w : edges.writes)
                if (w.sample == e.index)
                    w.sample -= late;
            e.index -= early;
            e.indexLast = e.index + uint64_t(width < 0 ? 2 : width);
        }
        const Identification id = IdentifyPlant(edges);
        QVERIFY2(id.plant, qPrintable(id.problem));
        const IdentifiedPlant &p = *id.plant;
        QCOMPARE(p.delaySamples, 2);
        QVERIFY2(PoorFitText(p).isEmpty(), qPrintable(PoorFitText(p)));
        QVERIFY2(std::fabs(p.gain / 0.7 - 1) < 0.02, QByteArray::number(p.gain));
        QVERIFY(p.resonanceHz && std::fabs(*p.resonanceHz / 25 - 1) < 0.02);
        for (const auto &[interval, value] :
             {std::pair{p.gainInterval, 0.7}, std::pair{p.resonanceInterval, 25.0},
              std::pair{p.dampingInterval, 0.25}})
            QVERIFY2(interval && interval->low <= value && value <= interval->high,
                     qPrintable(QStringLiteral("%1 outside [%2, %3]")
                                    .arg(value)
                                    .arg(interval ? interval->low : 0)
                                    .arg(interval ? interval->high : 0)));
    }

    // Edges the twin cannot explain (the board ran another Kp1 than the words say): the fit
    // says it is poor, and its intervals widen by the residual over the noise.
    void poorFitSaysSo() {
        quorlan_model::Plant truth;
        truth.gain = 0.7;
        truth.resonanceHz = 25;
        truth.damping = 0.25;
        truth.delaySamples = 2;
        StepEdges edges = simsteps::RunSteps(truth, 0.002, 7);
        const Identification right = IdentifyPlant(edges);
        QVERIFY2(right.plant, qPrintable(right.problem));
        edges.startWords[29] = simsteps::Word(0.012f); // Kp1: the board ran 0.004
        const Identification id = IdentifyPlant(edges);
        QVERIFY2(id.plant, qPrintable(id.problem));
        const IdentifiedPlant &p = *id.plant;
        QVERIFY(p.noiseRms && *p.noiseRms > 1 && *p.noiseRms < 20);
        const QString poor = PoorFitText(p);
        QVERIFY2(poor.startsWith(QStringLiteral("poor fit: residual ")) &&
                     poor.contains(QStringLiteral(" codes against noise ")),
                 qPrintable(QStringLiteral("residual %1, noise %2").arg(p.residualRms).arg(*p.noiseRms)));
        auto width = [](const std::optional<Interval> &i) { return i->high - i->low; };
        QVERIFY(right.plant->gainInterval && p.gainInterval);
        QVERIFY(width(p.gainInterval) > 2 * width(right.plant->gainInterval));
    }

    // The board's default plant rings at 500 kHz: at 1 kHz a gain behind the delay.
    void staticPlantAtThisRate() {
        const quorlan_model::Plant truth; // the simulated board's default
        const Identification id = IdentifyPlant(simsteps::RunSteps(truth, 0.002, 3));
        QVERIFY2(id.plant, qPrintable(id.problem));
        QVERIFY2(std::fabs(id.plant->gain / truth.gain - 1) < 0.02,
                 QByteArray::number(id.plant->gain));
        QCOMPARE(id.plant->delaySamples, 0);
        QVERIFY(!id.plant->resonanceHz && !id.plant->damping);
        QCOMPARE(id.staticNote, QStringLiteral("resonance above 500 Hz, not visible at this rate"));
        QVERIFY(id.plant->gainInterval);
        QCOMPARE(PlantJson(*id.plant).value("resonanceHz").type(), QJsonValue::Null);
    }

    void badInput_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no edges") << "none"
                                  << "no steps to identify: record a step test";
        QTest::newRow("flat") << "flat"
                              << "the recording is flat: the sensor does not respond to the steps";
        QTest::newRow("clipped") << "clipped"
                                 << "every edge is clipped or empty: nothing left to fit";
        QTest::newRow("NaN word")
            << "nan"
            << "the words in force are not numbers: row 29 \"PID Control Kp1\" is "
               "0x7fc00000";
        QTest::newRow("unstable loop") << "unstable"
                                       << "the loop is unstable";
    }
    void badInput() {
        QFETCH(QString, fault);
        QFETCH(QString, problem);
        ParamWords words = DefaultWords();
        if (fault == "unstable") // Kp1 ten times: the loop swings between its limits
            words[29] = simsteps::Word(10 * std::bit_cast<float>(words[29]));
        StepEdges edges = simsteps::RunSteps(quorlan_model::Plant{}, 0.002, 5, 4, 1000, 1, words);
        QCOMPARE(edges.edges.size(), size_t(4));
        if (fault == "none")
            edges.edges.clear();
        for (MeasuredEdge &e : edges.edges) {
            if (fault == "flat")
                std::fill(e.codes.begin(), e.codes.end(), int16_t(e.index % 7));
            if (fault == "clipped")
                e.codes[e.codes.size() / 2] = INT16_MAX;
        }
        if (fault == "nan")
            edges.startWords[29] = 0x7fc00000;
        const Identification id = IdentifyPlant(edges);
        QVERIFY(!id.plant);
        QVERIFY2(id.problem.startsWith(problem), qPrintable(id.problem));
        if (fault == "clipped") {
            QCOMPARE(id.edgesLeftOut.size(), size_t(4));
            QCOMPARE(id.edgesLeftOut.front().why,
                     QStringLiteral("the sensor's codes reach the ADC's range"));
        }
    }
};

QTEST_GUILESS_MAIN(IdentifyTest)
#include "IdentifyTest.moc"
