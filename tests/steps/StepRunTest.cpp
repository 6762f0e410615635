// A run of reference steps against the recording fake: what reaches the board and when,
// and how a run ends when it is stopped or the board goes away mid-run.
#include "steps/StepRun.h"

#include "Quorlan.h"
#include "fake/FakeQuorlan.h"
#include "fake/LagBoard.h"
#include "stream/Poll.h"

#include <QtTest>

#include <bit>

using namespace tornavex;
using fake::Fn;

namespace {

constexpr double Rate = 1000;
constexpr int Row = 5;

uint32_t Word(float v) {
    return std::bit_cast<uint32_t>(v);
}

struct Bench {
    fake::LagBoard lag;
    SampleStream stream;
    BoardWords board;
    StepPlan plan;
    std::unique_ptr<StepRun> run;

    explicit Bench(double dwell = 0.3, int edges = 4) {
        fake::Reset();
        fake::Fake().boards = {{"Bench A", 0, {}, true, 0x12}};
        fake::Fake().logReads = false;
        lag.Install();
        RunInfo info;
        info.device = 0;
        info.rateHz = Rate;
        stream.Restart(info);
        board.Loaded(DefaultWords());
        plan.lowWord = Word(0);
        plan.highWord = Word(4096);
        plan.dwellSeconds = dwell;
        plan.edges = edges;
        run =
            std::make_unique<StepRun>(plan, Rate, 0, board, stream, quorlan_model::ModelSettings{});
    }
    // One poll tick as the window does it: the count, the samples, then the run's turn.
    void Tick() {
        const uint32_t count = PIO_In32(0, CountOffset);
        if (!NothingToRead(count)) {
            ReadSamples(0, count, stream, {});
            stream.EndTick(count);
        }
        run->Tick(count);
    }
    // The reference writes so far.
    static std::vector<uint32_t> Writes() {
        std::vector<uint32_t> words;
        for (const fake::Call &call : fake::Calls(Fn::Out32)) {
            if (call.offset != ParamOffset(Row))
                return {}; // a write to any other register fails the comparison
            words.push_back(call.value);
        }
        return words;
    }
};

} // namespace

class StepRunTest : public QObject {
    Q_OBJECT
private slots:
    void oneWritePerDwellAndNothingElse() {
        Bench bench(0.3, 4);
        fake::Fake().logReads = true;
        for (int tick = 0; tick < 40 && !bench.run->Done(); ++tick)
            bench.Tick();
        QVERIFY(bench.run->Done());
        bench.run->Finish(DefaultWord(Row));
        const uint32_t lo = Word(0), hi = Word(4096);
        QCOMPARE(Bench::Writes(), (std::vector<uint32_t>{lo, hi, lo, hi, lo, DefaultWord(Row)}));
        for (Fn fn : {Fn::Reset, Fn::SetRate})
            QVERIFY(fake::Calls(fn).empty());
        // The low level at the first tick's end, then each write at the tick end that completes
        // a dwell: 300 samples after where the one before took effect, behind the 100 the
        // board had converted by then.
        std::vector<uint64_t> readsBefore;
        uint64_t data = 0;
        for (const fake::Call &call : fake::Fake().log) {
            if (call.fn == Fn::In32 && call.offset == DataOffset)
                ++data;
            if (call.fn == Fn::Out32)
                readsBefore.push_back(data);
        }
        QCOMPARE(readsBefore, (std::vector<uint64_t>{100, 500, 900, 1300, 1700, 2100}));

        const auto &edges = bench.run->Edges();
        QCOMPARE(edges.size(), size_t(4));
        for (const EdgeResult &e : edges) {
            QCOMPARE(e.index, uint64_t(200 + 400 * e.edge));
            QCOMPARE(e.indexLast, e.index);
            QCOMPARE(e.samples, uint64_t(300));
            QCOMPARE(e.rising, e.edge % 2 == 1);
            QCOMPARE(e.toWord, e.rising ? hi : lo);
            QVERIFY(e.measured.step);
            QVERIFY(std::fabs(e.measured.to - (e.rising ? 4096 : 0)) < 1);
            QVERIFY(e.predictedKnown);
        }
        // A lag of 0.1 per sample: beyond 10 % at the first sample, 90 % 21 samples later.
        QCOMPARE(edges[0].measured.delaySamples, std::optional<uint64_t>(0));
        QCOMPARE(edges[0].measured.riseS, std::optional<double>(0.021));

        // Both directions scale to 0..1: 200 columns of 1.5 samples, the first holding the
        // first code (410 of 4096), the second the next two (778, 1106).
        const StepOverlay overlay = bench.run->Overlay();
        QCOMPARE(overlay.columnSeconds, 0.0015);
        QCOMPARE(overlay.curves.size(), size_t(4));
        QCOMPARE(overlay.curves[3].edge, 4);
        QCOMPARE(overlay.count[0], 4);
        QVERIFY(std::fabs(overlay.mean[0] - 410 / 4096.0) < 1e-3);
        QVERIFY(std::fabs(overlay.mean[1] - 942 / 4096.0) < 1e-3);
        QVERIFY(overlay.sd[1] < 1e-3);
        QVERIFY(std::fabs(overlay.mean.back() - 1) < 1e-3);
    }

    void identicalEdgesShareTheirPredictions() {
        Bench bench(0.7, 10); // a dwell no other test uses, so nothing is cached yet
        const uint64_t before = EdgePredictionsRun();
        for (int tick = 0; tick < 100 && !bench.run->Done(); ++tick) {
            bench.Tick();
            // Kp1 changed between edges 6 and 7: the words in force change, the level goes on.
            if (bench.run->Edges().size() == 6 && bench.board.Words()[29] != Word(0.005f))
                bench.board.Write(0, 29, Word(0.005f), bench.stream);
        }
        QVERIFY(bench.run->Done());
        bench.run->Finish(DefaultWord(Row));
        // Edge 1 comes after the Test's word, every later one after the other level: one
        // prediction for edge 1, one per direction up to edge 6, one per direction after.
        QCOMPARE(EdgePredictionsRun() - before, uint64_t(5));
        QVERIFY(!bench.run->Failure());
        for (const EdgeResult &e : bench.run->Edges())
            QCOMPARE(e.samples, uint64_t(700));
    }

    void endsCleanlyAfterAWrite_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<int>("after"); // samples measured after edge 2
        QTest::newRow("Stop") << "stop" << QString() << true << 0;
        QTest::newRow("count invalid") << "0xFFFFFFFF"
                                       << "count register reads 0xFFFFFFFF" << true << 0;
        QTest::newRow("acquisition stopped")
            << "0xAA55AA55"
            << "count register reads 0xAA55AA55 (acquisition not started)" << true << 0;
        QTest::newRow("no samples") << "0"
                                    << "no samples for 1 s" << true << 0;
        QTest::newRow("Test or other board") << "restart"
                                             << "ended after 2 of 4 edges" << false << 0;
        // Polling goes on until the run is finished: two dwells are kept, no more.
        QTest::newRow("words forgotten") << "forget"
                                         << "no longer known" << false << 600;
        QTest::newRow("row written by another")
            << "write"
            << "\"Reference Input 1\" was written by something other than the run" << true << 600;
    }
    void endsCleanlyAfterAWrite() {
        QFETCH(QString, how);
        QFETCH(QString, failure);
        QFETCH(bool, restored);
        QFETCH(int, after);
        Bench bench(0.3, 4);
        // Low, then edges 1 and 2: the tick that writes edge 2 is the last one with samples.
        for (int tick = 0; tick < 9; ++tick)
            bench.Tick();
        QCOMPARE(bench.run->Edges().size(), size_t(2));
        const uint32_t lo = Word(0), hi = Word(4096), other = Word(7);
        if (how == u"restart")
            bench.stream.Restart(bench.stream.Run());
        else if (how == u"forget")
            bench.board.Forget();
        else if (how == u"write")
            bench.board.Write(0, Row, other, bench.stream);
        else if (how != u"stop")
            bench.lag.count = how.toUInt(nullptr, 16);
        if (how != u"stop")
            for (int tick = 0; tick < 12; ++tick)
                bench.Tick();
        QCOMPARE(bench.run->Failure().value_or(QString()).contains(failure), true);
        QCOMPARE(bench.run->Failure().has_value(), !failure.isEmpty());
        bench.run->Finish(DefaultWord(Row));
        bench.run->Finish(DefaultWord(Row));
        bench.Tick();
        std::vector<uint32_t> writes{lo, hi, lo};
        if (how == u"write")
            writes.push_back(other);
        if (restored)
            writes.push_back(DefaultWord(Row));
        QCOMPARE(Bench::Writes(), writes);
        // Edge 1 whole; edge 2 with what was read after it.
        const auto &edges = bench.run->Edges();
        QCOMPARE(edges.size(), size_t(2));
        QCOMPARE(edges[0].samples, uint64_t(300));
        QVERIFY(edges[0].measured.step);
        QVERIFY(std::fabs(edges[0].measured.to - 4096) < 1);
        QCOMPARE(edges[1].samples, uint64_t(after));
        QCOMPARE(edges[1].measured.step, after > 0);
        QCOMPARE(edges[1].measured.from, edges[0].measured.to);
        QVERIFY(edges[0].predictedKnown && edges[1].predictedKnown);
        QVERIFY(!bench.run->Done());
    }

    void planProblems_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<float>("high");
        QTest::addColumn<double>("dwell");
        QTest::addColumn<int>("edges");
        QTest::addColumn<double>("rate"); // 0: not known
        QTest::addColumn<QString>("problem");
        QTest::newRow("fine") << 1 << 4096.0f << 0.2 << 10000 << 0.0 << QString();
        QTest::newRow("fine at 100 kHz") << 0 << 1.0f << 60.0 << 1 << 1e5 << QString();
        QTest::newRow("no channel 3") << 2 << 4096.0f << 1.0 << 10 << 0.0 << "Channel 3";
        QTest::newRow("low is high") << 0 << 0.0f << 1.0 << 10 << 0.0 << "same word (0x00000000)";
        QTest::newRow("one tick") << 0 << 4096.0f << 0.19 << 10 << 0.0 << "under two poll ticks";
        QTest::newRow("over an hour") << 0 << 4096.0f << 3600.5 << 10 << 0.0 << "over an hour";
        QTest::newRow("just over an hour")
            << 0 << 4096.0f << 3600.001 << 10 << 0.0 << "A dwell of 3600.001 s is over an hour";
        QTest::newRow("0 and -0") << 0 << -0.0f << 1.0 << 10 << 0.0 << "the same level";
        QTest::newRow("not a number")
            << 0 << 4096.0f << double(NAN) << 10 << 0.0 << "not a number of seconds";
        QTest::newRow("no edge") << 0 << 4096.0f << 1.0 << 0 << 0.0 << "0 edges is not from 1";
        QTest::newRow("too many") << 0 << 4096.0f << 1.0 << 10001 << 0.0 << "10001 edges";
        QTest::newRow("few samples") << 0 << 4096.0f << 0.5 << 10 << 10.0 << "is 5 samples";
        QTest::newRow("level too long")
            << 0 << 4096.0f << 100.0 << 10 << 1e5 << "at most 83.8861 s";
    }
    void planProblems() {
        QFETCH(int, channel);
        QFETCH(float, high);
        QFETCH(double, dwell);
        QFETCH(int, edges);
        QFETCH(double, rate);
        QFETCH(QString, problem);
        const StepPlan plan{channel, Word(0), Word(high), dwell, edges};
        const QString got =
            CheckStepPlan(plan, rate > 0 ? std::optional(rate) : std::nullopt).Why();
        QVERIFY2(problem.isEmpty() ? got.isEmpty() : got.contains(problem), qPrintable(got));
    }
};

QTEST_GUILESS_MAIN(StepRunTest)
#include "StepRunTest.moc"
