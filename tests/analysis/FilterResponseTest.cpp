// Filter responses and stability from the register words, against the figures the
// simulator's documentation gives for the defaults and hand-made bad cases.
#include "analysis/FilterResponse.h"
#include "analysis/ChangedWords.h"
#include "analysis/PolyRoots.h"

#include <QtTest>

#include <algorithm>
#include <bit>
#include <cmath>

using namespace tornavex;

namespace {

// Registers hold each coefficient as the raw bits of a 32-bit float, so a row is changed by its
// bit pattern and not by numeric conversion. The coefficient is rounded to float on the way.
uint32_t Word(float v) {
    return std::bit_cast<uint32_t>(v);
}

// The kind must be present in the set, because the result of the search is dereferenced as it is.
// The reference points into the set, so callers keep the set in a named variable while they use
// it.
const FilterReport &Find(const ResponseSet &set, FilterKind kind) {
    return *std::find_if(set.filters.begin(), set.filters.end(),
                         [kind](const FilterReport &r) { return r.kind == kind; });
}

// Nothing the window shows may be NaN or infinite: a gap is NaN in both curves at once.
void CheckShowable(const ResponseSet &set) {
    // A failed QVERIFY returns only from this helper. The test is marked as failed, but the
    // calling slot goes on with the line after the call.
    for (const double hz : set.hz) {
        QVERIFY(std::isfinite(hz) && hz > 0);
    }
    // Equal neighbours pass; only a step backwards fails.
    QVERIFY(std::is_sorted(set.hz.begin(), set.hz.end()));
    for (const FilterReport &r : set.filters) {
        const QString what = FilterName(r.kind);
        int gaps = 0;
        for (size_t i = 0; i < set.hz.size(); ++i) {
            const bool gap = std::isnan(r.gainDb[i]);
            gaps += gap;
            QVERIFY2(gap == std::isnan(r.phaseDeg[i]), qPrintable(what));
            // A gap has to be let through first, because a comparison with NaN is false. The limit
            // holds on both sides: a gain far too small is as much off the scale as one far too
            // large.
            QVERIFY2(gap ||
                         (std::fabs(r.gainDb[i]) <= ScaleLimitDb && std::isfinite(r.phaseDeg[i])),
                     qPrintable(what));
        }
        // The report's own count must match the blanks found here, so a point can't be blanked
        // without being counted.
        QCOMPARE(gaps, r.offScale);
        // These have no missing state, so they must hold finite numbers even when a coefficient is
        // NaN. The gains below are optional and may be absent instead.
        QVERIFY2(std::isfinite(r.maxRadius) && std::isfinite(r.poleHz), qPrintable(what));
        QVERIFY2(!r.dcGain || std::isfinite(*r.dcGain), qPrintable(what));
        QVERIFY2(!r.peakGain || (std::isfinite(*r.peakGain) && std::isfinite(r.peakHz)),
                 qPrintable(what));
        const QString text = VerdictText(r);
        // The word boundaries match a printed nan or inf but not a longer word such as "infinite".
        // Being static, the pattern is built once for all calls.
        static const QRegularExpression number(QStringLiteral("\\b(nan|inf)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
        QVERIFY2(!text.contains(number), qPrintable(text));
    }
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds, and a slot
// without one runs once. The class keeps no state: each test builds its models from the register
// words anew.
class FilterResponseTest : public QObject {
    Q_OBJECT
private slots:
    void defaultGains_data();
    void defaultGains();
    void defaultsStable();
    void verdicts_data();
    void verdicts();
    void badInputsStayShowable_data();
    void badInputsStayShowable();
    void roots();
};

void FilterResponseTest::defaultGains_data() {
    QTest::addColumn<FilterKind>("kind");
    QTest::addColumn<double>("hz"); // at a rate of 1000 Hz; 0 is DC
    // A plain ratio, not decibels.
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("notch peak side") << FilterKind::Notch << 81.0 << 1.92 << 0.01;
    QTest::newRow("notch dip side") << FilterKind::Notch << 84.0 << 0.795 << 0.005;
    QTest::newRow("notch DC") << FilterKind::Notch << 0.0 << 1.007 << 0.0005;
    QTest::newRow("sensor DC") << FilterKind::Sensor << 0.0 << 1.0 << 1e-3;
    // The derivative filter passes no DC: (b0 + b1) = 0.
    QTest::newRow("derivative DC") << FilterKind::Derivative << 0.0 << 0.0 << 1e-9;
}

void FilterResponseTest::defaultGains() {
    QFETCH(FilterKind, kind);
    QFETCH(double, hz);
    QFETCH(double, gain);
    QFETCH(double, tolerance);
    const FilterModel f = ModelOf(kind, DefaultWords());
    // Evaluate takes the frequency as a fraction of the sample rate, so 81 Hz at 1000 Hz goes in
    // as 0.081.
    const double got = std::abs(Evaluate(f, hz / 1000.0));
    QVERIFY2(std::fabs(got - gain) <= tolerance, qPrintable(QString::number(got, 'g', 8)));
    // The frequency grid starts above zero, so the DC gain is reported apart from the curves.
    // These rows check it by both routes, the model evaluated at 0 and the report's dcGain.
    if (hz == 0) {
        const ResponseSet set = ComputeResponses(DefaultWords(), 1000);
        QVERIFY(Find(set, kind).dcGain);
        QVERIFY(std::fabs(*Find(set, kind).dcGain - gain) <= tolerance);
    }
}

void FilterResponseTest::defaultsStable() {
    const ResponseSet set = ComputeResponses(DefaultWords(), 1000);
    // The grid ends at half the sample rate, here 500 Hz for 1000 Hz.
    QCOMPARE(set.hz.front(), 0.1);
    QCOMPARE(set.hz.back(), 500.0);
    for (const FilterReport &r : set.filters) {
        QVERIFY2(r.verdict == Verdict::Stable,
                 qPrintable(FilterName(r.kind) + ": " + VerdictText(r)));
        QCOMPARE(r.offScale, 0);
    }
    // The notch's peak, near 0.081 of the rate, where the table says it is.
    const FilterReport &notch = Find(set, FilterKind::Notch);
    // The reported peak may not lie below the curve's own value at 81 Hz, which a maximum taken
    // from too coarse a grid could do.
    QVERIFY(notch.peakGain);
    QVERIFY2(std::fabs(notch.peakHz - 81) < 1.5, qPrintable(QString::number(notch.peakHz)));
    QVERIFY(*notch.peakGain >=
            std::abs(Evaluate(ModelOf(FilterKind::Notch, DefaultWords()), 0.081)));
    // Controllers carry the integrator: no finite DC gain, but no red either.
    const FilterReport &c1 = Find(set, FilterKind::Controller1);
    QVERIFY(c1.integrator);
    QVERIFY(!c1.dcGain);
    CheckShowable(set);
}

void FilterResponseTest::verdicts_data() {
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<FilterKind>("kind");
    QTest::addColumn<Verdict>("verdict");
    // Expected radii are written as double(1.01f), not 1.01, because the register rounds to float.
    // The two differ by about 1e-8, far more than the 1e-12 that verdicts() allows.
    QTest::addColumn<double>("radius"); // -1: at least 1; -2: not looked at
    QTest::addColumn<QString>("text");

    // The derivative filter is the first-order case: its one pole is a1.
    QTest::newRow("a1 = 1.01") << Changes{{38, Word(1.01f)}} << FilterKind::Derivative
                               << Verdict::Unstable << double(1.01f)
                               << "unstable: pole at |z| = 1.0100 (0 Hz)";
    // A negative real pole lies at an angle of pi, which is half the sample rate, hence 500 Hz in
    // the text where the positive pole gives 0 Hz.
    QTest::newRow("a1 = -1.01, at half the rate")
        << Changes{{38, Word(-1.01f)}} << FilterKind::Derivative << Verdict::Unstable
        << double(1.01f) << "unstable: pole at |z| = 1.0100 (500 Hz)";
    QTest::newRow("a1 = 0.9995") << Changes{{38, Word(0.9995f)}} << FilterKind::Derivative
                                 << Verdict::NearUnitCircle << double(0.9995f)
                                 << "near the unit circle: pole at |z| = 0.9995 (0 Hz)";
    // The unstable derivative filter shows in the controller only while Kd uses it.
    QTest::newRow("controller with Kd") << Changes{{38, Word(1.01f)}} << FilterKind::Controller1
                                        << Verdict::Unstable << double(1.01f) << "";
    // The derivative filter still has its pole outside the circle here, but a zero in row 31 takes
    // it out of the controller, so the verdict must return to stable.
    QTest::newRow("controller without Kd")
        << Changes{{38, Word(1.01f)}, {31, 0u}} << FilterKind::Controller1 << Verdict::Stable
        << -2.0 << "stable";
    // A hand-made notch: a4 = -1.2 puts the poles' product beyond one.
    QTest::newRow("notch a4 = -1.2")
        << Changes{{44, Word(-1.2f)}} << FilterKind::Notch << Verdict::Unstable << -1.0 << "";
    QTest::newRow("notch makes controller 2 red")
        << Changes{{44, Word(-1.2f)}} << FilterKind::Controller2 << Verdict::Unstable << -1.0 << "";
    // 0x7FC00000 is a quiet NaN as a float. The radius expected is 0, since the report must stay
    // finite even where no pole can be computed.
    QTest::newRow("NaN word") << Changes{{13, 0x7FC00000u}} << FilterKind::Sensor
                              << Verdict::NotANumber << 0.0
                              << "invalid: a coefficient is not a finite number";
    // With no feedback coefficients every pole sits at the origin, so the radius is exactly 0.
    QTest::newRow("all a zero: FIR")
        << Changes{{11, 0u}, {12, 0u}} << FilterKind::Sensor << Verdict::Stable << 0.0 << "stable";
}

void FilterResponseTest::verdicts() {
    // The alias is needed here: QFETCH is a macro, and the comma inside the full QPair type would
    // split it into two arguments.
    QFETCH(Changes, changes);
    QFETCH(FilterKind, kind);
    QFETCH(Verdict, verdict);
    QFETCH(double, radius);
    QFETCH(QString, text);
    const ResponseSet set = ComputeResponses(With(changes), 1000);
    const FilterReport &r = Find(set, kind);
    QVERIFY2(r.verdict == verdict, qPrintable(VerdictText(r)));
    if (radius >= 0) {
        QVERIFY2(std::fabs(r.maxRadius - radius) < 1e-12,
                 qPrintable(QString::number(r.maxRadius, 'g', 17)));
    } else if (radius == -1) {
        // Used where the radius isn't known by hand. The notch's four poles have a product of
        // magnitude 1.2, so the largest is at least the fourth root of 1.2, about 1.047.
        QVERIFY(r.maxRadius >= 1);
    }
    // An empty text in the table means that only the verdict and the radius count.
    if (!text.isEmpty()) {
        QCOMPARE(VerdictText(r), text);
    }
    CheckShowable(set);
}

void FilterResponseTest::badInputsStayShowable_data() {
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("offScale"); // some filter leaves the scale

    // Each list replaces rows 11 to 49 and leaves the others at their defaults. 3.4e38 is just
    // below the largest float and 1e-40 is subnormal, so both are finite words at the ends of the
    // float range.
    Changes huge, tiny, zero;
    for (int row = 11; row <= 49; ++row) {
        huge << qMakePair(row, Word(3.4e38f));
        tiny << qMakePair(row, Word(1e-40f));
        zero << qMakePair(row, 0u);
    }
    QTest::newRow("3.4e38 everywhere") << huge << 1000.0 << true;
    QTest::newRow("b0 3.4e38") << Changes{{45, Word(3.4e38f)}} << 1000.0 << true;
    QTest::newRow("subnormal everywhere") << tiny << 1000.0 << true;
    QTest::newRow("subnormal a1") << Changes{{11, Word(1e-40f)}} << 1000.0 << false;
    // A filter with all its coefficients zero has a gain of zero, which is minus infinity in
    // decibels, so it counts as off scale too.
    QTest::newRow("all zero") << zero << 1000.0 << true;
    QTest::newRow("rate 1e300") << Changes{} << 1e300 << false;
    QTest::newRow("tiny rate") << Changes{} << 1e-200 << false;
    // A pole on the circle inside the grid: the derivative filter at a1 = -1 overflows
    // at half the rate.
    QTest::newRow("pole on the circle") << Changes{{38, Word(-1.0f)}} << 1000.0 << true;
    // The pole lies at 0 Hz exactly, and the grid holds only frequencies above zero, so no point
    // falls on it and nothing goes off scale.
    QTest::newRow("pole at DC") << Changes{{38, Word(1.0f)}, {39, Word(1.0f)}} << 1000.0 << false;
    QTest::newRow("inf word") << Changes{{41, 0x7F800000u}} << 1000.0 << true;
}

void FilterResponseTest::badInputsStayShowable() {
    QFETCH(Changes, changes);
    QFETCH(double, rate);
    QFETCH(bool, offScale);
    // The rates in the table must be ones the module accepts; the ones it refuses are checked in
    // roots().
    QVERIFY(UsableResponseRate(rate));
    const ResponseSet set = ComputeResponses(With(changes), rate);
    CheckShowable(set);
    // Only whether some filter left the scale is compared, not which one.
    const bool any = std::any_of(set.filters.begin(), set.filters.end(),
                                 [](const FilterReport &r) { return r.offScale > 0; });
    QCOMPARE(any, offScale);
}

// MonicRoots takes the coefficients after the leading 1, highest power first, so four numbers
// describe a fourth-degree polynomial. The order of the roots isn't relied on: each expected root
// is looked for among all those returned.
void FilterResponseTest::roots() {
    // (z - 0.5)(z + 0.25)(z^2 + 0.81) = z^4 - 0.25 z^3 + 0.685 z^2 - 0.2025 z - 0.10125
    const double c[] = {-0.25, 0.685, -0.2025, -0.10125};
    auto r = MonicRoots(c);
    QCOMPARE(r.size(), size_t(4));
    const std::complex<double> expected[] = {{0.5, 0}, {-0.25, 0}, {0, 0.9}, {0, -0.9}};
    for (const auto &e : expected) {
        QVERIFY(std::any_of(r.begin(), r.end(), [&e](auto z) { return std::abs(z - e) < 1e-12; }));
    }
    // Huge and trailing-zero coefficients.
    const double big[] = {0, 0, 0, -3.4e38};
    // The roots of z^4 = 3.4e38 all have magnitude near 4.29e9. Neighbouring doubles there are
    // about 5e-7 apart, so the error is judged relative to the size.
    for (const auto &z : MonicRoots(big)) {
        QVERIFY(std::fabs(std::abs(z) / std::pow(3.4e38, 0.25) - 1) < 1e-9);
    }
    // z^3 - 0.5 z^2 has the roots 0.5, 0 and 0. They are counted by exact equality, so trailing
    // zero coefficients must give true zeros and not tiny values near them.
    const double zeros[] = {-0.5, 0, 0};
    r = MonicRoots(zeros);
    QCOMPARE(r.size(), size_t(3));
    QVERIFY(std::count(r.begin(), r.end(), std::complex<double>(0)) == 2);
    QVERIFY(std::count(r.begin(), r.end(), std::complex<double>(0.5)) == 1);
    QVERIFY(!UsableResponseRate(0));
    // A subnormal rate is refused, while the 1e-200 used in the table above is accepted.
    QVERIFY(!UsableResponseRate(1e-320));
    QVERIFY(!UsableResponseRate(std::numeric_limits<double>::infinity()));
}

QTEST_APPLESS_MAIN(FilterResponseTest)
#include "FilterResponseTest.moc"
