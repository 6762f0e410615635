// Measurements on synthetic signals of known shape, and on the simulated board's loop:
// oscillating with Kp1 raised tenfold, settled with the defaults.
#include "Quorlan.h"
#include "access/TestSequence.h"
#include "analysis/Measurements.h"
#include "sim/SimControl.h"
#include "stream/Poll.h"

#include <QtTest>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>

using namespace tornavex;

namespace {
// A loaded machine must not cut a tick short here.
const PollBudget Unlimited{std::chrono::hours(1)};
} // namespace
using namespace std::chrono_literals;

namespace {

uint32_t Word(double ch1, double ch2) {
    auto half = [](double v) {
        return uint32_t(uint16_t(int16_t(std::clamp(std::lround(v), -32768L, 32767L))));
    };
    return half(ch1) << 16 | half(ch2);
}

// A history of n samples of f(i) on channel 1 (channel 2 the negated signal).
std::unique_ptr<SampleHistory> Signal(std::optional<double> rate, int n,
                                      const std::function<double(int)> &f) {
    auto history = std::make_unique<SampleHistory>(20);
    RunInfo run;
    run.rateHz = rate;
    history->Restart(run);
    std::vector<uint32_t> words(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        words[size_t(i)] = Word(f(i), -f(i));
    history->Consume(0, words);
    return history;
}

} // namespace

class MeasureTest : public QObject {
    Q_OBJECT
private slots:
    void noisySine() {
        // 10000 codes amplitude, 50 samples a period at 1 kHz (20 Hz), noise of 100 codes.
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0, 100);
        const auto h = Signal(1000, 100000, [&](int i) {
            return 500 + 10000 * std::sin(2 * std::numbers::pi * i / 50.0) + noise(random);
        });
        const Measurement m = Measure(*h, 0, 0, h->End());
        QCOMPARE(m.count, uint64_t(100000));
        QVERIFY(std::abs(m.mean - 500) < 5);
        QVERIFY(std::abs(m.rms - std::sqrt(10000.0 * 10000 / 2 + 100 * 100)) < 20);
        QVERIFY(m.peakToPeak > 20000 && m.peakToPeak < 21000);
        QVERIFY(m.frequencyHz);
        QVERIFY2(std::abs(*m.frequencyHz - 20) < 0.01, qPrintable(QString::number(*m.frequencyHz)));
        // The same on the inverted channel, and over a span that is only the newest part.
        const Measurement tail = Measure(*h, 1, 90000, h->End(), {}, 5000);
        QVERIFY(std::abs(*tail.frequencyHz - 20) < 0.05);
        QCOMPARE(tail.count, uint64_t(10000));
    }

    void squareWaveInVolts() {
        // +-5000 codes, 40 samples a period, at 10 kHz: 250 Hz; RMS about the mean = 5000.
        const auto h = Signal(10000, 4000, [](int i) { return (i / 20) % 2 ? -5000.0 : 5000.0; });
        const ChannelScale volts = VoltScale(h->Run(), 0);
        // The power-on conversion: 0.3125 mV a code.
        QVERIFY(std::abs(volts(1) - 0.0003125) < 1e-9);
        const Measurement m = Measure(*h, 0, 0, h->End(), volts);
        QVERIFY(std::abs(m.rms - 5000 * 0.0003125) < 1e-6);
        QVERIFY(std::abs(m.peakToPeak - 10000 * 0.0003125) < 1e-6);
        QVERIFY(std::abs(m.mean) < 1e-9);
        QVERIFY(std::abs(*m.frequencyHz - 250) < 1e-6);
        // A negative gain still gives min <= max and a positive RMS.
        const Measurement neg = Measure(*h, 0, 0, h->End(), ChannelScale{-2, 1});
        QCOMPARE(neg.min, -9999.0);
        QCOMPARE(neg.rms, 10000.0);
    }

    void noFrequency_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("kind");
        QTest::newRow("constant") << 1000.0 << 0;
        QTest::newRow("noise only") << 1000.0 << 1;
        QTest::newRow("under two periods") << 1000.0 << 2;
        QTest::newRow("no rate") << 0.0 << 3;
        QTest::newRow("rate beyond the board") << 1e300 << 3;
    }
    void noFrequency() {
        QFETCH(double, rate);
        QFETCH(int, kind);
        std::mt19937 random(5);
        std::normal_distribution<double> noise(0, 3);
        const auto h = Signal(rate > 0 ? std::optional(rate) : std::nullopt, 3000, [&](int i) {
            switch (kind) {
            case 0:
                return 1234.0;
            case 1:
                return noise(random);
            case 2:
                return 8000 * std::sin(2 * std::numbers::pi * i / 1500.0 * 0.95);
            }
            return 8000 * std::sin(2 * std::numbers::pi * i / 30.0);
        });
        const Measurement m = Measure(*h, 0, 0, h->End());
        QVERIFY(!m.frequencyHz);
        QVERIFY(std::isfinite(m.rms) && std::isfinite(m.mean));
        if (kind == 0) {
            QCOMPARE(m.mean, 1234.0);
            QCOMPARE(m.rms, 0.0);
            QCOMPARE(m.peakToPeak, 0.0);
        }
    }

    void simulatedLoop_data() {
        QTest::addColumn<float>("kp1");
        QTest::addColumn<bool>("oscillates");
        QTest::newRow("defaults settle") << std::bit_cast<float>(DefaultWord(KpRow())) << false;
        QTest::newRow("Kp1 0.04 swings") << 0.04f << true;
    }
    void simulatedLoop() {
        QFETCH(float, kp1);
        QFETCH(bool, oscillates);
        // The console's sequence at 1 kHz, polled every 100 ms of simulated time for 8 s.
        quorlan_sim::Configure(quorlan_sim::DefaultSettings());
        std::chrono::nanoseconds now{0};
        quorlan_sim::SetClock([&] { return now; });
        std::array<TRegEntry, RegCount> table = RegTable;
        for (int row = 0; row < RegCount; ++row)
            table[size_t(row)].Value = DefaultWord(row);
        table[size_t(KpRow())].Value = std::bit_cast<uint32_t>(kp1);
        LoadAndStart(0, 1000, 0x3E0FF, table, [] {});
        SampleStream stream;
        SampleHistory history;
        history.AttachTo(stream);
        RunInfo run;
        run.device = 0;
        run.rateHz = 1000;
        stream.Restart(run);
        for (int tick = 0; tick < 80; ++tick) {
            now += 100ms;
            const uint32_t count = PIO_In32(0, CountOffset);
            if (!NothingToRead(count))
                ReadSamples(0, count, stream, Unlimited);
        }
        quorlan_sim::ResetClock();
        QCOMPARE(history.End(), uint64_t(8000));
        // The third second, as the scope's "1 s" span shows it.
        const Measurement ch1 = Measure(history, 0, 2000, 3000);
        const Measurement ch2 = Measure(history, 1, 2000, 3000);
        QVERIFY(ch2.peakToPeak < 100);
        // Once channel 2's ringing from power-on has died away, it holds noise alone: no
        // frequency at any span, wherever the view ends.
        for (const uint64_t span : {100, 1000, 4000})
            for (uint64_t end = 4000 + span; end <= history.End(); ++end) {
                const Measurement m = Measure(history, 1, end - span, end);
                QVERIFY2(!m.frequencyHz, qPrintable(QStringLiteral("%1 Hz over %2 samples to %3")
                                                        .arg(m.frequencyHz.value_or(0))
                                                        .arg(span)
                                                        .arg(end)));
            }
        if (oscillates) {
            QVERIFY2(ch1.peakToPeak > 20000, qPrintable(QString::number(ch1.peakToPeak)));
            QVERIFY(ch1.frequencyHz);
            QCOMPARE(std::round(*ch1.frequencyHz * 10) / 10, 81.7);
        } else {
            QVERIFY2(ch1.peakToPeak < 100, qPrintable(QString::number(ch1.peakToPeak)));
            QVERIFY(!ch1.frequencyHz);
        }
    }

private:
    static int KpRow() {
        for (int row = 0; row < RegCount; ++row)
            if (QLatin1String(RegTable[size_t(row)].Name) == QLatin1String("PID Control Kp1"))
                return row;
        return -1;
    }
};

QTEST_GUILESS_MAIN(MeasureTest)
#include "MeasureTest.moc"
