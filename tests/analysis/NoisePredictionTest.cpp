// The twin's noise beside the simulated board's: the density the sensor noise leaves through
// the closed loop, the sensor noise read back from it, and a hum found where it is and told
// as a band above the model.
#include "Quorlan.h"
#include "access/TestSequence.h"
#include "analysis/NoisePrediction.h"
#include "analysis/SpectrumPeaks.h"
#include "sim/SimControl.h"

#include <QtTest>

#include <cmath>

using namespace tornavex;
using namespace std::chrono_literals;

namespace {

constexpr double Rate = 1000, NoiseVolts = 0.002;

// A Test with the default words at 1 kHz on board 0 of a simulated set, then n samples of
// channel 1's codes after the start's transient, read every 10 s of an injected clock.
std::vector<int16_t> BoardCodes(const quorlan_sim::Settings &settings, size_t n) {
    quorlan_sim::Configure(settings);
    std::chrono::nanoseconds now{0};
    quorlan_sim::SetClock([&now] { return now; });
    LoadAndStart(0, Rate, 0x3E0FF, RegTable, [] {});
    std::vector<int16_t> codes;
    while (codes.size() < n + 5000) {
        now += 10s;
        for (uint32_t k = PIO_In32(0, CountOffset); k > 0; --k)
            codes.push_back(int16_t(PIO_In32(0, DataOffset) >> 16));
    }
    quorlan_sim::ResetClock();
    return {codes.begin() + 5000, codes.begin() + 5000 + std::ptrdiff_t(n)};
}

quorlan_sim::Settings Board(double humHz, double humVolts) {
    quorlan_sim::Settings s = quorlan_sim::DefaultSettings();
    s.noiseVolts = NoiseVolts;
    s.humHz = humHz;
    s.humVolts = humVolts;
    return s;
}

NoiseModel Twin() {
    NoiseModel m;
    m.words = DefaultWords();
    m.rateHz = Rate;
    m.plant = quorlan_model::Plant{};
    m.plantSource = QStringLiteral("the simulated board's settings");
    m.sensorNoiseVolts = NoiseVolts;
    return m;
}

Spectrum Measure(const std::vector<int16_t> &codes, int segment) {
    const Result<Spectrum> read = ComputeSpectrum(codes, {Rate, SpectrumWindow::Hann, segment});
    if (!read)
        qFatal("no spectrum: %s", qPrintable(read.Why()));
    return *read;
}

} // namespace

class NoisePredictionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void matchesTheBoardPerDecade();
    void sensorNoiseReadBack();
    void humFoundAndTold();
    void unstableLoopHasNoPrediction();

private:
    Spectrum quiet_;
};

void NoisePredictionTest::initTestCase() {
    quiet_ = Measure(BoardCodes(Board(0, 0), size_t(1) << 18), 16384);
}

// Every decade band whose predicted level stands above the ADC's rounding alone agrees
// within 1.5 dB, and no band of the measurement stands above the model.
void NoisePredictionTest::matchesTheBoardPerDecade() {
    const NoisePrediction p = PredictNoise(Twin(), 0, quiet_);
    QVERIFY2(p.problem.isEmpty(), qPrintable(p.problem));
    const double floor = QuantisationFloorPsd(Rate);
    int compared = 0;
    for (double lo = 0.1; lo < Rate / 2; lo *= 10) {
        double measured = 0, predicted = 0;
        int bins = 0;
        for (size_t k = 0; k < quiet_.psd.size(); ++k) {
            if (quiet_.Hz(k) >= lo && quiet_.Hz(k) < lo * 10) {
                measured += quiet_.psd[k];
                predicted += p.psd[k];
                ++bins;
            }
        }
        if (predicted / bins <= floor)
            continue;
        ++compared;
        const double db = 10 * std::log10(measured / predicted);
        QVERIFY2(std::fabs(db) < 1.5,
                 qPrintable(QStringLiteral("%1 to %2 Hz: %3 dB").arg(lo).arg(lo * 10).arg(db)));
    }
    QVERIFY(compared >= 3);
    QVERIFY(ExcessOverModel(quiet_, p.psd).empty());
    // The loop's own hump of noise near 81 Hz is no spur.
    QVERIFY(FindPeaks(quiet_, 5).empty());
    QVERIFY(FindPeaks(Measure(BoardCodes(Board(0, 0), size_t(1) << 16), 4096), 5).empty());
}

void NoisePredictionTest::sensorNoiseReadBack() {
    const std::optional<double> volts = EstimateSensorNoise(quiet_, Twin(), 0);
    QVERIFY(volts);
    QVERIFY2(std::fabs(*volts / NoiseVolts - 1) < 0.05, qPrintable(QString::number(*volts)));
}

// A 73 Hz hum of 10 mV: the largest spur, at 73 +- 0.5 Hz, and a band above the model.
void NoisePredictionTest::humFoundAndTold() {
    const Spectrum s = Measure(BoardCodes(Board(73, 0.01), size_t(1) << 17), 4096);
    const std::vector<SpectrumPeak> peaks = FindPeaks(s, 5);
    QVERIFY(!peaks.empty());
    QVERIFY2(std::fabs(peaks.front().hz - 73) <= 0.5,
             qPrintable(QString::number(peaks.front().hz)));
    const NoisePrediction p = PredictNoise(Twin(), 0, s);
    const std::vector<ModelExcess> excess = ExcessOverModel(s, p.psd);
    QCOMPARE(excess.size(), size_t(1));
    QVERIFY(excess.front().fromHz < 73 && excess.front().toHz > 73);
    QVERIFY(excess.front().db > 10);
    const QString text = ExcessText(0, excess.front());
    QVERIFY2(QRegularExpression(QStringLiteral("^ch1 \\d+\u2013\\d+ Hz: \\d+ dB above the model$"))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
}

void NoisePredictionTest::unstableLoopHasNoPrediction() {
    NoiseModel m = Twin();
    m.words[29] = std::bit_cast<uint32_t>(0.04f); // Kp1 tenfold
    const NoisePrediction p = PredictNoise(m, 0, quiet_);
    QVERIFY(p.psd.empty());
    QCOMPARE(p.problem, QStringLiteral("the twin's loop of channel 1 is unstable: its noise has "
                                       "no level to predict"));
    QVERIFY(!EstimateSensorNoise(quiet_, m, 0));
    QVERIFY(PredictNoise(m, 1, quiet_).problem.isEmpty());
}

QTEST_APPLESS_MAIN(NoisePredictionTest)
#include "NoisePredictionTest.moc"
