// The one frequency rule on signals of known shape: what it finds, and where the regular
// part it measures begins.
#include "analysis/Oscillation.h"

#include <QtTest>

#include <cmath>
#include <numbers>
#include <random>

using namespace tornavex;

namespace {

constexpr double Pi = std::numbers::pi;

enum Shape {
    DecayThenSine,
    NoisySine,
    Square,
    Chirp,
    Constant,
    NoiseOnly,
    FewPeriods,
    NoisySquare,
    NearQuarterRate
};

// 20 000 samples at 1 kHz.
std::vector<double> Make(Shape shape) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    std::vector<double> v(20000);
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / 1000;
        switch (shape) {
        case DecayThenSine:
            // 3 s of a large swing at 31 Hz dying away about another level, then 81.7 Hz.
            v[i] = t < 3 ? 9000 * std::exp(-t) * std::sin(2 * Pi * 31 * t) + 2000
                         : 1500 * std::sin(2 * Pi * 81.7 * (t - 3));
            break;
        case NoisySine:
            v[i] = 500 + 1000 * std::sin(2 * Pi * 12.5 * t) + 100 * noise(random);
            break;
        case Square:
            v[i] = (i / 40) % 2 ? -5000 : 5000; // 80 samples a period: 12.5 Hz
            break;
        case Chirp:
            v[i] = 1000 * std::sin(2 * Pi * (5 * t + 2.5 * t * t)); // 5 Hz to 105 Hz
            break;
        case Constant:
            v[i] = 1234;
            break;
        case NoiseOnly:
            v[i] = 30 * noise(random);
            break;
        case FewPeriods:
            v[i] = 1000 * std::sin(2 * Pi * 0.15 * t); // three periods in 20 s
            break;
        case NoisySquare:
            // A saturated loop's limit cycle: 5 Hz, with noise at a tenth of its amplitude.
            v[i] = ((i / 100) % 2 ? 5000 : -5000) + 500 * noise(random);
            break;
        case NearQuarterRate:
            // 4.17 samples a period: its sample-to-sample differences are as large as it is.
            v[i] = 1000 * std::sin(2 * Pi * 240 * t) + 100 * noise(random);
            break;
        }
    }
    return v;
}

} // namespace

class OscillationTest : public QObject {
    Q_OBJECT
private slots:
    void knownSignals_data() {
        QTest::addColumn<int>("shape");
        QTest::addColumn<double>("hz"); // 0: no regular oscillation
        QTest::addColumn<int>("fromAfter");
        QTest::addColumn<double>("peakPeak");
        QTest::newRow("decaying start, then a steady sine")
            << int(DecayThenSine) << 81.7 << 3000 << 3000.0;
        QTest::newRow("sine with noise") << int(NoisySine) << 12.5 << 0 << 0.0;
        QTest::newRow("square wave") << int(Square) << 12.5 << 0 << 10000.0;
        QTest::newRow("chirp") << int(Chirp) << 0.0 << 0 << 0.0;
        QTest::newRow("constant") << int(Constant) << 0.0 << 0 << 0.0;
        QTest::newRow("noise alone") << int(NoiseOnly) << 0.0 << 0 << 0.0;
        QTest::newRow("three periods") << int(FewPeriods) << 0.0 << 0 << 0.0;
        QTest::newRow("square wave with noise") << int(NoisySquare) << 5.0 << 0 << 0.0;
        QTest::newRow("sine near a quarter of the rate")
            << int(NearQuarterRate) << 240.0 << 0 << 0.0;
    }
    void knownSignals() {
        QFETCH(int, shape);
        QFETCH(double, hz);
        QFETCH(int, fromAfter);
        QFETCH(double, peakPeak);
        const std::vector<double> v = Make(Shape(shape));
        const auto o = FindOscillation(v);
        if (hz == 0) {
            QVERIFY2(!o, o ? qPrintable(QString::number(o->Hz(1000))) : "");
            return;
        }
        QVERIFY(o);
        QVERIFY2(std::abs(o->Hz(1000) - hz) < 1e-3 * hz, qPrintable(QString::number(o->Hz(1000))));
        // The start is left out, and nothing after it.
        QVERIFY2(o->from >= uint64_t(fromAfter) && o->from < uint64_t(fromAfter) + 100,
                 qPrintable(QString::number(o->from)));
        const double seconds = double(v.size() - o->from) / 1000;
        QVERIFY(std::abs(double(o->periods) - seconds * hz) < 2);
        if (peakPeak > 0)
            QVERIFY2(std::abs(o->PeakToPeak() - peakPeak) < 0.01 * peakPeak,
                     qPrintable(QString::number(o->PeakToPeak())));
    }

    // A quiet channel's noise as the simulated board gives it (four uniform variates, 3.2
    // codes RMS, whole codes), at the scope's spans at 1 kHz: some seeds' crossings line up
    // for four periods, but no stretch of noise stands clear of the noise.
    void noiseReadsNone_data() {
        QTest::addColumn<int>("span");
        for (const int span : {16, 100, 1000, 10000, 60000})
            QTest::addRow("%d samples", span) << span;
    }
    void noiseReadsNone() {
        QFETCH(int, span);
        std::vector<double> v(static_cast<size_t>(span));
        for (int seed = 1; seed <= (span <= 1000 ? 300 : 30); ++seed) {
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> u(-1, 1);
            for (double &x : v)
                x = std::round(3.2 * std::sqrt(0.75) *
                               (u(random) + u(random) + u(random) + u(random)));
            const auto o = FindOscillation(v);
            QVERIFY2(!o, qPrintable(
                             QStringLiteral("seed %1: %2 Hz").arg(seed).arg(o ? o->Hz(1000) : 0)));
        }
    }

    void tooShortOrNotFinite() {
        QVERIFY(!FindOscillation(std::vector<double>{}));
        QVERIFY(!FindOscillation(std::vector<double>{1, -1, 1, -1, 1}));
        std::vector<double> v = Make(Square);
        v[15000] = std::nan("");
        QVERIFY(!FindOscillation(v));
    }
};

QTEST_GUILESS_MAIN(OscillationTest)
#include "OscillationTest.moc"
