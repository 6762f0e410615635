// A board's session against the recording fake: the Test sequence exactly, one poll tick's
// reads and the step run's turn after them, Apply leaving the stepped row to the run, and a
// run ended by another board or the session's end writing its row back to the board it
// stepped.
#include "session/BoardSession.h"

#include "fake/FakeQuorlan.h"
#include "fake/LagBoard.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <bit>

using namespace tornavex;
using fake::Fn;

namespace {

constexpr int Kp1 = 29, Reference1 = 5;

uint32_t Word(float v) {
    return std::bit_cast<uint32_t>(v);
}

std::vector<std::pair<Fn, uint32_t>> Log() {
    std::vector<std::pair<Fn, uint32_t>> calls;
    for (const fake::Call &c : fake::Fake().log)
        calls.emplace_back(c.fn, c.offset);
    return calls;
}

void NoPause() {}

StepPlan Plan() {
    StepPlan plan;
    plan.lowWord = Word(0);
    plan.highWord = Word(4096);
    plan.dwellSeconds = 0.3;
    plan.edges = 4;
    return plan;
}

} // namespace

class BoardSessionTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        fake::Reset();
        fake::Fake().boards = {{"Bench A", 0, {}, true, 0xA}, {"Bench B", 0, {}, true, 0xB}};
    }

    void testIsTheSequenceExactly_data() {
        QTest::addColumn<uint32_t>("rateStatus");
        QTest::newRow("rate taken") << 0u;
        QTest::newRow("rate refused") << 7u;
    }
    void testIsTheSequenceExactly() {
        QFETCH(uint32_t, rateStatus);
        fake::Fake().rateStatus = rateStatus;
        BoardSession session(1);
        QSignalSpy tested(&session, &BoardSession::Tested);
        ParamWords words = DefaultWords();
        words[Kp1] = Word(0.006f);
        const uint32_t status = session.Test(words, 1000, 0x3E0FF, {}, &NoPause);
        QCOMPARE(status, rateStatus);
        std::vector<std::pair<Fn, uint32_t>> expected{{Fn::Reset, 0}, {Fn::Reset, 0}};
        for (int row = 0; row < RegCount; ++row)
            expected.emplace_back(Fn::Out32, ParamOffset(row));
        expected.emplace_back(Fn::SetRate, 0);
        expected.emplace_back(Fn::Out32, StartOffset);
        QVERIFY(Log() == expected);
        for (const fake::Call &c : fake::Fake().log)
            QCOMPARE(c.device, int64_t(1));
        QCOMPARE(fake::Fake().log[2 + Kp1].value, Word(0.006f));
        const RunInfo &run = session.Stream().Run();
        QCOMPARE(run.rateHz.has_value(), rateStatus == 0);
        QCOMPARE(run.refusedRateHz.has_value(), rateStatus != 0);
        QCOMPARE(*run.startCommand, 0x3E0FFu);
        QVERIFY(run.words == words && session.Board().Known() && session.Board().Words() == words);
        QCOMPARE(tested.count(), 1);
    }

    // The count, then that many samples (no more than asked), then the step run's turn.
    void tickReadsThenSteps() {
        fake::LagBoard lag;
        lag.Install();
        BoardSession session(0);
        session.Test(DefaultWords(), 1000, 0x3E0FF, {}, &NoPause);
        QVERIFY(session.StartStep(Plan(), {}, DefaultWords()[Reference1]).Ok());
        fake::Fake().log.clear();
        const TickReport report = session.Tick({}, 60);
        QCOMPARE(report.count, 100u);
        QCOMPARE(report.read, uint64_t(60));
        QCOMPARE(session.Stream().Next(), uint64_t(60));
        const auto log = Log();
        QCOMPARE(log.front(), std::make_pair(Fn::In32, uint32_t(CountOffset)));
        QCOMPARE(std::count(log.begin(), log.end(), std::make_pair(Fn::In32, uint32_t(DataOffset))), 60);
        // The low level, written once the reads are done, bracketed by the count.
        const std::vector<std::pair<Fn, uint32_t>> tail(log.end() - 3, log.end());
        QVERIFY(tail == (std::vector<std::pair<Fn, uint32_t>>{{Fn::In32, CountOffset},
                                                              {Fn::Out32, ParamOffset(Reference1)},
                                                              {Fn::In32, CountOffset}}));
    }

    // Apply sends the rows that differ, but not the row a step run owns.
    void applyLeavesTheSteppedRow() {
        fake::LagBoard lag;
        lag.Install();
        BoardSession session(0);
        QVERIFY(session.Apply(DefaultWords()).empty()); // nothing known: nothing sent
        session.Test(DefaultWords(), 1000, 0x3E0FF, {}, &NoPause);
        QVERIFY(session.StartStep(Plan(), {}, DefaultWords()[Reference1]).Ok());
        session.Tick();
        ParamWords fields = DefaultWords();
        fields[Kp1] = Word(0.006f);
        fields[Reference1] = Word(99);
        fake::Fake().log.clear();
        QSignalSpy changed(&session, &BoardSession::BoardChanged);
        QCOMPARE(session.Apply(fields), std::vector<int>{Kp1});
        QCOMPARE(fake::Calls(Fn::Out32).size(), size_t(1));
        QCOMPARE(changed.count(), 1);
    }

    // Another board, or the session's end, mid-run: the row goes back to the board stepped.
    void stepEndsOnItsBoard_data() {
        QTest::addColumn<bool>("otherBoard");
        QTest::newRow("another board") << true;
        QTest::newRow("session ends") << false;
    }
    void stepEndsOnItsBoard() {
        QFETCH(bool, otherBoard);
        fake::LagBoard lag;
        lag.Install();
        const uint32_t restore = Word(12);
        {
            BoardSession session(0);
            session.Test(DefaultWords(), 1000, 0x3E0FF, {}, &NoPause);
            QVERIFY(session.StartStep(Plan(), {}, restore).Ok());
            QVERIFY(!session.StartStep(Plan(), {}, restore).Ok());
            for (int tick = 0; tick < 6; ++tick)
                session.Tick();
            QVERIFY(session.Stepping());
            fake::Fake().log.clear();
            if (otherBoard) {
                session.SelectDevice(1, {});
                QVERIFY(!session.Stepping() && !session.Board().Known());
                QCOMPARE(session.Device(), int64_t(1));
            }
        }
        const std::vector<fake::Call> writes = fake::Calls(Fn::Out32);
        QCOMPARE(writes.size(), size_t(1));
        QCOMPARE(writes[0].device, int64_t(0));
        QCOMPARE(writes[0].offset, ParamOffset(Reference1));
        QCOMPARE(writes[0].value, restore);
    }

    // Who ends the run decides what goes back: EndStep with the row's word as it is now, a
    // Test nothing at all (it loads every row); either way the end is announced.
    void stepEndWritesWhatItIsGiven_data() {
        QTest::addColumn<bool>("byTest");
        QTest::newRow("ended with the word now") << false;
        QTest::newRow("ended by a Test") << true;
    }
    void stepEndWritesWhatItIsGiven() {
        QFETCH(bool, byTest);
        fake::LagBoard lag;
        lag.Install();
        BoardSession session(0);
        session.Test(DefaultWords(), 1000, 0x3E0FF, {}, &NoPause);
        QVERIFY(session.StartStep(Plan(), {}, Word(12)).Ok());
        for (int tick = 0; tick < 6; ++tick)
            session.Tick();
        QSignalSpy ended(&session, &BoardSession::StepEnded);
        fake::Fake().log.clear();
        if (byTest)
            session.Test(DefaultWords(), 1000, 0x3E0FF, {}, &NoPause);
        else
            QVERIFY(session.EndStep(Word(7)));
        QVERIFY(!session.Stepping());
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.front().front().toBool(), !byTest);
        const std::vector<fake::Call> writes = fake::Calls(Fn::Out32);
        if (byTest) {
            QCOMPARE(fake::Calls(Fn::Reset).size(), size_t(2)); // the Test's own, nothing before
            QCOMPARE(int(fake::Fake().log.front().fn), int(Fn::Reset));
        } else {
            QCOMPARE(writes.size(), size_t(1));
            QCOMPARE(writes[0].offset, ParamOffset(Reference1));
            QCOMPARE(writes[0].value, Word(7));
        }
    }

    // A released recording takes no sample read after it, while its writer may still run.
    void releasedRecordingTakesNothingMore() {
        QTemporaryDir dir;
        fake::Fake().count = 10;
        BoardSession session(0);
        session.Test(DefaultWords(), 1000, 0x3E0FF, {}, &NoPause);
        QSignalSpy changed(&session, &BoardSession::RecordingChanged);
        QVERIFY(session.StartRecording(dir.filePath("run.csv"), DefaultParamSet(u".")).Ok());
        session.Tick();
        std::unique_ptr<Recorder> released = session.ReleaseRecording();
        QVERIFY(released && !session.Recording());
        QCOMPARE(changed.count(), 2);
        session.Tick();
        QCOMPARE(session.Stream().Next(), uint64_t(20));
        released->Stop();
        QCOMPARE(released->Stats().samplesWritten, uint64_t(10));
        QVERIFY(!session.ReleaseRecording());
    }

    void stepRefusedBeforeATest() {
        BoardSession session(0);
        const Outcome started = session.StartStep(Plan(), {}, 0);
        QVERIFY(!started.Ok());
        QVERIFY(started.Why().contains(QStringLiteral("not been tested")));
        QVERIFY(fake::Fake().log.empty());
    }
};

QTEST_GUILESS_MAIN(BoardSessionTest)
#include "BoardSessionTest.moc"
