// Reference steps on the simulated board, polled every 100 ms on a simulated clock: the
// edges go where the loop takes them, and the twin (the same model, without noise) predicts
// each one's settling to within a few samples.
//
// The default loop rings at 12 samples a period and its troughs graze the settling band's
// edge around 0.34 s, so a code either way moves the settling by a whole period: without
// sensor noise the twin must hit it, with noise it may miss by that one period. The run
// begins right after the Test, as tornavex-cli's does, so the board's first edge comes before
// its power-on transient is quite over; the twin follows that too.
#include "steps/StepRun.h"

#include "Quorlan.h"
#include "access/TestSequence.h"
#include "sim/SimControl.h"
#include "stream/Poll.h"

#include <QtTest>

#include <bit>

using namespace tornavex;
using namespace std::chrono_literals;

class StepRunSimTest : public QObject {
    Q_OBJECT
private slots:
    void edgesMatchTheTwin_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("noise");
        QTest::addColumn<int>("samples"); // settling tolerance
        QTest::newRow("channel 1") << 0 << false << 5;
        QTest::newRow("channel 2") << 1 << false << 5;
        QTest::newRow("channel 1, sensor noise") << 0 << true << 12;
    }
    void edgesMatchTheTwin() {
        QFETCH(int, channel);
        QFETCH(bool, noise);
        QFETCH(int, samples);
        constexpr double Rate = 1000;
        quorlan_sim::Settings settings = quorlan_sim::DefaultSettings();
        if (!noise)
            settings.noiseVolts = 0;
        quorlan_sim::Configure(settings);
        std::chrono::nanoseconds now{0};
        quorlan_sim::SetClock([&now] { return now; });
        LoadAndStart(0, Rate, 0x3E0FF, RegTable, [] {});
        SampleStream stream;
        RunInfo info;
        info.rateHz = Rate;
        stream.Restart(info);
        BoardWords board;
        board.Loaded(DefaultWords());

        StepPlan plan;
        plan.channel = channel;
        plan.lowWord = std::bit_cast<uint32_t>(0.0f);
        plan.highWord = std::bit_cast<uint32_t>(4096.0f);
        plan.dwellSeconds = 1;
        plan.edges = 6;
        StepRun run(plan, Rate, 0, board, stream, settings);
        run.SetLoadedAtStreamStart(true);
        for (int tick = 0; tick < 100 && !run.Done() && !run.Failure(); ++tick) {
            now += 100ms;
            const uint32_t count = PIO_In32(0, CountOffset);
            ReadSamples(0, count, stream, {});
            stream.EndTick(count);
            run.Tick(count);
        }
        run.Finish(DefaultWord(ReferenceRow(channel)));
        quorlan_sim::ResetClock();
        QVERIFY(run.Done());
        QVERIFY(!run.Failure());

        QCOMPARE(run.Edges().size(), size_t(6));
        for (const EdgeResult &e : run.Edges()) {
            const EdgeMeasures &m = e.measured, &p = e.predicted;
            const QByteArray where = QByteArray::number(e.edge);
            QVERIFY2(m.step && p.step && e.predictedKnown, where);
            // Reference 4096 is 1.25 V at the sensor, 4000 codes.
            QVERIFY2(std::fabs(m.to - (e.rising ? 4000 : 0)) < 5, where);
            QVERIFY2(m.settlingS && p.settlingS, where);
            QVERIFY2(std::fabs(*m.settlingS - *p.settlingS) * Rate < samples + 0.5,
                     where + ": measured " + QByteArray::number(*m.settlingS) + " s, predicted " +
                         QByteArray::number(*p.settlingS) + " s");
            QCOMPARE(m.delaySamples, p.delaySamples);
            QCOMPARE(m.riseS, p.riseS);
            if (!noise)
                QVERIFY2(std::fabs(m.overshootPct - p.overshootPct) < 0.01, where);
        }
        // Every edge in the overlay, which ends at 1.
        const StepOverlay overlay = run.Overlay();
        QCOMPARE(overlay.count.front(), 6);
        QVERIFY(std::fabs(overlay.mean.back() - 1) < 0.01);
        QVERIFY(overlay.sd.back() < 0.01);
    }

    // The newest ten edges' codes are kept for the measured response, one dwell each at
    // most from the edge on, with the levels their measures found.
    void keepsTheNewestEdgesCodes() {
        constexpr double Rate = 1000;
        quorlan_sim::Configure(quorlan_sim::DefaultSettings());
        std::chrono::nanoseconds now{0};
        quorlan_sim::SetClock([&now] { return now; });
        LoadAndStart(0, Rate, 0x3E0FF, RegTable, [] {});
        SampleStream stream;
        RunInfo info;
        info.rateHz = Rate;
        stream.Restart(info);
        BoardWords board;
        board.Loaded(DefaultWords());
        StepPlan plan;
        plan.lowWord = std::bit_cast<uint32_t>(0.0f);
        plan.highWord = std::bit_cast<uint32_t>(4096.0f);
        plan.dwellSeconds = 0.25;
        plan.edges = 13;
        StepRun run(plan, Rate, 0, board, stream, quorlan_sim::DefaultSettings());
        for (int tick = 0; tick < 200 && !run.Done() && !run.Failure(); ++tick) {
            now += 100ms;
            const uint32_t count = PIO_In32(0, CountOffset);
            ReadSamples(0, count, stream, {});
            stream.EndTick(count);
            run.Tick(count);
        }
        run.Finish(DefaultWord(ReferenceRow(0)));
        quorlan_sim::ResetClock();
        QVERIFY(run.Done());
        QCOMPARE(run.Edges().size(), size_t(13));
        const std::vector<EdgeCodes> keptEdges = run.KeptEdgeCodes();
        QCOMPARE(keptEdges.size(), MaxKeptEdgeCodes);
        for (size_t i = 0; i < MaxKeptEdgeCodes; ++i) {
            const EdgeCodes &kept = keptEdges[i];
            const EdgeMeasures &m = run.Edges()[3 + i].measured;
            QCOMPARE(kept.before, m.from);
            QCOMPARE(kept.after, m.to);
            QVERIFY(kept.codes.size() <= run.DwellSampleCount());
            QVERIFY(kept.codes.size() >= run.DwellSampleCount() - 1);
            // From the edge's event on: the first code still lies at the level before.
            QVERIFY(std::fabs(kept.codes.front() - m.from) < 0.1 * std::fabs(m.to - m.from));
        }
        QVERIFY(MeasureResponse(keptEdges, Rate));
    }
};

QTEST_GUILESS_MAIN(StepRunSimTest)
#include "StepRunSimTest.moc"
