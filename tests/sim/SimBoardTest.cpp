// One simulated board driven directly with an injected clock: registers, reset, rate,
// timing of conversions, FIFO order, depth and overflow, and the sample word.
#include "RegTable.h"
#include "sim/SimControl.h"

#include <QtTest>

using namespace quorlan_sim;
using namespace std::chrono_literals;
using tornavex::CountNotStarted;
using tornavex::CountOffset;
using tornavex::DataOffset;
using tornavex::StartOffset;

namespace {

// Start word for tests that pass none of their own. The console default row further down fixes
// what it must yield: ADC codes of both channels, one in each half of the word.
constexpr uint32_t DefaultStart = 0x3E0FF;
constexpr uint32_t PlainOffset = 0x400; // outside every named register
// Shared by the fixture's board and the twin loop; with different seeds their sample words could
// not be compared.
constexpr uint64_t Seed = 99;

// The board reads time through a lambda that holds this fixture's address, so a Fixture must stay
// where it was built: a copy would still read the old object's clock. The member now is declared
// before board so that it is initialised before the board can call the lambda.
struct Fixture {
    std::chrono::nanoseconds now{0};
    Board board{{"b", 0x1234}, Plant{}, 0.001, Seed, [this] { return now; }};

    // A failed QCOMPARE returns from this helper only: the test is marked as failed, but its
    // caller goes on.
    void Start(double hz, uint32_t start = DefaultStart) {
        QCOMPARE(board.SetRate(hz), Status::Ok);
        QCOMPARE(board.Write(StartOffset, start), Status::Ok);
    }
    // Takes the count once and pops that many words, oldest first. Call it only after Start, since
    // until then the count register reads CountNotStarted, which the loop would take for a number
    // of words.
    std::vector<uint32_t> Drain() {
        std::vector<uint32_t> out;
        for (uint32_t n = board.Read(CountOffset); n > 0; --n) {
            out.push_back(board.Read(DataOffset));
        }
        return out;
    }
};

// What the board's loop must produce, stepped on its own.
Loop TwinLoop(double hz) {
    // These arguments must equal those of the fixture's board, or the two sequences part.
    Loop loop(Plant{}, 0.001, Seed);
    for (int row = 0; row < tornavex::RegCount; ++row) {
        loop.SetParam(row, tornavex::DefaultWord(row));
    }
    loop.SetRate(hz);
    return loop;
}

// Each half passes through uint16_t because a negative code would otherwise sign-extend: Pack(-1,
// 2) is 0xFFFF0002, but an uncast low half of -1 would set the upper 16 bits as well. Widening to
// uint32_t before the shift keeps it out of signed int.
uint32_t Pack(int16_t hi, int16_t lo) {
    return uint32_t{static_cast<uint16_t>(hi)} << 16 | static_cast<uint16_t>(lo);
}

} // namespace

// QtTest pairs slots by name: a slot ending in _data fills the table and its partner runs once per
// row, so the two must be renamed together.
class SimBoardTest : public QObject {
    Q_OBJECT
private slots:
    void resetRestoresPowerOnState();
    void rateIsStoredOrRejected_data();
    void rateIsStoredOrRejected();
    void registerAccess_data();
    void registerAccess();
    void conversionsFollowTheClock_data();
    void conversionsFollowTheClock();
    void sampleWordsInModelOrder_data();
    void sampleWordsInModelOrder();
    void fifoKeepsOldestAndFlagsOverflow_data();
    void fifoKeepsOldestAndFlagsOverflow();
    void stopFreezesAcquisition();
};

void SimBoardTest::resetRestoresPowerOnState() {
    Fixture f;
    QCOMPARE(f.board.Read(CountOffset), CountNotStarted);
    QCOMPARE(f.board.Rate(), PowerOnRateHz);

    // Dirty each kind of state before the reset: rate, run bit, a parameter, a plain register, and
    // the FIFO with its overflow bit.
    f.Start(5000);
    QCOMPARE(f.board.Write(tornavex::ParamOffset(29), 0x12345678), Status::Ok);
    QCOMPARE(f.board.Write(PlainOffset, 7), Status::Ok);
    f.now += 20s; // far past the FIFO's depth: overflow
    QCOMPARE(f.board.Read(CountOffset), FifoDepth);
    QCOMPARE(f.board.Read(StatusOffset), StatusRunning | StatusOverflow);

    f.board.Reset();
    QCOMPARE(f.board.Read(CountOffset), CountNotStarted);
    QCOMPARE(f.board.Read(StatusOffset), 0u);
    QCOMPARE(f.board.Rate(), PowerOnRateHz);
    QCOMPARE(f.board.Read(StartOffset), 0u);
    QCOMPARE(f.board.Read(PlainOffset), 0u);
    for (int row = 0; row < tornavex::RegCount; ++row) {
        QCOMPARE(f.board.Read(tornavex::ParamOffset(row)), tornavex::DefaultWord(row));
    }
    // Time no longer produces samples, and the loop starts from rest again.
    f.now += 1s;
    QCOMPARE(f.board.Read(CountOffset), CountNotStarted);
    // QCOMPARE on doubles allows a relative error, so against 0.0 only an exact zero passes.
    QCOMPARE(f.board.Model().PlantOutput(0), 0.0);
}

void SimBoardTest::rateIsStoredOrRejected_data() {
    QTest::addColumn<double>("hz");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("lowest") << 1.0 << true;
    QTest::newRow("console default") << 10.0 << true;
    QTest::newRow("fractional") << 33.25 << true;
    QTest::newRow("1 MHz") << 1e6 << true;
    // Both ends of the range are inclusive.
    QTest::newRow("highest") << MaxRateHz << true;
    QTest::newRow("below 1 Hz") << 0.5 << false;
    QTest::newRow("zero") << 0.0 << false;
    QTest::newRow("negative") << -10.0 << false;
    QTest::newRow("too fast") << MaxRateHz * 2 << false;
    // NaN compares false with every bound, so a check that only rejects values below the minimum
    // or above the maximum would let it through.
    QTest::newRow("nan") << std::nan("") << false;
    QTest::newRow("infinity") << HUGE_VAL << false;
}

void SimBoardTest::rateIsStoredOrRejected() {
    QFETCH(double, hz);
    QFETCH(bool, accepted);
    Fixture f;
    QCOMPARE(f.board.SetRate(hz), accepted ? Status::Ok : Status::InvalidArgument);
    // A rejected rate must leave the earlier one in force, here still the power-on rate.
    QCOMPARE(f.board.Rate(), accepted ? hz : PowerOnRateHz);
}

void SimBoardTest::registerAccess_data() {
    QTest::addColumn<uint32_t>("offset");
    QTest::addColumn<Status>("writeStatus");
    QTest::addColumn<uint32_t>("readBack"); // after writing 0xCAFE
    // The value read back is the identifier that Fixture gives its board.
    QTest::newRow("identifier") << IdOffset << Status::BadOffset << 0x1234u;
    QTest::newRow("status") << StatusOffset << Status::BadOffset << 0u;
    QTest::newRow("count") << CountOffset << Status::BadOffset << CountNotStarted;
    QTest::newRow("data") << uint32_t{DataOffset} << Status::BadOffset << 0u;
    QTest::newRow("plain") << PlainOffset << Status::Ok << 0xCAFEu;
    // The last aligned word inside the register space; the row at RegisterSpace itself is the
    // first offset outside it.
    QTest::newRow("last word") << RegisterSpace - 4 << Status::Ok << 0xCAFEu;
    QTest::newRow("parameter") << tornavex::ParamOffset(55) << Status::Ok << 0xCAFEu;
    QTest::newRow("unaligned") << PlainOffset + 2 << Status::BadOffset << 0xFFFFFFFFu;
    QTest::newRow("past the end") << RegisterSpace << Status::BadOffset << 0xFFFFFFFFu;
    // Aligned, but adding 4 wraps to 0 in 32 bits, so a bounds check on the end of the word would
    // wrongly accept it.
    QTest::newRow("far past") << 0xFFFFFFFCu << Status::BadOffset << 0xFFFFFFFFu;
}

void SimBoardTest::registerAccess() {
    QFETCH(uint32_t, offset);
    QFETCH(Status, writeStatus);
    QFETCH(uint32_t, readBack);
    Fixture f;
    QCOMPARE(f.board.Write(offset, 0xCAFE), writeStatus);
    QCOMPARE(f.board.Read(offset), readBack);
    // This word adjoins the one written by the plain row. In the unaligned row, four bytes from
    // 0x402 would reach into it if the write were not refused.
    QCOMPARE(f.board.Read(PlainOffset + 4), 0u); // no spill into the neighbour
}

// Conversion n falls due n periods after the start, none at the start itself, so the count is the
// elapsed time times the rate, rounded down. At 2.5 Hz a period is 400 ms: 2 s gives 5, and one
// nanosecond less gives 4.
void SimBoardTest::conversionsFollowTheClock_data() {
    QTest::addColumn<double>("hz");
    QTest::addColumn<std::chrono::nanoseconds>("after");
    QTest::addColumn<uint32_t>("count");
    QTest::newRow("at start") << 1000.0 << 0ns << 0u;
    QTest::newRow("just before the first") << 1000.0 << 999'999ns << 0u;
    QTest::newRow("first") << 1000.0 << 1'000'000ns << 1u;
    QTest::newRow("10.5 periods") << 1000.0 << 10'500'000ns << 10u;
    // The cell's type must match its column's exactly, hence the conversion from milliseconds; the
    // ns literals already have the right type.
    QTest::newRow("10 Hz, one poll") << 10.0 << std::chrono::nanoseconds(100ms) << 1u;
    QTest::newRow("1 MHz, one poll") << 1e6 << std::chrono::nanoseconds(10ms) << 10'000u;
    QTest::newRow("fractional rate") << 2.5 << std::chrono::nanoseconds(2s) << 5u;
    QTest::newRow("fractional, just short") << 2.5 << 1'999'999'999ns << 4u;
}

void SimBoardTest::conversionsFollowTheClock() {
    QFETCH(double, hz);
    QFETCH(std::chrono::nanoseconds, after);
    QFETCH(uint32_t, count);
    Fixture f;
    f.now = 123h; // the clock's origin is arbitrary
    f.Start(hz);
    f.now += after;
    QCOMPARE(f.board.Read(CountOffset), count);
    QCOMPARE(f.board.Read(CountOffset), count); // reading the count consumes nothing
}

void SimBoardTest::sampleWordsInModelOrder_data() {
    QTest::addColumn<uint32_t>("start");
    QTest::addColumn<int>("high"); // 0: zero, 1: ADC code, 2: DAC code
    QTest::addColumn<int>("low");
    QTest::newRow("console default") << DefaultStart << 1 << 1;
    // Channel 1 owns the high half and channel 2 the low half; a channel left out reads 0 and does
    // not shift the other.
    QTest::newRow("channel 1 only") << (StartRun | StartChannel1) << 1 << 0;
    QTest::newRow("channel 2 only") << (StartRun | StartChannel2) << 0 << 1;
    QTest::newRow("DAC codes") << (DefaultStart | StartDac1 | StartDac2) << 2 << 2;
    QTest::newRow("DAC 1, ADC 2") << (DefaultStart | StartDac1) << 2 << 1;
}

void SimBoardTest::sampleWordsInModelOrder() {
    QFETCH(uint32_t, start);
    QFETCH(int, high);
    QFETCH(int, low);
    Fixture f;
    f.Start(1000, start);
    // The twin is not told the start word, so each row also requires that the channel and DAC bits
    // choose only what is reported, not how the loop runs.
    Loop twin = TwinLoop(1000);
    auto pick = [](int what, const ChannelOut &ch) -> int16_t {
        return what == 0 ? 0 : what == 1 ? ch.adc : ch.dac;
    };
    // Several polls of uneven length: the words come out in conversion order, once each.
    bool sawNonZero = false;
    // At 1 kHz these polls bring 3, 17, 1 and 250 words. The twin steps once per word and is not
    // rewound, so a lost or repeated word would put the later comparisons out of step.
    for (auto step : {3ms, 17ms, 1ms, 250ms}) {
        f.now += step;
        for (uint32_t word : f.Drain()) {
            const auto out = twin.Step();
            QCOMPARE(word, Pack(pick(high, out[0]), pick(low, out[1])));
            sawNonZero = sawNonZero || word != 0;
        }
    }
    // Guards against a pass in which board and twin agree only because both give zeros.
    QVERIFY(sawNonZero);
    QCOMPARE(f.board.Read(DataOffset), 0u); // an empty FIFO reads 0 and stays empty
    QCOMPARE(f.board.Read(CountOffset), 0u);
}

void SimBoardTest::fifoKeepsOldestAndFlagsOverflow_data() {
    QTest::addColumn<double>("hz");
    QTest::addColumn<std::chrono::nanoseconds>("gap");
    QTest::addColumn<bool>("overflow");
    // At 1 MHz a conversion takes 1000 ns, so this gap brings exactly FifoDepth of them. Filling
    // the last place is not an overflow; the flag needs one conversion more, as in the next row.
    QTest::newRow("exactly full") << 1e6 << std::chrono::nanoseconds(FifoDepth * 1000ull) << false;
    QTest::newRow("one more") << 1e6 << std::chrono::nanoseconds((FifoDepth + 1) * 1000ull) << true;
    // A day unread at 10 MHz: the catch-up must stay bounded.
    QTest::newRow("day at 10 MHz") << MaxRateHz << std::chrono::nanoseconds(24h) << true;
}

void SimBoardTest::fifoKeepsOldestAndFlagsOverflow() {
    QFETCH(double, hz);
    QFETCH(std::chrono::nanoseconds, gap);
    QFETCH(bool, overflow);
    Fixture f;
    f.Start(hz);
    f.now += gap;
    QCOMPARE(f.board.Read(CountOffset), FifoDepth);
    QCOMPARE(f.board.Read(StatusOffset), StatusRunning | (overflow ? StatusOverflow : 0u));

    Loop twin = TwinLoop(hz);
    for (int i = 0; i < 3; ++i) { // the oldest samples are the ones kept
        const auto out = twin.Step();
        QCOMPARE(f.board.Read(DataOffset), Pack(out[0].adc, out[1].adc));
    }
    QCOMPARE(f.board.Read(CountOffset), FifoDepth - 3);
    // Room again: new conversions enter; the overflow bit stays until reset.
    f.now += std::chrono::nanoseconds(static_cast<int64_t>(2e9 / hz));
    // Two periods have passed, 2000 ns at 1 MHz or 200 ns at 10 MHz, so two words join the
    // FifoDepth - 3 left. Conversions dropped while the FIFO was full are not made up.
    QCOMPARE(f.board.Read(CountOffset), FifoDepth - 1);
    QCOMPARE((f.board.Read(StatusOffset) & StatusOverflow) != 0, overflow);
    f.board.Reset();
    QCOMPARE(f.board.Read(StatusOffset), 0u);
    QCOMPARE(f.board.Read(CountOffset), CountNotStarted);
}

void SimBoardTest::stopFreezesAcquisition() {
    Fixture f;
    f.Start(1000);
    f.now += 5ms;
    // Nothing has read the board since the clock moved, so this write must itself account for the
    // 5 conversions already due before it stops the run.
    QCOMPARE(f.board.Write(StartOffset, DefaultStart & ~StartRun), Status::Ok);
    f.now += 1s;
    // Unlike a reset, a stop does not return the count to CountNotStarted.
    QCOMPARE(f.board.Read(CountOffset), 5u); // what was taken stays readable
    QCOMPARE(f.board.Read(StatusOffset), 0u);

    // Restarting counts periods from the new start; a rate change mid-run rebases too.
    QCOMPARE(f.board.Write(StartOffset, DefaultStart), Status::Ok);
    f.now += 2ms;
    // The 5 kept words plus 2 from the 2 ms since the restart; the stopped second adds none, and
    // restarting does not clear the FIFO.
    QCOMPARE(f.board.Read(CountOffset), 7u);
    QCOMPARE(f.board.SetRate(10'000), Status::Ok);
    f.now += 1ms;
    // 7 plus 10 periods of 0.1 ms since the rate change. Counted from the restart, 3 ms at the new
    // rate would have made 30.
    QCOMPARE(f.board.Read(CountOffset), 17u);
}

QTEST_APPLESS_MAIN(SimBoardTest)
#include "SimBoardTest.moc"
