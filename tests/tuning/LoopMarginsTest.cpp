// Margins: a loop worked by hand, and the margins' verdict against the twin on either side
// of the ultimate gain they predict.
#include "tuning/LoopMargins.h"
#include "model/Loop.h"
#include "tuning/Tuner.h"
#include "steps/TwinStep.h"

#include <QtTest>

#include <cmath>
#include <numbers>

using namespace tornavex;

Q_DECLARE_METATYPE(quorlan_model::Plant)

class LoopMarginsTest : public QObject {
    Q_OBJECT
private slots:
    void integratorWithDelay_data();
    void integratorWithDelay();
    void ultimateGainMatchesTwin_data();
    void ultimateGainMatchesTwin();
};

void LoopMarginsTest::integratorWithDelay_data() {
    QTest::addColumn<double>("k");
    QTest::addColumn<bool>("stable");
    // L(z) = k z^-2 / (1 - z^-1), an integrator k / (z - 1) behind one sample of delay. With
    // 1 - e^-jt = 2j sin(t/2) e^-jt/2: |L| = k / (2 sin(t/2)), arg L = -(90 deg + 1.5 t).
    // Crossover: sin(t/2) = k/2, PM = 90 deg - 1.5 t. Phase crossing at t = pi/3 (rate / 6),
    // where |L| = k, so GM = -20 log10 k. Closed loop z^2 - z + k: |z| = sqrt(k) for k > 1/4.
    // k = 2 sin(15 deg): crossover t = 30 deg (rate / 12), PM 45 deg, GM 5.72 dB.
    QTest::newRow("PM 45") << 2 * std::sin(std::numbers::pi / 12) << true;
    // k = 1.2: crossover t = 2 asin(0.6) = 73.74 deg, PM -20.6 deg, GM -1.58 dB.
    QTest::newRow("unstable") << 1.2 << false;
}

void LoopMarginsTest::integratorWithDelay() {
    QFETCH(double, k);
    QFETCH(bool, stable);
    const double rate = 1200;
    Rational l;
    l.num = {0, 0, k};
    l.den = {1, -1};
    const LoopMargins m = ComputeMargins(l, rate);
    const double t = 2 * std::asin(k / 2);
    QCOMPARE(m.stable, stable);
    QVERIFY(std::fabs(m.maxRootRadius - std::sqrt(k)) < 1e-9);
    QVERIFY(m.phaseMarginDeg && m.gainMarginDb);
    QVERIFY(std::fabs(*m.phaseMarginDeg - (90 - 1.5 * t * 180 / std::numbers::pi)) < 1e-6);
    QVERIFY(std::fabs(m.crossoverHz - t / (2 * std::numbers::pi) * rate) < 1e-6);
    QVERIFY(std::fabs(*m.gainMarginDb + 20 * std::log10(k)) < 1e-6);
    QVERIFY(std::fabs(m.phaseCrossoverHz - rate / 6) < 1e-6);
    // |S| peaks at least as high as it is at the phase crossing, 1 / |1 - k|.
    QVERIFY(m.sensitivityPeak >= 1 / std::fabs(1 - k) - 1e-9);
    if (stable)
        QVERIFY(std::fabs(*m.phaseMarginDeg - 45) < 1e-6 && std::fabs(m.crossoverHz - 100) < 1e-6);
}

void LoopMarginsTest::ultimateGainMatchesTwin_data() {
    QTest::addColumn<quorlan_model::Plant>("plant");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("channel");
    // The simulated board's defaults at the default rate: a static plant.
    QTest::newRow("default plant, 10 Hz") << quorlan_model::Plant{} << 10.0 << 0;
    QTest::newRow("delay 4, channel 2") << quorlan_model::Plant{0.5, 500'000, 0.05, 4} << 10.0 << 1;
    QTest::newRow("resonant, delay 2") << quorlan_model::Plant{0.8, 40, 0.2, 2} << 1000.0 << 0;
}

// Kp at the gain margin is the ultimate gain: 10 % below it the twin's step settles, 10 %
// above it the loop is unstable by its roots and the twin's step never settles.
void LoopMarginsTest::ultimateGainMatchesTwin() {
    QFETCH(quorlan_model::Plant, plant);
    QFETCH(double, rate);
    QFETCH(int, channel);
    const ParamWords base = WithPid(DefaultWords(), channel, 0.001, 0, 0);
    const LoopMargins m = ComputeMargins(OpenLoop(base, channel, plant, rate), rate);
    QVERIFY(m.stable);
    QVERIFY(m.gainMarginDb);
    const double ku = 0.001 * std::pow(10.0, *m.gainMarginDb / 20);
    for (const double factor : {0.9, 1.1}) {
        const ParamWords w = WithPid(DefaultWords(), channel, factor * ku, 0, 0);
        const LoopMargins near = ComputeMargins(OpenLoop(w, channel, plant, rate), rate);
        const TwinStep t = RunTwinStep(w, channel, plant, rate, 8192);
        const bool below = factor < 1;
        QCOMPARE(near.stable, below);
        QVERIFY(near.gainMarginDb && (*near.gainMarginDb > 0) == below);
        QCOMPARE(t.measures.step && t.measures.settlingS.has_value(), below);
    }
}

QTEST_APPLESS_MAIN(LoopMarginsTest)
#include "LoopMarginsTest.moc"
