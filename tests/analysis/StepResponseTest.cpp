// The offline step response: what it reports for the defaults and for an oscillating
// loop, and that it is sample for sample what the simulated library delivers to a Test.
#include "analysis/StepResponse.h"
#include "analysis/ChangedWords.h"
#include "Quorlan.h"
#include "sim/SimControl.h"
#include "access/TestSequence.h"

#include <QtTest>

#include <bit>

using namespace tornavex;
using namespace std::chrono_literals;

namespace {

// Checks the offline step simulation three ways: its verdicts on known loops, its samples against
// the simulated library, and its analysis of hand-made traces. The comparison feeds one set of
// settings and parameter words both to RunTest, which drives the library through its C functions,
// and to SimulateStep, then wants equal codes. Parameter changes are pairs of row number and raw
// 32-bit word, so float values pass through the bit cast here first. The library's settings and
// clock are global, so RunTest configures them before loading and puts the clock back before it
// returns.
uint32_t Word(float v) {
    return std::bit_cast<uint32_t>(v);
}

// The console's Test through the simulated library's C functions, polled every 100 ms
// on an injected clock until n samples of both channels' sensor codes are in.
std::array<std::vector<int16_t>, 2> RunTest(const quorlan_sim::Settings &settings, int64_t device,
                                            double hz, const ParamWords &words, size_t n) {
    quorlan_sim::Configure(settings);
    // The clock callback holds this local by reference, so adding to it moves the library's time;
    // no real waiting takes place.
    std::chrono::nanoseconds now{0};
    quorlan_sim::SetClock([&now] { return now; });
    std::array<TRegEntry, RegCount> table = RegTable;
    for (int row = 0; row < RegCount; ++row) {
        // The table is a copy of RegTable: only Value is replaced in each row, and the shared
        // table stays untouched for the next run.
        table[static_cast<size_t>(row)].Value = words[static_cast<size_t>(row)];
    }
    LoadAndStart(device, hz, 0x3E0FF, table, [] {});
    std::array<std::vector<int16_t>, 2> codes;
    // Each pass advances 100 ms, reads the waiting count once and then takes that many words. At
    // 1234.5678 Hz a pass spans about 123.5 sample periods, so the batches need not be equal and
    // the total can run past n.
    while (codes[0].size() < n) {
        now += 100ms;
        for (uint32_t k = PIO_In32(device, CountOffset); k > 0; --k) {
            const uint32_t word = PIO_In32(device, DataOffset);
            // One word carries both channels: 0xFFF90002 gives -7 for channel 1 from the high half
            // and 2 for channel 2 from the low half.
            codes[0].push_back(static_cast<int16_t>(word >> 16));
            codes[1].push_back(static_cast<int16_t>(word & 0xFFFF));
        }
    }
    // The callback refers to a local of this function, so it must be taken out of the library
    // before returning.
    quorlan_sim::ResetClock();
    // Cuts what the last batch brought beyond n, so both sides of the comparison have the same
    // length.
    codes[0].resize(n);
    codes[1].resize(n);
    return codes;
}

} // namespace

// Qt Test runs each _data slot first and then its test once per row; a column name there must
// match the QFETCH that reads it.
class StepResponseTest : public QObject {
    Q_OBJECT
private slots:
    void loopVerdicts_data();
    void loopVerdicts();
    void sameAsTheSimulatedLibrary_data();
    void sameAsTheSimulatedLibrary();
    void progressAndCancel();
    void analysis_data();
    void analysis();
};

// The changes touch only channel 1's behaviour, so the rows carry expectations for channel 1
// alone. In the last row the word sent is 16384 while the sensor is expected to settle near code
// 16000: the two numbers are not interchangeable.
void StepResponseTest::loopVerdicts_data() {
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<bool>("oscillates1");
    QTest::addColumn<double>("final1");
    QTest::newRow("defaults") << Changes{} << false << 0.0;
    QTest::newRow("Kp1 = 0.04") << Changes{{29, Word(0.04f)}} << true << 0.0;
    QTest::newRow("reference 1 at 5 V") << Changes{{5, Word(16384.0f)}} << false << 16000.0;
}

void StepResponseTest::loopVerdicts() {
    QFETCH(Changes, changes);
    QFETCH(bool, oscillates1);
    QFETCH(double, final1);
    StepSettings s;
    s.words = With(changes);
    s.rateHz = 1000;
    // 2000 steps at 1000 Hz are two seconds of response; settling is then required within the
    // first 1000 samples, the first second.
    s.steps = 2000;
    const auto result = SimulateStep(s);
    QVERIFY(result);
    QCOMPARE(result->rateHz, 1000.0);
    QVERIFY(result->rateNote.isEmpty());
    for (int c = 0; c < 2; ++c) {
        const ChannelResponse &ch = result->channels[static_cast<size_t>(c)];
        QCOMPARE(ch.codes.size(), size_t(2000));
        // Channel 2 must stay calm in every row, even while channel 1 oscillates.
        const bool oscillates = c == 0 && oscillates1;
        QCOMPARE(ch.oscillates, oscillates);
        if (oscillates) {
            QVERIFY(!ch.settlingSample);
            // An oscillating channel has no settling sample, so the checks on settling and final
            // value don't apply to it.
            continue;
        }
        // The condition also fails when there is no settling sample, so the message tests the
        // optional again before reading it and prints -1 in that case.
        QVERIFY2(ch.settlingSample && *ch.settlingSample <= 1000,
                 qPrintable(QString("channel %1 settles at %2")
                                .arg(c + 1)
                                .arg(ch.settlingSample ? double(*ch.settlingSample) : -1.0)));
        QVERIFY(std::fabs(ch.finalValue - (c == 0 ? final1 : 0.0)) <= SettleToleranceCodes);
    }
    // The feedforward's first push drives the sensor near 5 V before the integral takes it
    // back: that excursion is what the defaults overshoot by.
    if (changes.isEmpty()) {
        QVERIFY(result->channels[0].overshootCodes > 10000);
        // The final value is close to 0 here, so the overshoot is reported in codes with no
        // percentage beside it.
        QVERIFY(!result->channels[0].overshootPercent);
    }
}

// The rows vary one or more of the inputs both sides share: words, rate, device, seed, noise and
// plant resonance. In the resonance row, 810 Hz is 0.081 of 10 kHz.
void StepResponseTest::sameAsTheSimulatedLibrary_data() {
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<double>("hz");
    QTest::addColumn<int>("device");
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<double>("noise");
    QTest::addColumn<double>("plantHz");

    QTest::newRow("defaults") << Changes{} << 1000.0 << 0 << quint64(1) << 0.001 << 500e3;
    QTest::newRow("Kp1 = 0.04, board 1, seed 7")
        << Changes{{29, Word(0.04f)}} << 1000.0 << 1 << quint64(7) << 0.001 << 500e3;
    QTest::newRow("10 kHz, loud noise, resonance at 0.081 rate")
        << Changes{} << 10000.0 << 0 << quint64(123456789) << 0.05 << 810.0;
    QTest::newRow("odd rate") << Changes{} << 1234.5678 << 0 << quint64(3) << 0.001 << 500e3;
    // A refused rate leaves the board at its power-on 1000 Hz.
    QTest::newRow("rate 0") << Changes{} << 0.0 << 0 << quint64(1) << 0.001 << 5e3;
    QTest::newRow("loop 1 open") << Changes{{0, 2u}} << 1000.0 << 0 << quint64(1) << 0.001 << 500e3;
}

void StepResponseTest::sameAsTheSimulatedLibrary() {
    QFETCH(Changes, changes);
    QFETCH(double, hz);
    QFETCH(int, device);
    QFETCH(quint64, seed);
    QFETCH(double, noise);
    QFETCH(double, plantHz);

    // One settings object serves both sides. The seed has to match as well, since the noise would
    // otherwise differ and exact equality could not hold.
    quorlan_sim::Settings sim = quorlan_sim::DefaultSettings();
    sim.seed = seed;
    sim.noiseVolts = noise;
    sim.plant.resonanceHz = plantHz;
    const size_t n = 3000;
    const ParamWords words = With(changes);
    const auto board = RunTest(sim, device, hz, words, n);

    StepSettings s;
    s.words = words;
    s.rateHz = hz;
    s.steps = n;
    s.board = device;
    s.model = sim;
    const auto result = SimulateStep(s);
    QVERIFY(result);
    // The note on the rate must appear just for the refused rate: of these rows, only the one at 0
    // Hz is below 1.
    QCOMPARE(result->rateNote.isEmpty(), hz >= 1);
    for (size_t c = 0; c < 2; ++c) {
        const auto &offline = result->channels[c].codes;
        // The four-iterator form also stops when the board's codes run out, so a short run counts
        // as a difference instead of reading past the end.
        const auto mismatch =
            std::mismatch(offline.begin(), offline.end(), board[c].begin(), board[c].end());
        QVERIFY2(mismatch.first == offline.end(),
                 qPrintable(QString("channel %1 differs at sample %2")
                                .arg(c + 1)
                                .arg(mismatch.first - offline.begin())));
    }
}

void StepResponseTest::progressAndCancel() {
    StepSettings s;
    s.words = DefaultWords();
    s.steps = MaxSimulationSteps;
    uint64_t last = 0;
    int calls = 0;
    const auto full = SimulateStep(s, [&](uint64_t done, uint64_t total) {
        // Progress must rise strictly and keep the same total. Returning false cancels the run, so
        // a breach shows up as an empty result in the check below.
        if (done <= last || total != MaxSimulationSteps) {
            return false;
        }
        last = done;
        ++calls;
        return true;
    });
    QVERIFY(full);
    QCOMPARE(last, MaxSimulationSteps);
    QVERIFY(calls >= 10); // often enough for a progress bar to move
    QCOMPARE(full->channels[1].codes.size(), size_t(MaxSimulationSteps));
    QVERIFY(full->channels[1].settlingSample);

    uint64_t stoppedAt = 0;
    const auto cancelled = SimulateStep(s, [&](uint64_t done, uint64_t) {
        stoppedAt = done;
        // Asks to stop at the first report at or past a quarter. The run must then end before
        // half, which bounds how far apart the reports may be.
        return done < MaxSimulationSteps / 4;
    });
    QVERIFY(!cancelled);
    QVERIFY(stoppedAt >= MaxSimulationSteps / 4 && stoppedAt < MaxSimulationSteps / 2);

    s.steps = 0; // at least one step
    QCOMPARE(SimulateStep(s)->channels[0].codes.size(), size_t(1));
}

// The expected figures fit a final value that is the mean of the last ten codes. For the ramp that
// is (1800 + 1980) / 2 = 1890, so the peak of 1980 overshoots by 90, and 90 / 1890 is 4.76 %. The
// swing averages 0 after starting at 3000, so -3000 overshoots by 3000, or 100 %. A single sample
// has no step to take a percentage of.
void StepResponseTest::analysis_data() {
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<int>("settling"); // -1: does not settle
    QTest::addColumn<double>("overshootCodes");
    QTest::addColumn<double>("overshootPercent"); // -1: none
    QTest::addColumn<bool>("oscillates");

    QList<int> step, ring, swing, ramp;
    for (int i = 0; i < 100; ++i) {
        // 0 -> 1000 with one overshoot to 1200 at sample 3
        step << (i == 0 ? 0 : i == 3 ? 1200 : i < 3 ? 500 : 1000);
        swing << (i % 10 < 5 ? 3000 : -3000);
        ramp << i * 20;
    }
    QTest::newRow("step with overshoot") << step << 4 << 200.0 << 20.0 << false;
    QTest::newRow("swinging") << swing << -1 << 3000.0 << 100.0 << true;
    QTest::newRow("slow ramp: unsettled, no swing") << ramp << -1 << 90.0 << 4.76 << false;
    QTest::newRow("one sample") << QList<int>{7} << 0 << 0.0 << -1.0 << false;
}

void StepResponseTest::analysis() {
    QFETCH(QList<int>, codes);
    QFETCH(int, settling);
    QFETCH(double, overshootCodes);
    QFETCH(double, overshootPercent);
    QFETCH(bool, oscillates);
    std::vector<int16_t> v(codes.begin(), codes.end());
    const ChannelResponse r = AnalyseChannel(v);
    QCOMPARE(r.settlingSample.has_value(), settling >= 0);
    if (settling >= 0) {
        QCOMPARE(*r.settlingSample, uint64_t(settling));
    }
    QCOMPARE(r.overshootCodes, overshootCodes);
    QCOMPARE(r.overshootPercent.has_value(), overshootPercent >= 0);
    if (overshootPercent >= 0) {
        // The table gives percentages to two decimals, as 4.76 for 4.7619, so an exact comparison
        // would fail.
        QVERIFY(std::fabs(*r.overshootPercent - overshootPercent) < 0.05);
    }
    QCOMPARE(r.oscillates, oscillates);
}

QTEST_APPLESS_MAIN(StepResponseTest)
#include "StepResponseTest.moc"
