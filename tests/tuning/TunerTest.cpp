// Tuning in the twin: the optimised set meets the targets where the current one does not,
// and settles no slower, checked with the true plant; Kf searched when nothing meets the
// targets without it; a set that misses says which target and by how much.
#include "tuning/Tuner.h"

#include <QtTest>

using namespace tornavex;

Q_DECLARE_METATYPE(quorlan_model::Plant)

class TunerTest : public QObject {
    Q_OBJECT
private slots:
    void improvesOnCurrent_data();
    void improvesOnCurrent();
    void missedTargetsSayByHowMuch_data();
    void missedTargetsSayByHowMuch();
};

void TunerTest::improvesOnCurrent_data() {
    QTest::addColumn<quorlan_model::Plant>("plant");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("tuneKf");
    QTest::addColumn<bool>("kfAdded");
    QTest::newRow("default plant, 10 Hz") << quorlan_model::Plant{} << 10.0 << 0 << false << false;
    // The feedforward step alone would ring these plants past the target: Kf is searched too.
    QTest::newRow("resonant, delay 2, channel 2, with Kf")
        << quorlan_model::Plant{0.8, 40, 0.4, 2} << 1000.0 << 1 << true << false;
    QTest::newRow("lightly damped, with Kf")
        << quorlan_model::Plant{0.8, 40, 0.2, 2} << 1000.0 << 0 << true << false;
    // ... whether asked for or not, once nothing meets the targets without it.
    QTest::newRow("resonant, Kf not asked")
        << quorlan_model::Plant{0.8, 40, 0.4, 2} << 1000.0 << 0 << false << true;
}

void TunerTest::improvesOnCurrent() {
    QFETCH(quorlan_model::Plant, plant);
    QFETCH(double, rate);
    QFETCH(int, channel);
    QFETCH(bool, tuneKf);
    QFETCH(bool, kfAdded);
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
    QCOMPARE(t.kfAdded, kfAdded);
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

// The default words judged with plants they don't suit.
void TunerTest::missedTargetsSayByHowMuch_data() {
    QTest::addColumn<quorlan_model::Plant>("plant");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("missed");
    QTest::newRow("default plant: gain margin short")
        << quorlan_model::Plant{} << 10.0
        << "gain margin 5.81 dB where at least 6 dB is asked, 0.189 dB short";
    QTest::newRow("resonant: overshoot") << quorlan_model::Plant{0.8, 40, 0.4, 2} << 1000.0
                                         << "overshoot 52 % where at most 10 % is asked, 42 % over";
    QTest::newRow("lightly damped: unstable") << quorlan_model::Plant{0.8, 40, 0.2, 2} << 1000.0
                                              << "the closed loop is unstable (a root at |z| = 1";
}

void TunerTest::missedTargetsSayByHowMuch() {
    QFETCH(quorlan_model::Plant, plant);
    QFETCH(double, rate);
    QFETCH(QString, missed);
    const ParamWords words = DefaultWords();
    const TuneTargets targets;
    const SetJudgement j =
        JudgeSet(words, 0, plant, rate, TuneHorizon(words, 0, plant, rate), targets);
    QVERIFY(!j.meets);
    const QString said = MissedTargets(j, targets);
    QVERIFY2(said.startsWith(missed), qPrintable(said));
}

QTEST_APPLESS_MAIN(TunerTest)
#include "TunerTest.moc"
