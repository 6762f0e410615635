// Identification against the simulated board: each plant drawn at random (fixed seeds) and
// hidden in the board, stepped as the step window steps it, then identified from the codes
// alone. The full 40-plant run is bench/identify's.
#include "PlantIdentify.h"
#include "SimSteps.h"

#include <QtTest>

using namespace tornavex;

Q_DECLARE_METATYPE(quorlan_model::Plant)

class IdentifyTest : public QObject {
    Q_OBJECT
private slots:
    void findsTheHiddenPlant_data() {
        QTest::addColumn<quorlan_model::Plant>("truth");
        for (uint64_t seed = 1; seed <= uint64_t(qEnvironmentVariableIntValue("IDN") ? qEnvironmentVariableIntValue("IDN") : 6); ++seed) {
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
    void findsTheHiddenPlant() {
        QFETCH(quorlan_model::Plant, truth);
        const StepEdges edges = simsteps::RunSteps(truth, 0.002, 7);
        QCOMPARE(edges.edges.size(), size_t(10));
        const Identification id = IdentifyPlant(edges);
        QVERIFY2(id.plant, qPrintable(id.problem));
        const IdentifiedPlant &p = *id.plant;
        const QByteArray got = QStringLiteral("found K %1 %2, f0 %3 %4, zeta %5 %6, delay %7, fit %8 %")
                                   .arg(p.gain)
                                   .arg(p.gainInterval ? QStringLiteral("[%1, %2]").arg(p.gainInterval->low).arg(p.gainInterval->high) : QString())
                                   .arg(p.resonanceHz.value_or(-1))
                                   .arg(p.resonanceInterval ? QStringLiteral("[%1, %2]").arg(p.resonanceInterval->low).arg(p.resonanceInterval->high) : QString())
                                   .arg(p.damping.value_or(-1))
                                   .arg(p.dampingInterval ? QStringLiteral("[%1, %2]").arg(p.dampingInterval->low).arg(p.dampingInterval->high) : QString())
                                   .arg(p.delaySamples)
                                   .arg(p.fitPercent)
                                   .toUtf8();
        qInfo("%s (%d evaluations) truth %.6g %.6g %.6g", got.constData(), id.evaluations, truth.gain, truth.resonanceHz, truth.damping);
        QVERIFY2(p.resonanceHz && p.damping && p.gainInterval && p.resonanceInterval &&
                     p.dampingInterval,
                 got);
        QCOMPARE(p.delaySamples, truth.delaySamples);
        QVERIFY2(std::fabs(p.gain / truth.gain - 1) < 0.02, got);
        QVERIFY2(std::fabs(*p.resonanceHz / truth.resonanceHz - 1) < 0.02, got);
        QVERIFY2(std::fabs(*p.damping / truth.damping - 1) < 0.10, got);
        auto inside = [](const Interval &i, double v) { return i.low <= v && v <= i.high; };
        QVERIFY2(inside(*p.gainInterval, truth.gain), got);
        QVERIFY2(inside(*p.resonanceInterval, truth.resonanceHz), got);
        QVERIFY2(inside(*p.dampingInterval, truth.damping), got);
        QCOMPARE(id.edgesUsed.size(), size_t(10));
        QVERIFY(id.edgesLeftOut.empty());
    }
};

QTEST_GUILESS_MAIN(IdentifyTest)
#include "IdentifyTest.moc"
