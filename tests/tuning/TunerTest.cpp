// Tuning in the twin: the optimised set meets the targets where the current one does not,
// and settles no slower, checked with the true plant.
#include "Tuner.h"

#include <QtTest>

using namespace tornavex;

Q_DECLARE_METATYPE(quorlan_model::Plant)

class TunerTest : public QObject {
    Q_OBJECT
private slots:
    void improvesOnCurrent_data();
    void improvesOnCurrent();
};

void TunerTest::improvesOnCurrent_data() {
    QTest::addColumn<quorlan_model::Plant>("plant");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("tuneKf");
    QTest::newRow("default plant, 10 Hz") << quorlan_model::Plant{} << 10.0 << 0 << false;
    // The feedforward step alone would ring these plants past the target: Kf is searched too.
    QTest::newRow("resonant, delay 2, channel 2, with Kf")
        << quorlan_model::Plant{0.8, 40, 0.4, 2} << 1000.0 << 1 << true;
    QTest::newRow("lightly damped, with Kf")
        << quorlan_model::Plant{0.8, 40, 0.2, 2} << 1000.0 << 0 << true;
}

void TunerTest::improvesOnCurrent() {
    QFETCH(quorlan_model::Plant, plant);
    QFETCH(double, rate);
    QFETCH(int, channel);
    QFETCH(bool, tuneKf);
    const ParamWords words = DefaultWords();
    TuneTargets targets;
    targets.tuneKf = tuneKf;
    // All the time it needs: a budget in seconds would make the result the machine's.
    const std::optional<TuneResult> r = TuneChannel(words, channel, plant, rate, targets, {}, 600);
    QVERIFY(r);
    const TuneResult &t = *r;
    auto show = [](const char *name, const SetJudgement &j) {
        qInfo("%s: Kf %g Kp %g Ki %g Kd %g PM %g GM %g overshoot %g %% settling %g s", name,
              j.gains.kf, j.gains.kp, j.gains.ki, j.gains.kd,
              j.margins.phaseMarginDeg.value_or(NAN), j.margins.gainMarginDb.value_or(NAN),
              j.step.overshootPct, j.step.settlingS.value_or(NAN));
    };
    show("current", t.current);
    show("rule", t.rule);
    show("optimised", t.optimised);
    qInfo("horizon %llu samples, %d evaluations", (unsigned long long)t.horizonSamples,
          t.evaluations);
    QVERIFY(t.found);
    // Judged afresh with the words a Test would send, on a longer run than the search's.
    const ParamWords tuned = WithGains(words, channel, t.optimised.gains);
    const SetJudgement check = JudgeSet(tuned, channel, plant, rate, 4 * t.horizonSamples, targets);
    QVERIFY(check.settles);
    QVERIFY(!check.margins.phaseMarginDeg ||
            *check.margins.phaseMarginDeg >= targets.phaseMarginDeg - 3);
    QVERIFY(!check.margins.gainMarginDb || *check.margins.gainMarginDb >= targets.gainMarginDb - 1);
    QVERIFY(check.step.overshootPct <= targets.overshootPct + 3);
    const SetJudgement before =
        JudgeSet(words, channel, plant, rate, 4 * t.horizonSamples, targets);
    if (before.settles)
        QVERIFY(*check.step.settlingS <= *before.step.settlingS);
}

QTEST_APPLESS_MAIN(TunerTest)
#include "TunerTest.moc"
