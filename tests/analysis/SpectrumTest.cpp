// Welch's spectrum read against signals whose answer is known: the variance (Parseval),
// white noise of a known density, a tone's RMS and frequency, and the spurs found.
#include "analysis/Spectrum.h"
#include "analysis/SpectrumPeaks.h"

#include <QtTest>

#include <cmath>
#include <numbers>
#include <random>

using namespace tornavex;

// Lets the enum be a column of test data. The macro specialises a global template, so it has to
// stand outside every namespace.
Q_DECLARE_METATYPE(tornavex::SpectrumWindow)

namespace {

// A fixed seed makes runs repeat. The standard fixes the generator's sequence but not how
// normal_distribution uses it, so the numbers can differ between standard libraries and the
// tolerances have to cover that.
std::vector<double> WhiteNoise(size_t n, double sigma, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> gauss(0.0, sigma);
    std::vector<double> x(n);
    for (double &v : x)
        v = gauss(rng);
    return x;
}

// Adds to what x already holds. The frequency is in cycles per sample, so callers divide hertz by
// the rate: 123.4 Hz at 1000 Hz goes in as 0.1234.
void AddTone(std::vector<double> &x, double amplitude, double cyclesPerSample) {
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += amplitude * std::sin(2.0 * std::numbers::pi * cyclesPerSample * double(i) + 0.3);
}

// Takes the mean out first and divides by n, not n - 1. Subtracting before squaring keeps a large
// offset from swamping the small differences. x must not be empty.
double Variance(const std::vector<double> &x) {
    double mean = 0, square = 0;
    for (double v : x)
        mean += v;
    mean /= double(x.size());
    for (double v : x)
        square += (v - mean) * (v - mean);
    return square / double(x.size());
}

// QVERIFY can't be used here, since it returns without a value. A refused spectrum therefore ends
// the whole program with its reason through qFatal.
Spectrum Compute(const std::vector<double> &x, double rate, SpectrumWindow window, int segment) {
    const Result<Spectrum> read = ComputeSpectrum(x, {rate, window, segment});
    if (!read)
        qFatal("no spectrum: %s", qPrintable(read.Why()));
    return *read;
}

// Adds the first column, so it must be called before a test adds its own, and each row must start
// with the window.
void AddWindows() {
    QTest::addColumn<SpectrumWindow>("window");
}

} // namespace

// Every test makes a signal whose answer can be worked out by hand and compares the spectrum with
// it. The data slots run most of them once per window, so an error in one window's scaling shows
// under that window's name.
class SpectrumTest : public QObject {
    Q_OBJECT
private slots:
    void parseval_data();
    void parseval();
    void whiteNoiseDensity_data();
    void whiteNoiseDensity();
    void toneRmsAndFrequency_data();
    void toneRmsAndFrequency();
    void spursAboveTheFloor_data();
    void spursAboveTheFloor();
    void bandRms();
    void inPieces();
    void refused_data();
    void refused();
};

void SpectrumTest::parseval_data() {
    AddWindows();
    QTest::addColumn<int>("segment");
    for (SpectrumWindow w : SpectrumWindows)
        for (int segment : {256, 4096, 65536})
            QTest::addRow("%s %d", qPrintable(SpectrumWindowKey(w)), segment) << w << segment;
}

// The density integrated over 0 .. rate/2 is the variance: coloured noise, a tone off the
// bins and a large offset that the segments' means must take out.
void SpectrumTest::parseval() {
    QFETCH(SpectrumWindow, window);
    QFETCH(int, segment);
    // Static, so the million samples are made once and shared by all rows. The filter needs two
    // earlier samples, so the first two are set to the bare offset. The variance comes to about
    // 20² × (1 + 0.36 + 0.09) + 50² / 2 = 1830, while the offset left in would add 9,000,000.
    static const std::vector<double> x = [] {
        const std::vector<double> white = WhiteNoise(size_t(1) << 20, 20.0, 5);
        std::vector<double> v(white.size());
        for (size_t i = 2; i < v.size(); ++i)
            v[i] = 3000.0 + white[i] + 0.6 * white[i - 1] - 0.3 * white[i - 2];
        v[0] = v[1] = 3000.0;
        AddTone(v, 50.0, 0.123456);
        return v;
    }();
    const Spectrum s = Compute(x, 2500.0, window, segment);
    // BandRms gives a root, so it is squared to compare with a variance. 1250 Hz is half the rate,
    // the whole one-sided band.
    const double integrated = std::pow(BandRms(s, 0, 1250.0), 2);
    QVERIFY2(std::fabs(integrated / Variance(x) - 1.0) < 0.01,
             qPrintable(QStringLiteral("%1 against %2").arg(integrated).arg(Variance(x))));
    QCOMPARE(CumulativeRms(s).back(), BandRms(s, 0, 1250.0));
}

void SpectrumTest::whiteNoiseDensity_data() {
    AddWindows();
    // The window's equivalent noise bandwidth in bins: how much wider than one bin it lets noise
    // in. Density must be divided by it, a tone's power must not.
    QTest::addColumn<double>("enbwBins");
    QTest::newRow("hann") << SpectrumWindow::Hann << 1.5;
    QTest::newRow("flattop") << SpectrumWindow::FlatTop << 3.77;
    QTest::newRow("blackmanharris") << SpectrumWindow::BlackmanHarris << 2.004;
    QTest::newRow("rectangular") << SpectrumWindow::Rectangular << 1.0;
}

// sigma at rate r is sigma sqrt(2 / r) per root hertz, one-sided, whatever the window; in
// volts through the sensor's gain.
void SpectrumTest::whiteNoiseDensity() {
    QFETCH(SpectrumWindow, window);
    QFETCH(double, enbwBins);
    constexpr double Rate = 2000, Sigma = 10, VoltsPerCode = 0.0003125;
    const Spectrum s = Compute(WhiteNoise(size_t(1) << 20, Sigma, 9), Rate, window, 4096);
    // Segments overlap by half: (1048576 - 4096) / 2048 + 1 = 511.
    QCOMPARE(s.averages, 511);
    QVERIFY(std::fabs(s.enbwBins / enbwBins - 1) < 0.01);
    QCOMPARE(s.enbwHz, s.enbwBins * Rate / 4096);
    const std::vector<double> volts = Density(s, VoltsPerCode);
    double power = 0;
    const size_t first = 10;
    // Starts at bin 10 to keep clear of the lowest bins, which lose power when each segment's mean
    // is taken out. The last bin, at half the rate, is left out because a one-sided spectrum
    // doesn't double it. The divisor below counts just the bins summed.
    for (size_t k = first; k + 1 < volts.size(); ++k)
        power += volts[k] * volts[k];
    const double density = std::sqrt(power / double(volts.size() - 1 - first));
    // 10 codes × 0.0003125 V × sqrt(2 / 2000) is about 9.88e-5 volts per root hertz.
    const double expected = Sigma * VoltsPerCode * std::sqrt(2.0 / Rate);
    QVERIFY2(std::fabs(density / expected - 1) < 0.03,
             qPrintable(QStringLiteral("%1 V/rtHz, expected %2").arg(density).arg(expected)));
}

void SpectrumTest::toneRmsAndFrequency_data() {
    AddWindows();
    QTest::addColumn<double>("offset"); // from the bin, in bins
    QTest::addColumn<double>("toleranceDb");
    // Half a bin is the worst case, with the tone midway between two bins. The tallest bin alone
    // would then read about 1.4 dB low with Hann and 3.9 dB low with the rectangular window, so
    // these tolerances demand more than reading one bin.
    for (double offset : {0.0, 0.25, 0.5}) {
        QTest::addRow("flattop +%.2f", offset) << SpectrumWindow::FlatTop << offset << 0.1;
        QTest::addRow("hann +%.2f", offset) << SpectrumWindow::Hann << offset << 0.2;
        QTest::addRow("blackmanharris +%.2f", offset)
            << SpectrumWindow::BlackmanHarris << offset << 0.2;
        QTest::addRow("rectangular +%.2f", offset) << SpectrumWindow::Rectangular << offset << 0.5;
    }
}

// A tone of amplitude A reads A / sqrt(2) RMS at its frequency, between bins too.
void SpectrumTest::toneRmsAndFrequency() {
    QFETCH(SpectrumWindow, window);
    QFETCH(double, offset);
    QFETCH(double, toleranceDb);
    constexpr int Segment = 4096;
    constexpr double Rate = 1000, Amplitude = 300;
    // Bin 411 of 4096 at 1000 Hz is about 100.3 Hz. Dividing by the segment length gives AddTone
    // its cycles per sample.
    const double bin = 411 + offset;
    std::vector<double> x = WhiteNoise(size_t(1) << 18, 2.0, 3);
    AddTone(x, Amplitude, bin / Segment);
    const Spectrum s = Compute(x, Rate, window, Segment);
    const std::vector<SpectrumPeak> peaks = FindPeaks(s, 3);
    QVERIFY(!peaks.empty());
    const SpectrumPeak &p = peaks.front();
    // Compared in bins, so the limit is a tenth of a bin, about 0.024 Hz here.
    QVERIFY2(std::fabs(p.hz / s.binHz - bin) < 0.1,
             qPrintable(QStringLiteral("at bin %1, not %2").arg(p.hz / s.binHz).arg(bin)));
    const double errorDb = p.db - LevelDb(Amplitude / std::sqrt(2.0));
    QVERIFY2(std::fabs(errorDb) < toleranceDb,
             qPrintable(QStringLiteral("%1 RMS, %2 dB off").arg(p.rms).arg(errorDb)));
    // The floor under it is the noise's, but for the rectangular window's leakage.
    if (window != SpectrumWindow::Rectangular || offset == 0)
        QVERIFY(std::fabs(p.floorDensity / (2.0 * std::sqrt(2.0 / Rate)) - 1) < 0.2);
}

void SpectrumTest::spursAboveTheFloor_data() {
    AddWindows();
    QTest::addColumn<int>("segment");
    // The 524288 samples give 255 averages with segments of 4096 but only 15 with 65536. With
    // fewer averages the noise bins scatter more, which makes a false spur likelier.
    for (SpectrumWindow w : SpectrumWindows) {
        QTest::addRow("%s many averages", qPrintable(SpectrumWindowKey(w))) << w << 4096;
        QTest::addRow("%s few averages", qPrintable(SpectrumWindowKey(w))) << w << 65536;
    }
}

// Two tones, one 30 dB under the other but 20 dB over the floor's level in a bin, come out
// largest first; the noise between them gives none.
void SpectrumTest::spursAboveTheFloor() {
    QFETCH(SpectrumWindow, window);
    QFETCH(int, segment);
    constexpr double Rate = 8000;
    static const std::vector<double> x = [] {
        std::vector<double> v = WhiteNoise(size_t(1) << 19, 1.0, 11);
        AddTone(v, 100.0, 50.3 / Rate);
        // Dividing the amplitude by 10^1.5, to about 3.16, puts this tone 30 dB under the first.
        AddTone(v, 100.0 / std::pow(10, 1.5), 2345.6 / Rate);
        return v;
    }();
    const Spectrum s = Compute(x, Rate, window, segment);
    // Up to ten are asked for, so that any false spur turns up in the count. The list built next
    // names them when the test fails.
    const std::vector<SpectrumPeak> peaks = FindPeaks(s, 10);
    QStringList found;
    for (const SpectrumPeak &p : peaks)
        found << QStringLiteral("%1 Hz %2 dB").arg(p.hz).arg(p.db);
    QVERIFY2(peaks.size() == 2, qPrintable(found.join(u", ")));
    QVERIFY(std::fabs(peaks[0].hz - 50.3) < 0.1 * s.binHz);
    QVERIFY(std::fabs(peaks[1].hz - 2345.6) < 0.1 * s.binHz);
    QVERIFY(std::fabs(peaks[0].db - peaks[1].db - 30.0) < 0.5);
    // Only the band asked for.
    const std::vector<SpectrumPeak> high = FindPeaks(s, 10, 1.0, 1000, 4000);
    // The limits of 1000 to 4000 Hz leave out the larger tone at 50.3 Hz, so the smaller one must
    // be the only result.
    QCOMPARE(high.size(), size_t(1));
    QCOMPARE(high.front().hz, peaks[1].hz);
}

// A band around a tone holds the tone; a band of noise alone its density times the root of
// its width, partial bins included.
void SpectrumTest::bandRms() {
    constexpr double Rate = 1000, Sigma = 3, Amplitude = 40;
    std::vector<double> x = WhiteNoise(size_t(1) << 20, Sigma, 21);
    AddTone(x, Amplitude, 123.4 / Rate);
    const Spectrum s = Compute(x, Rate, SpectrumWindow::Hann, 1024);
    // The band spans about 11 bins, enough for the Hann window's main lobe on both sides of the
    // tone. The noise inside adds only about 0.2 to the tone's power of 800.
    const double tone = BandRms(s, 118, 129);
    QVERIFY2(std::fabs(LevelDb(tone) - LevelDb(Amplitude / std::sqrt(2.0))) < 0.1,
             qPrintable(QString::number(tone)));
    // Both edges fall inside a bin, near 205.1 and 256.6, so bins counted whole would give the
    // wrong width. The expected value is 3 × sqrt(0.002 × 50.3), about 0.95.
    const double noise = BandRms(s, 200.3, 250.6);
    const double expected = Sigma * std::sqrt(2.0 / Rate * 50.3);
    QVERIFY2(std::fabs(noise / expected - 1) < 0.03,
             qPrintable(QStringLiteral("%1, expected %2").arg(noise).arg(expected)));
    // A band without width holds no power, even where it lies inside a bin.
    QCOMPARE(BandRms(s, 300, 300), 0.0);
}

// Samples that come in pieces of any size average to the same spectrum.
void SpectrumTest::inPieces() {
    const std::vector<double> x = WhiteNoise(10000, 5.0, 2);
    const Spectrum whole = Compute(x, 100.0, SpectrumWindow::FlatTop, 1024);
    WelchAverager pieces({100.0, SpectrumWindow::FlatTop, 1024});
    // The sizes run 1, 4, 13, 40, 121, 364, 1093, 280 and so on, some longer than a segment and
    // some much shorter. The added 1 keeps a size from being 0, which would stall the loop, and
    // min cuts the last piece to what is left.
    for (size_t at = 0, size = 1; at < x.size(); at += size, size = size * 3 % 1500 + 1)
        pieces.Add(std::span(x).subspan(at, std::min(size, x.size() - at)));
    const Result<Spectrum> read = pieces.Result();
    QVERIFY(read.Ok());
    // (10000 - 1024) / 512 rounds down to 17, plus the first segment makes 18. The 272 samples
    // left over fill no segment, yet Samples() below still counts them.
    QCOMPARE(read->averages, 18);
    // Vectors are compared with ==, without a tolerance, so both routes must give the very same
    // doubles.
    QCOMPARE(read->psd, whole.psd);
    QCOMPARE(pieces.Samples(), uint64_t(10000));
}

// Each row breaks one rule only, so the message expected doesn't depend on the order of the
// checks: 128 is a power of two but too small, and 1000 lies in the range but is no power of two.
// The whole text is compared, so rewording a message means changing it here too.
void SpectrumTest::refused_data() {
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("segment");
    QTest::addColumn<QString>("problem");
    QTest::newRow("short") << 1000 << 1000.0 << 1024
                           << "1000 samples are fewer than one segment of 1024";
    QTest::newRow("not a power of two")
        << 5000 << 1000.0 << 1000
        << "the segment of 1000 samples is not a power of two from 256 to 1048576";
    QTest::newRow("too small")
        << 5000 << 1000.0 << 128
        << "the segment of 128 samples is not a power of two from 256 to 1048576";
    QTest::newRow("no rate") << 5000 << 0.0 << 256
                             << "the rate 0 Hz is not a rate a spectrum can be scaled by";
}

void SpectrumTest::refused() {
    QFETCH(int, samples);
    QFETCH(double, rate);
    QFETCH(int, segment);
    QFETCH(QString, problem);
    // Passes 16-bit codes, where the other tests pass doubles. The value 7 doesn't matter, since
    // the request is refused for its count, segment or rate.
    const std::vector<int16_t> x(size_t(samples), 7);
    const Result<Spectrum> read = ComputeSpectrum(x, {rate, SpectrumWindow::Hann, segment});
    QVERIFY(!read);
    QCOMPARE(read.Why(), problem);
}

QTEST_APPLESS_MAIN(SpectrumTest)
#include "SpectrumTest.moc"
