// The closed loop as an operator sees it: the console's test sequence through the C
// functions (two resets, the 56 words, the rate, the start command), then 100 ms polls
// of count and samples, all against an injected clock.
#include "Quorlan.h"
#include "RegTable.h"
#include "sim/SimControl.h"

#include <QtTest>

#include <algorithm>
#include <bit>
#include <numeric>

using namespace quorlan_sim;
using namespace std::chrono_literals;

namespace {

// Stated settling: within Tolerance codes of the target from SettleSamples on.
constexpr int SettleSamples = 1000;
constexpr int WindowSamples = 1000;
constexpr int Tolerance = 50; // codes, about 16 mV; the sensor noise is 1 mV RMS

struct Samples {
    std::vector<int> ch[2];
};

struct Console {
    std::chrono::nanoseconds now{0};

    explicit Console(const Settings &settings = DefaultSettings()) {
        Configure(settings);
        SetClock([this] { return now; });
    }
    ~Console() { ResetClock(); }

    Samples RunTest(double hz, const std::array<uint32_t, tornavex::RegCount> &words) {
        BRD_Reset(0);
        BRD_Reset(0);
        for (int row = 0; row < tornavex::RegCount; ++row) {
            PIO_Out32(0, tornavex::ParamOffset(row), words[static_cast<size_t>(row)]);
        }
        ADC_SetRate(0, 0, hz);
        PIO_Out32(0, tornavex::StartOffset, 0x3E0FF);
        Samples s;
        while (s.ch[0].size() < SettleSamples + WindowSamples) {
            now += 100ms;
            for (uint32_t n = PIO_In32(0, tornavex::CountOffset); n > 0; --n) {
                const uint32_t word = PIO_In32(0, tornavex::DataOffset);
                s.ch[0].push_back(static_cast<int16_t>(word >> 16));
                s.ch[1].push_back(static_cast<int16_t>(word & 0xFFFF));
            }
        }
        return s;
    }
};

std::array<uint32_t, tornavex::RegCount> Defaults() {
    std::array<uint32_t, tornavex::RegCount> words{};
    for (int row = 0; row < tornavex::RegCount; ++row) {
        words[static_cast<size_t>(row)] = tornavex::DefaultWord(row);
    }
    return words;
}

uint32_t FloatWord(float v) {
    return std::bit_cast<uint32_t>(v);
}

enum class Expect { Settles, Oscillates };

void Check(const std::vector<int> &all, Expect expect, int target) {
    const auto first = all.begin() + SettleSamples;
    const auto last = first + WindowSamples;
    const auto [lo, hi] = std::minmax_element(first, last);
    if (expect == Expect::Settles) {
        QVERIFY2(*lo >= target - Tolerance && *hi <= target + Tolerance,
                 qPrintable(QString("range %1..%2, target %3").arg(*lo).arg(*hi).arg(target)));
        return;
    }
    // Swinging across most of the sensor range, many times over.
    const double mean = std::accumulate(first, last, 0.0) / WindowSamples;
    int crossings = 0;
    for (auto it = first + 1; it != last; ++it) {
        crossings += (*(it - 1) < mean) != (*it < mean);
    }
    QVERIFY2(*hi - *lo > 20000 && crossings >= 20,
             qPrintable(QString("swing %1, crossings %2").arg(*hi - *lo).arg(crossings)));
}

} // namespace

class SimLoopTest : public QObject {
    Q_OBJECT
private slots:
    void loopResponse_data();
    void loopResponse();
    void transportDelay();
};

void SimLoopTest::loopResponse_data() {
    QTest::addColumn<double>("hz");
    QTest::addColumn<int>("row"); // changed row, -1 for none
    QTest::addColumn<uint32_t>("word");
    QTest::addColumn<Expect>("expect1");
    QTest::addColumn<int>("target1");
    QTest::addColumn<Expect>("expect2");

    const int kp1 = 29;
    const uint32_t kp1x10 = FloatWord(0.04f);
    for (double hz : {10.0, 1000.0, 10000.0}) {
        const QByteArray at = " at " + QByteArray::number(hz) + " Hz";
        QTest::newRow("defaults" + at) << hz << -1 << 0u << Expect::Settles << 0 << Expect::Settles;
        QTest::newRow("Kp1 x10" + at)
            << hz << kp1 << kp1x10 << Expect::Oscillates << 0 << Expect::Settles;
        // Reference input 16384 asks for 1500 units: 5 V at the sensor, code 16000.
        QTest::newRow("reference step" + at)
            << hz << 5 << FloatWord(16384.0f) << Expect::Settles << 16000 << Expect::Settles;
        // Loop 1 open: feedforward 10 V, limited to MaxControl, through the plant's
        // gain 0.5: 5 V, whatever Kp1 says.
        QTest::newRow("loop 1 open" + at)
            << hz << 0 << 2u << Expect::Settles << 16000 << Expect::Settles;
    }
}

void SimLoopTest::loopResponse() {
    QFETCH(double, hz);
    QFETCH(int, row);
    QFETCH(uint32_t, word);
    QFETCH(Expect, expect1);
    QFETCH(int, target1);
    QFETCH(Expect, expect2);

    auto words = Defaults();
    if (row >= 0) {
        words[static_cast<size_t>(row)] = word;
    }
    if (row == 0) { // the open loop must ignore a gain that would make it oscillate
        words[29] = FloatWord(0.04f);
    }
    Console console;
    const Samples s = console.RunTest(hz, words);
    Check(s.ch[0], expect1, target1);
    Check(s.ch[1], expect2, 0);
}

// Open loop and no noise, the sensor codes of a delayed plant are the undelayed ones,
// later by exactly the delay.
void SimLoopTest::transportDelay() {
    auto words = Defaults();
    words[0] = 2u; // loop 1 open: feedforward steps the plant at the start
    Settings settings = DefaultSettings();
    settings.noiseVolts = 0;
    settings.plant.resonanceHz = 50;
    settings.plant.damping = 0.3;
    const Samples plain = Console(settings).RunTest(1000, words);
    settings.plant.delaySamples = 3;
    const Samples late = Console(settings).RunTest(1000, words);
    QVERIFY(plain.ch[0][100] != plain.ch[0][0]);
    for (size_t n = 0; n + 3 < 500; ++n) {
        QCOMPARE(late.ch[0][n + 3], plain.ch[0][n]);
    }
    QCOMPARE(late.ch[0][2], 0);
}

QTEST_APPLESS_MAIN(SimLoopTest)
#include "SimLoopTest.moc"
