// One edge's measures: synthetic edges whose delay, rise, overshoot and settling follow from
// their formulas, and the blockwise search against the definitions read plainly.
#include "steps/EdgeMeasure.h"

#include <QtTest>

#include <cmath>
#include <random>
#include <vector>

using namespace tornavex;

namespace {

using Codes = std::vector<int16_t>;

// y0 up to `delay`, then a first-order approach to y0 + a with time constant tau (samples).
Codes FirstOrder(double y0, double a, int delay, double tau, int n) {
    // The cast drops the fraction of y0, as the random test does for its codes before the edge, so
    // both sides of the edge rest on the same code until the delay ends.
    Codes c(size_t(n), static_cast<int16_t>(y0));
    for (int k = delay; k < n; ++k)
        c[size_t(k)] = int16_t(std::lround(y0 + a * (1 - std::exp(-(k - delay) / tau))));
    return c;
}

// A second-order step of damping zeta ringing with `period` samples.
Codes SecondOrder(double y0, double a, int delay, double zeta, double period, int n) {
    // The ringing frequency wd comes from the period, and w is the undamped frequency behind it.
    // zeta must stay below 1, or the square root becomes zero or invalid.
    const double wd = 2 * M_PI / period, w = wd / std::sqrt(1 - zeta * zeta);
    Codes c(size_t(n), static_cast<int16_t>(y0));
    for (int k = delay; k < n; ++k) {
        // At t = 0 the bracket is 1, so y starts from 0 without a jump; its first peak comes half
        // a period later.
        const double t = k - delay;
        const double y =
            1 - std::exp(-zeta * w * t) *
                    (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
        c[size_t(k)] = int16_t(std::lround(y0 + a * y));
    }
    return c;
}

// The definitions, one plain loop each.
EdgeMeasures Plain(const Codes &before, const Codes &after, double rate) {
    // The level is the mean of the last tenth, with at least one code: 2000 codes use the last
    // 200, 7 codes just the last.
    auto tail = [](const Codes &c) {
        const size_t t = std::max<size_t>(1, c.size() / 10);
        double sum = 0;
        for (size_t i = c.size() - t; i < c.size(); ++i)
            sum += c[i];
        return sum / double(t);
    };
    EdgeMeasures m;
    m.from = tail(before);
    m.to = m.final = tail(after);
    // Multiplying by s turns a falling edge into a rising one, so the comparisons below serve both
    // directions.
    const double d = m.to - m.from, s = d > 0 ? 1 : -1;
    // Below 50 codes only the levels are reported and the other measures keep their initial
    // values; a difference of exactly 50 counts as a step.
    if (std::fabs(d) < 50)
        return m;
    m.step = true;
    std::optional<size_t> i10, i90;
    double beyond = 0;
    std::optional<size_t> lastOut;
    // The band is 2 % of the step but never under 50 codes: 8000 codes give 160, and any step up
    // to 2500 gives 50.
    const double band = std::max(0.02 * std::fabs(d), 50.0);
    for (size_t k = 0; k < after.size(); ++k) {
        const double progress = s * (after[k] - m.from);
        // Both marks are the first code strictly past their threshold, and later dips back do not
        // move them. A code past 90 % is also past 10 %, so i90 cannot precede i10 and the
        // unsigned subtraction cannot wrap.
        if (!i10 && progress > 0.1 * std::fabs(d))
            i10 = k;
        if (!i90 && progress > 0.9 * std::fabs(d))
            i90 = k;
        beyond = std::max(beyond, s * (after[k] - m.to));
        if (std::fabs(after[k] - m.to) > band)
            lastOut = k;
    }
    m.delaySamples = i10;
    if (i10 && i90)
        m.riseS = double(*i90 - *i10) / rate;
    m.overshootPct = 100 * beyond / std::fabs(d);
    // Settling time runs to the code after the last one outside the band: if that is code 200 at
    // 1000 Hz, the result is 0.201 s. It is 0 if no code was outside, and stays empty if the final
    // code still is.
    if (!lastOut)
        m.settlingS = 0.0;
    else if (*lastOut + 1 < after.size())
        m.settlingS = double(*lastOut + 1) / rate;
    return m;
}

} // namespace

class EdgeMeasureTest : public QObject {
    Q_OBJECT
private slots:
    void knownEdges_data() {
        QTest::addColumn<Codes>("before");
        QTest::addColumn<Codes>("after");
        QTest::addColumn<bool>("step");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        // Counted from the first code after the edge, so it includes the edge's own delay. In the
        // first row 10 % is passed at 5 + 5.3 = 10.3, making code 11 the first beyond it; 90 % is
        // passed at 120.1, code 121, so the rise is 110.
        QTest::addColumn<int>("delay"); // samples; -1 none
        QTest::addColumn<int>("rise");  // samples; -1 none
        QTest::addColumn<double>("overshoot");
        QTest::addColumn<int>("settling"); // samples; -1 none
        // tau = 50 from sample 5: 10 % after tau ln(10/9) = 5.3, 90 % after tau ln 10 =
        // 115.1, within 2 % from tau ln 50 = 195.6 samples on.
        QTest::newRow("first-order rise") << Codes(1000, 0) << FirstOrder(0, 8000, 5, 50, 2000)
                                          << true << 0.0 << 8000.0 << 11 << 110 << 0.0 << 201;
        // zeta = 0.3 overshoots by exp(-pi zeta / sqrt(1 - zeta^2)) = 37.23 %.
        QTest::newRow("second-order ringing")
            << Codes(1000, -1000) << SecondOrder(-1000, 6000, 3, 0.3, 100, 2000) << true << -1000.0
            << 5000.0 << 11 << 20 << 37.23 << 174;
        // tau = 30 from sample 2, downwards: 10 % after 3.2, 90 % after 69.1, 2 % after 117.4.
        QTest::newRow("first-order fall")
            << Codes(1000, 4000) << FirstOrder(4000, -4000, 2, 30, 2000) << true << 4000.0 << 0.0
            << 6 << 66 << 0.0 << 120;
        // The overshoot of a falling edge lies below its final value.
        QTest::newRow("ringing fall")
            << Codes(1000, 5000) << SecondOrder(5000, -6000, 0, 0.3, 100, 2000) << true << 5000.0
            << -1000.0 << 8 << 20 << 37.23 << 171;
        // One code short of a step: the levels are still expected, but no delay, rise or settling.
        QTest::newRow("no step: 49 codes") << Codes(1000, 100) << Codes(1000, 149) << false << 100.0
                                           << 149.0 << -1 << -1 << 0.0 << -1;
        // +-300 about the final value up to the end: outside the band of 100 at the last code.
        Codes swinging(2000);
        // Blocks of ten codes alternate between 4700 and 5300, beginning low and ending high. The
        // last 200 codes hold equal numbers of each, so their mean is exactly 5000.
        for (size_t k = 0; k < swinging.size(); ++k)
            swinging[k] = int16_t(5000 + ((k / 10) % 2 ? 300 : -300));
        // The first code, 4700, is already past 90 % of 5000, hence delay and rise of 0; the
        // overshoot is 300 / 5000 = 6 %.
        QTest::newRow("never settles")
            << Codes(1000, 0) << swinging << true << 0.0 << 5000.0 << 0 << 0 << 6.0 << -1;
    }
    void knownEdges() {
        QFETCH(Codes, before);
        QFETCH(Codes, after);
        QFETCH(bool, step);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, delay);
        QFETCH(int, rise);
        QFETCH(double, overshoot);
        QFETCH(int, settling);
        const double rate = 1000;
        const EdgeMeasures m = MeasureEdge(before, after, rate);
        QCOMPARE(m.step, step);
        QCOMPARE(m.from, from);
        // Comparing with the ideal target works because the synthetic responses have died out well
        // before the last tenth, where the remainder rounds away.
        QCOMPARE(m.to, to);
        QCOMPARE(m.final, to);
        // Presence is checked before the value, since reading an empty optional is undefined; -1
        // in the table demands that it be empty.
        QCOMPARE(m.delaySamples.has_value(), delay >= 0);
        if (delay >= 0)
            QCOMPARE(*m.delaySamples, uint64_t(delay));
        QCOMPARE(m.riseS.has_value(), rise >= 0);
        if (rise >= 0)
            QCOMPARE(*m.riseS, rise / rate);
        // In percentage points. Rounding to whole codes shifts the peak by up to half a code,
        // about 0.008 for a step of 6000.
        QVERIFY2(std::fabs(m.overshootPct - overshoot) < 0.05,
                 qPrintable(QString::number(m.overshootPct)));
        QCOMPARE(m.settlingS.has_value(), settling >= 0);
        if (settling >= 0)
            QVERIFY2(std::fabs(*m.settlingS * rate - settling) <= 1,
                     qPrintable(QString::number(*m.settlingS * rate)));
    }

    // Random edges of every length around the search's blocks, noisy, ringing or not, both
    // ways, against the plain loops.
    void sameAsTheDefinitions() {
        // The fixed seed repeats the same trials on each run. The distributions, and the order in
        // which call arguments are drawn, may vary between toolchains, so a trial number
        // identifies a case only within one build setup.
        std::mt19937 random(7);
        auto uniform = [&](double lo, double hi) {
            return std::uniform_real_distribution<double>(lo, hi)(random);
        };
        for (int trial = 0; trial < 2000; ++trial) {
            const int n = 1 + int(uniform(0, 700));
            const double y0 = uniform(-2000, 2000), a = uniform(-6000, 6000);
            const int delay = int(uniform(0, n));
            Codes after = uniform(0, 1) < 0.5
                              ? FirstOrder(y0, a, delay, uniform(1, 100), n)
                              : SecondOrder(y0, a, delay, uniform(0.05, 0.9), uniform(4, 200), n);
            // With noise of up to 150 codes against a band that can be as narrow as 50, the
            // thresholds are often crossed several times, which tells the first or last crossing
            // from any other.
            std::normal_distribution<double> noise(0, uniform(0, 150));
            for (auto &c : after)
                c = int16_t(c + std::lround(noise(random)));
            // Lengths cycle from 1 to 50, covering tails of one to five codes.
            const Codes before(size_t(1 + trial % 50), int16_t(y0));
            const EdgeMeasures got = MeasureEdge(before, after, 500);
            const EdgeMeasures want = Plain(before, after, 500);
            const QByteArray where = QStringLiteral("trial %1, n %2").arg(trial).arg(n).toLatin1();
            // Sums of 16-bit codes this short are exact in a double, so the order of adding cannot
            // change the means and exact equality is fair.
            QVERIFY2(got.step == want.step && got.from == want.from && got.to == want.to, where);
            QVERIFY2(got.delaySamples == want.delaySamples, where);
            // Exact as well: computing seconds another way, say by multiplying with 1 / rate,
            // could differ in the last bit and fail here.
            QVERIFY2(got.riseS == want.riseS, where);
            QVERIFY2(got.settlingS == want.settlingS, where);
            if (want.step)
                QVERIFY2(std::fabs(got.overshootPct - want.overshootPct) < 1e-9, where);
        }
    }

    // MeasureEdgeFrom takes the starting level as a number instead of averaging the codes before
    // the edge. With nothing after the edge, the final level must equal that start.
    void fromAKnownLevel() {
        // No codes after the edge: nothing moved.
        const EdgeMeasures none = MeasureEdgeFrom(1234, {}, 1000);
        QVERIFY(!none.step);
        QCOMPARE(none.from, 1234.0);
        QCOMPARE(none.final, 1234.0);
        // The edge of the first table row again, so the delay must also come out as 11.
        const Codes after = FirstOrder(0, 8000, 5, 50, 2000);
        const EdgeMeasures m = MeasureEdgeFrom(0, after, 1000);
        QCOMPARE(m.delaySamples, std::optional<uint64_t>(11));
    }
};

QTEST_GUILESS_MAIN(EdgeMeasureTest)
#include "EdgeMeasureTest.moc"
