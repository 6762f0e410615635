// The measured response against the loop it was measured on: edges of the loop model with
// sensor noise, averaged and transformed, match the predicted closed loop where they are
// drawn, and more noise draws less of them.
#include "tuning/MeasuredResponse.h"
#include "steps/EdgeMeasure.h"
#include "tuning/LoopMargins.h"
#include "analysis/StepResponse.h"
#include "steps/TwinStep.h"

#include <QtTest>

#include <cmath>
#include <numbers>

using namespace tornavex;

namespace {

const quorlan_model::Plant Resonant{0.8, 40, 0.4, 2};
constexpr double Rate = 1000;
constexpr int Dwell = 1000;

// Ten edges of channel 1 stepping between its level and StepLevel's, one dwell each, with
// sensor noise of `noise` volts RMS.
std::vector<EdgeCodes> Edges(double noise) {
    const ParamWords words = DefaultWords();
    quorlan_model::Loop loop(Resonant, noise, 7);
    for (int r = 0; r < RegCount; ++r)
        loop.SetParam(r, words[size_t(r)]);
    loop.SetRate(Rate);
    const uint32_t levels[2] = {words[5], *StepLevel(words, 0)};
    std::vector<int16_t> codes(Dwell);
    auto dwell = [&] {
        for (int16_t &c : codes)
            c = loop.Step()[0].adc;
    };
    dwell();
    std::vector<EdgeCodes> edges;
    for (int e = 0; e < 10; ++e) {
        const double before = TailMean(codes);
        loop.SetParam(5, levels[(e + 1) % 2]);
        dwell();
        edges.push_back({codes, before, TailMean(codes)});
    }
    return edges;
}

} // namespace

class MeasuredResponseTest : public QObject {
    Q_OBJECT
private slots:
    void matchesPrediction();
    void noiseShortensTheCurve();
    void nothingToMeasure();
};

void MeasuredResponseTest::matchesPrediction() {
    const std::optional<MeasuredResponse> m = MeasureResponse(Edges(0.001), Rate);
    QVERIFY(m);
    QCOMPARE(m->edges, 10);
    QCOMPARE(m->samples, size_t(Dwell));
    // The resonance at 40 Hz must be inside what is drawn.
    QVERIFY2(m->usableHz > 60, qPrintable(QString::number(m->usableHz)));
    const Rational predicted = ReferenceToCodes(DefaultWords(), 0, Resonant, Rate);
    double worstDb = 0, worstDeg = 0;
    for (size_t i = 0; i < m->hz.size(); ++i) {
        const std::complex<double> p = EvaluateRational(predicted, m->hz[i] / Rate);
        worstDb = std::max(worstDb, std::fabs(m->gainDb[i] - 20 * std::log10(std::abs(p))));
        const double dp = m->phaseDeg[i] - std::arg(p) * 180 / std::numbers::pi;
        worstDeg = std::max(worstDeg, std::fabs(dp - 360 * std::round(dp / 360)));
    }
    qInfo("usable to %g Hz, %zu frequencies, worst %g dB, %g deg", m->usableHz, m->hz.size(),
          worstDb, worstDeg);
    QVERIFY(worstDb < 1.0);
    QVERIFY(worstDeg < 10.0);
}

void MeasuredResponseTest::noiseShortensTheCurve() {
    const auto quiet = MeasureResponse(Edges(0.001), Rate);
    const auto loud = MeasureResponse(Edges(0.02), Rate);
    QVERIFY(quiet && loud);
    QVERIFY(loud->noise > 5 * quiet->noise);
    QVERIFY(loud->usableHz < quiet->usableHz);
    QVERIFY(loud->hz.size() < quiet->hz.size());
}

void MeasuredResponseTest::nothingToMeasure() {
    // Under MinStepCodes, or too short: nothing to average.
    const std::vector<EdgeCodes> flat{{std::vector<int16_t>(100, 10), 0, 10}};
    QVERIFY(!MeasureResponse(flat, Rate));
    const std::vector<EdgeCodes> shortEdge{{std::vector<int16_t>(8, 1000), 0, 1000}};
    QVERIFY(!MeasureResponse(shortEdge, Rate));
}

QTEST_APPLESS_MAIN(MeasuredResponseTest)
#include "MeasuredResponseTest.moc"
