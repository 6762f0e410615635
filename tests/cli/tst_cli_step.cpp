// tornavex-cli step against the recording fake: the load, then one reference write per dwell
// and nothing else; the edge table as JSON; and the exit codes, with nothing sent when the
// line or an entry is wrong.
#include "RegTable.h"
#include "cli/CliRun.h"
#include "fake/FakeQuorlan.h"
#include "fake/LagBoard.h"

#include <QJsonArray>
#include <QtTest>

#include <bit>
#include <set>

using fake::Call;
using fake::Fn;
using namespace tornavex;

namespace {

// Gives the 32 bits of a float as the board takes them in a parameter row. 4096 is 2^12, so its
// word is 0x45800000; -0 gives 0x80000000, a different word from 0 although the two floats compare
// equal.
uint32_t Word(float v) {
    return std::bit_cast<uint32_t>(v);
}

// Each option is followed directly by its value, and the first five entries stop just before the
// levels. The bad-input rows rely on both: they replace the entry after an option, or cut the list
// after five.
const QStringList Plan{"step", "--board", "0",   "--channel", "1", "--low",  "0",   "--high",
                       "4096", "--dwell", "0.3", "--edges",   "4", "--rate", "1000"};

// The writes after the load's 56 rows and start command: the run's own.
std::vector<Call> RunWrites() {
    const std::vector<Call> out = fake::Calls(Fn::Out32);
    // RegCount rows plus the start command, 57 writes. The reference writes go through Out32 too,
    // so only their position in the log tells them from the load.
    const size_t load = RegCount + 1;
    // A log no longer than the load gives an empty list, which also keeps begin() + load from
    // passing the end when the load broke off early.
    return out.size() > load ? std::vector<Call>(out.begin() + load, out.end())
                             : std::vector<Call>{};
}

// A set makes the comparison exact whatever the order: a key too many fails the test just as a
// missing one does.
std::set<QString> Keys(const QJsonObject &o) {
    const QStringList keys = o.keys();
    return {keys.begin(), keys.end()};
}

} // namespace

class CliStepTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so no row sees the calls or
    // the scripted faults of the one before.
    void init() {
        fake::Reset();
        fake::Fake().boards = {{"Bench A", 0, {}, true, 0x12}};
        fake::Fake().logReads = false;
    }

    void stepsAfterTheLoadAndReportsEachEdge() {
        fake::LagBoard lag;
        lag.Install();
        const Result r = Cli(Plan + QStringList{"--json"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        // Exactly the console's load first, then only the reference row: low, the four edges,
        // and the set's own word back.
        QCOMPARE(fake::Calls(Fn::Reset).size(), size_t(2));
        // The rate belongs to the load; stepping must not set it again.
        QCOMPARE(fake::Calls(Fn::SetRate).size(), size_t(1));
        std::vector<uint32_t> words;
        for (const Call &call : RunWrites()) {
            QCOMPARE(int(call.fn), int(Fn::Out32));
            QCOMPARE(call.offset, ParamOffset(5));
            words.push_back(call.value);
        }
        // With four edges the run ends low again, so six writes are expected: the starting low,
        // four edges, and the restored word. That last one is the default because Plan names no
        // other set.
        const uint32_t lo = Word(0), hi = Word(4096);
        QCOMPARE(words, (std::vector<uint32_t>{lo, hi, lo, hi, lo, DefaultWord(5)}));

        const QJsonObject root = Json(r.out);
        QVERIFY(root[QStringLiteral("ok")].toBool());
        const QJsonArray edges = root[QStringLiteral("edges")].toArray();
        QCOMPARE(edges.size(), 4);
        const std::set<QString> edgeKeys{"edge",         "direction", "index", "indexLast", "step",
                                         "from",         "to",        "delaySamples", "riseS",
                                         "overshootPct", "settlingS", "final",        "predicted"};
        for (int k = 0; k < 4; ++k) {
            const QJsonObject e = edges[k].toObject();
            QCOMPARE(Keys(e), edgeKeys);
            QCOMPARE(Keys(e[QStringLiteral("predicted")].toObject()),
                     (std::set<QString>{"riseS", "overshootPct", "settlingS"}));
            // The run starts low, so edges 1 and 3 rise and edges 2 and 4 fall.
            const bool rising = k % 2 == 0;
            QCOMPARE(e[QStringLiteral("edge")].toInt(), k + 1);
            QCOMPARE(e[QStringLiteral("direction")].toString(),
                     rising ? QStringLiteral("rising") : QStringLiteral("falling"));
            // Each write reaches the board behind the 100 samples converted by then.
            QCOMPARE(e[QStringLiteral("index")].toInteger(), 200 + 400 * (k + 1));
            // A level taken from samples need not equal the commanded one, hence the tolerance of
            // 1.
            QVERIFY(std::fabs(e[QStringLiteral("to")].toDouble() - (rising ? 4096 : 0)) < 1);
            QCOMPARE(e[QStringLiteral("delaySamples")].toInt(), 0);
            QCOMPARE(e[QStringLiteral("riseS")].toDouble(), 0.021);
            QVERIFY(e[QStringLiteral("settlingS")].isDouble());
        }
        const QJsonObject summary = root[QStringLiteral("summary")].toObject();
        QCOMPARE(Keys(summary),
                 (std::set<QString>{"from", "to", "delaySamples", "riseS", "overshootPct",
                                    "settlingS", "final", "predicted"}));
        const QJsonObject rise = summary[QStringLiteral("riseS")].toObject();
        QCOMPARE(rise[QStringLiteral("mean")].toDouble(), 0.021);
        // All four edges rise in 0.021 s, so there is no spread.
        QCOMPARE(rise[QStringLiteral("sd")].toDouble(), 0.0);
        QCOMPARE(rise[QStringLiteral("edges")].toInt(), 4);

        // The same run as a table: a header, four edges and the mean row.
        fake::Reset();
        // init() does not run again within a test function, so the second run lists its board
        // here.
        fake::Fake().boards = {{"Bench A", 0, {}, true, 0x12}};
        fake::LagBoard again;
        again.Install();
        const Result text = Cli(Plan);
        QCOMPARE(text.code, 0);
        const QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
        // One line comes before the header, so the header is lines[1], the edges are lines[2] to
        // lines[5] and the mean row is lines[6].
        QCOMPARE(lines.size(), 7);
        QVERIFY(lines[1].startsWith(QStringLiteral("Edge ")));
        QVERIFY(lines[1].endsWith(QStringLiteral("Pred. settling (s)")));
        QVERIFY2(lines[6].startsWith(QStringLiteral("mean \u00B1 sd")), qPrintable(lines[6]));
        QVERIFY(lines[6].contains(QStringLiteral("0.021 \u00B1 0")));
    }

    void failingRunsExitOne_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("writes"); // of the reference row, after the load
        // An edge that never settles does not cut the run short: all six writes are made, the
        // restoring one included. The other two rows fail before the first reference write.
        QTest::newRow("never settles") << "swing"
                                       << "edge 1 (rising) does not settle" << 6;
        QTest::newRow("board stops answering") << "dead"
                                               << "count register reads 0xFFFFFFFF" << 0;
        QTest::newRow("rate refused") << "refuse"
                                      << "the board refused 1000 Hz" << 0;
    }
    void failingRunsExitOne() {
        QFETCH(QString, how);
        QFETCH(QString, message);
        QFETCH(int, writes);
        fake::LagBoard lag;
        lag.Install();
        // Each fault is set before Cli runs, so it is in place from the run's first call.
        if (how == u"swing")
            lag.swing = 300;
        else if (how == u"dead")
            lag.count = 0xFFFFFFFF;
        else
            fake::Fake().rateStatus = 1;
        const Result r = Cli(Plan + QStringList{"--json"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QCOMPARE(RunWrites().size(), size_t(writes));
        // "ok" and the exit code differ on purpose here: a run carried through to its end reports
        // true even though an unsettled edge makes it exit 1.
        QCOMPARE(Json(r.out)[QStringLiteral("ok")].toBool(), how == u"swing");
    }

    // Code 64 is for a line that cannot be taken as a command, such as a dwell of "long"; code 2
    // is for one that can, but whose values are refused. A level of "zero" gives 2, since levels
    // are judged as entries of row 5.
    void badInputSendsNothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The option must be in Plan: for an unknown one indexOf gives -1 and the value would
        // overwrite "step".
        auto with = [](const QString &option, const QString &value) {
            QStringList args = Plan;
            args[args.indexOf(option) + 1] = value;
            return args;
        };
        QTest::newRow("low is high") << with("--high", "0.0") << 2 << "there is no step";
        // The words differ here, so comparing words alone would let this through as a step.
        QTest::newRow("low is high, as numbers")
            << with("--high", "-0") << 2 << "the same level (0x00000000 and 0x80000000)";
        QTest::newRow("record folder missing")
            << Plan + QStringList{"--record", "/nonexistent-tornavex/folder/x.csv"} << 2
            << "--record: the folder \"/nonexistent-tornavex/folder\" of "
               "\"/nonexistent-tornavex/folder/x.csv\" does not exist";
        QTest::newRow("dwell one tick") << with("--dwell", "0.1") << 2 << "under two poll ticks";
        QTest::newRow("dwell over an hour") << with("--dwell", "3601") << 2 << "over an hour";
        QTest::newRow("level not a number")
            << with("--low", "zero") << 2 << "--low \"zero\" as row 5 \"Reference Input 1\"";
        QTest::newRow("level with a comma")
            << with("--high", "4,5") << 2 << "--high \"4,5\" as row 5";
        // The largest float is about 3.4e38, so 1e39 is a valid number that still has no finite
        // word.
        QTest::newRow("level beyond a float")
            << with("--high", "1e39") << 2 << "--high \"1e39\" as row 5";
        QTest::newRow("no edge") << with("--edges", "0") << 2 << "0 edges is not from 1 to 10000";
        QTest::newRow("too many edges") << with("--edges", "10001") << 2 << "10001 edges";
        QTest::newRow("a row that does not read")
            << Plan + QStringList{"--set", "29=x"} << 2 << "row 29";
        // init() lists board 0 alone. This is the one refusal that needs the board list, so it is
        // exempt from the empty-log check below.
        QTest::newRow("board not listed") << with("--board", "1") << 2 << "lists boards 0 to 0";
        QTest::newRow("channel 3") << with("--channel", "3") << 64 << "neither 1 nor 2";
        QTest::newRow("all boards") << with("--board", "all") << 64 << "one board, not all";
        QTest::newRow("dwell not a number") << with("--dwell", "long") << 64 << "--dwell";
        QTest::newRow("edges not whole") << with("--edges", "2.5") << 64 << "--edges";
        QTest::newRow("no levels") << Plan.mid(0, 5) << 64 << "step needs --low";
    }
    void badInputSendsNothing() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        const Result r = Cli(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        for (Fn fn : {Fn::Reset, Fn::Out32, Fn::SetRate, Fn::In32})
            QVERIFY(fake::Calls(fn).empty());
        // Refused on the line alone: not even the boards were listed.
        if (code == 64 || !message.contains(QStringLiteral("lists boards")))
            QVERIFY(fake::Fake().log.empty());
        // init() turns the logging of reads off, so the counter is checked as well as the log.
        QCOMPARE(fake::Fake().reads, uint64_t(0));
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(CliStepTest)
#include "tst_cli_step.moc"
