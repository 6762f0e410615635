// The C side: the default board set, argument checks, device indices that name no
// board, and the settings read from the environment.
#include "Quorlan.h"
#include "RegTable.h"
#include "sim/SimControl.h"

#include <QtTest>

#include <cstring>
#include <map>

using namespace quorlan_sim;
using namespace std::chrono_literals;

namespace {

// The tests use this register as plain storage: it reads 0 after Configure or a reset, gives back
// what was written, and a write to it starts nothing.
constexpr uint32_t PlainOffset = 0x400;

// The C calls' statuses are compared as uint32_t, so the enumerator is converted here once.
uint32_t Code(Status s) {
    return static_cast<uint32_t>(s);
}

// A failed lookup comes back as text such as "status 3", so a test can compare one QString whether
// the call succeeded or not. The text is cut by the reported length, which doesn't count the
// terminator.
QString Name(int64_t device) {
    char buf[260];
    uint32_t length = 260;
    const uint32_t status = BRD_GetNameA(device, sizeof buf, buf, &length);
    return status == 0 ? QString::fromLatin1(buf, length) : QString("status %1").arg(status);
}

using Env = std::map<std::string, std::string>;

// Feeds the settings parser from a map, so no test touches the process's real environment. The
// pointers handed out lead into the map's own strings, which outlive the call.
Settings FromEnv(const Env &env) {
    return SettingsFromEnvironment([&env](const char *name) -> const char * {
        const auto it = env.find(name);
        // Null stands for a variable that isn't set, as with getenv.
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

} // namespace

class SimApiTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each data row, so names, registers and started boards
    // left by one don't reach the next.
    void init() { Configure(DefaultSettings()); }
    // A failed QCOMPARE leaves its test at once and skips that test's own ResetClock; this
    // restores the clock after the last test all the same.
    void cleanupTestCase() { ResetClock(); }

    void defaultBoardsAreDistinct();
    void deviceWithoutBoard_data();
    void deviceWithoutBoard();
    void nameArgumentChecks();
    void otherArgumentChecks();
    void boardsKeepTheirOwnRegisters();
    void configureRebuildsTheSet();
    void environmentSettings_data();
    void environmentSettings();
};

void SimApiTest::defaultBoardsAreDistinct() {
    // The highest index, not the count: two boards give 1.
    QCOMPARE(BRD_GetHighestBoardIndex(), 1);
    QVERIFY(Name(0) != Name(1));
    // Two lookups failing with different statuses would also give unequal names, so failure is
    // ruled out separately.
    QVERIFY(!Name(0).startsWith("status") && !Name(1).startsWith("status"));
    uint32_t id[2] = {0, 0};
    QCOMPARE(BRD_GetDeviceID(0, &id[0]), 0u);
    QCOMPARE(BRD_GetDeviceID(1, &id[1]), 0u);
    QVERIFY(id[0] != id[1]);
    // At least one identifier needs more than 16 bits, so code that cuts it to 16 would show up.
    QVERIFY(std::max(id[0], id[1]) > 0xFFFF);
    QCOMPARE(PIO_In32(1, IdOffset), id[1]); // the identifier is also a register
}

void SimApiTest::deviceWithoutBoard_data() {
    QTest::addColumn<int64_t>("device");
    QTest::newRow("no selection") << int64_t{-1};
    QTest::newRow("one past the last") << int64_t{2};
    // 1 << 32 has a low half of zero: an index narrowed to 32 bits would reach board 0 instead of
    // being refused.
    QTest::newRow("low word names board 0") << (int64_t{1} << 32);
    QTest::newRow("most negative") << std::numeric_limits<int64_t>::min();
    QTest::newRow("largest") << std::numeric_limits<int64_t>::max();
}

// Each call reports the missing board in its own way: the name call zeroes the length, the
// identifier call leaves its output alone, and a register read, which has no status to return,
// gives all ones.
void SimApiTest::deviceWithoutBoard() {
    QFETCH(int64_t, device);
    char buf[8] = "x";
    uint32_t length = 8;
    QCOMPARE(BRD_GetNameA(device, sizeof buf, buf, &length), Code(Status::NoSuchBoard));
    QCOMPARE(length, 0u);
    uint32_t id = 77;
    QVERIFY(BRD_GetDeviceID(device, &id) != 0);
    QCOMPARE(id, 77u);
    QVERIFY(BRD_Reset(device) != 0);
    QVERIFY(ADC_SetRate(device, 0, 100.0) != 0);
    // A braced list in a range-for needs one element type, hence the explicit conversion of
    // DataOffset.
    for (uint32_t offset : {tornavex::CountOffset, uint32_t{tornavex::DataOffset},
                            tornavex::ParamBase, IdOffset, StatusOffset, PlainOffset}) {
        QCOMPARE(PIO_In32(device, offset), 0xFFFFFFFFu);
    }
    // Writes go nowhere: board 0 neither stores nor starts anything.
    QVERIFY(PIO_Out32(device, PlainOffset, 5) != 0);
    QVERIFY(PIO_Out32(device, tornavex::StartOffset, 0x3E0FF) != 0);
    QCOMPARE(PIO_In32(0, PlainOffset), 0u);
    QCOMPARE(PIO_In32(0, tornavex::CountOffset), tornavex::CountNotStarted);
}

void SimApiTest::nameArgumentChecks() {
    Settings s = DefaultSettings();
    // Eight letters, so that a capacity of 5 is too small below and 9 is an exact fit.
    s.boards[0].name = "ABCDEFGH";
    Configure(s);

    char buf[16];
    // Starts at a nonzero value so that the zeroing on failure can be seen.
    uint32_t length = 99;
    QCOMPARE(BRD_GetNameA(0, 16, nullptr, &length), Code(Status::InvalidArgument));
    QCOMPARE(length, 0u);
    QCOMPARE(BRD_GetNameA(0, 16, buf, nullptr), Code(Status::InvalidArgument));
    std::memset(buf, '#', sizeof buf);
    QCOMPARE(BRD_GetNameA(0, 0, buf, &length), Code(Status::InvalidArgument));
    QCOMPARE(buf[0], '#'); // capacity 0: not a byte written

    // Too small: a terminated prefix, its length without the terminator, nothing beyond.
    std::memset(buf, '#', sizeof buf);
    QCOMPARE(BRD_GetNameA(0, 5, buf, &length), Code(Status::Truncated));
    // QByteArray reads up to the terminator, so this also proves that one was written: capacity 5
    // holds four letters and the zero at buf[4].
    QCOMPARE(QByteArray(buf), QByteArray("ABCD"));
    QCOMPARE(length, 4u);
    // The first byte past the stated capacity still has its fill.
    QCOMPARE(buf[5], '#');

    // Exactly fits with its terminator.
    QCOMPARE(BRD_GetNameA(0, 9, buf, &length), 0u);
    QCOMPARE(QByteArray(buf), QByteArray("ABCDEFGH"));
    QCOMPARE(length, 8u);
}

void SimApiTest::otherArgumentChecks() {
    QCOMPARE(BRD_GetDeviceID(0, nullptr), Code(Status::InvalidArgument));
    QCOMPARE(ADC_SetRate(0, 1, 100.0), Code(Status::InvalidArgument)); // reserved must be 0
    QCOMPARE(ADC_SetRate(0, 0, 0.0), Code(Status::InvalidArgument));
    QCOMPARE(ADC_SetRate(0, 0, 100.0), 0u);
    QCOMPARE(PIO_Out32(0, tornavex::CountOffset, 1), Code(Status::BadOffset));
    // 0x401 is not a multiple of four: the write is refused, and the read below gives the same all
    // ones as a missing board.
    QCOMPARE(PIO_Out32(0, PlainOffset + 1, 1), Code(Status::BadOffset));
    QCOMPARE(PIO_In32(0, PlainOffset + 1), 0xFFFFFFFFu);
}

void SimApiTest::boardsKeepTheirOwnRegisters() {
    std::chrono::nanoseconds now{0};
    // The boards' time is the local variable, so adding to it passes a second without waiting.
    SetClock([&now] { return now; });
    QCOMPARE(PIO_Out32(0, PlainOffset, 0xA), 0u);
    QCOMPARE(PIO_Out32(1, PlainOffset, 0xB), 0u);
    QCOMPARE(ADC_SetRate(1, 0, 100.0), 0u);
    QCOMPARE(PIO_Out32(1, tornavex::StartOffset, 0x3E0FF), 0u);
    now += 1s;
    QCOMPARE(PIO_In32(0, PlainOffset), 0xAu);
    QCOMPARE(PIO_In32(1, PlainOffset), 0xBu);
    QCOMPARE(PIO_In32(0, tornavex::CountOffset), tornavex::CountNotStarted);
    // One second at 100 samples a second since the start command; board 0, never started, still
    // says so.
    QCOMPARE(PIO_In32(1, tornavex::CountOffset), 100u);
    QCOMPARE(BRD_Reset(1), 0u);
    QCOMPARE(PIO_In32(1, PlainOffset), 0u);
    QCOMPARE(PIO_In32(0, PlainOffset), 0xAu);
    // The clock function holds a reference to the local time, so it has to go before this function
    // returns.
    ResetClock();
}

void SimApiTest::configureRebuildsTheSet() {
    // Settings built without the defaults hold no boards, which makes the highest index -1.
    Settings s;
    Configure(s);
    QCOMPARE(BRD_GetHighestBoardIndex(), -1);
    QCOMPARE(Name(0), QString("status %1").arg(Code(Status::NoSuchBoard)));

    // The identifier 0xFFFFFFFF equals what a failed register read returns, yet it is valid here
    // because BRD_GetDeviceID reports failure through its status.
    s.boards = {{"one", 1}, {"two", 2}, {"three", 0xFFFFFFFF}};
    Configure(s);
    QCOMPARE(BRD_GetHighestBoardIndex(), 2);
    QCOMPARE(Name(2), QString("three"));
    uint32_t id = 0;
    QCOMPARE(BRD_GetDeviceID(2, &id), 0u);
    QCOMPARE(id, 0xFFFFFFFFu);
}

void SimApiTest::environmentSettings_data() {
    QTest::addColumn<Env>("env");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<uint32_t>>("ids");
    // gain, resonance, damping, noise, seed, delay, hum Hz, hum V
    QTest::addColumn<QList<double>>("model");

    // Expected values come from DefaultSettings itself, so changing a default board or plant value
    // needs no edit here.
    const Settings d = DefaultSettings();
    const QStringList dn = {QString::fromStdString(d.boards[0].name),
                            QString::fromStdString(d.boards[1].name)};
    const QList<uint32_t> di = {d.boards[0].id, d.boards[1].id};
    // The order must match the list built in environmentSettings. Delay and both hum values are
    // expected to be zero by default.
    const QList<double> dm = {d.plant.gain, d.plant.resonanceHz, d.plant.damping, d.noiseVolts,
                              static_cast<double>(d.seed), 0.0, 0.0, 0.0};

    QTest::newRow("nothing set") << Env{} << dn << di << dm;
    // Covers spaces around items, both hex prefixes and exponent notation. A delay of 20 is
    // accepted here, while 21 falls back in the malformed row.
    QTest::newRow("everything set")
        << Env{{"QUORLAN_SIM_BOARDS", "3"},
               {"QUORLAN_SIM_NAMES", " Left , Right,Spare"},
               {"QUORLAN_SIM_IDS", "0x10,0XABCDEF12, 7"},
               {"QUORLAN_SIM_PLANT_GAIN", "0.25"},
               {"QUORLAN_SIM_PLANT_HZ", "1e3"},
               {"QUORLAN_SIM_PLANT_DAMPING", "0.2"},
               {"QUORLAN_SIM_PLANT_DELAY", "20"},
               {"QUORLAN_SIM_NOISE", "0"},
               {"QUORLAN_SIM_SEED", "42"},
               {"QUORLAN_SIM_HUM_HZ", "73"},
               {"QUORLAN_SIM_HUM_V", " 0.01 "}}
        << QStringList{"Left", "Right", "Spare"} << QList<uint32_t>{0x10, 0xABCDEF12, 7}
        << QList<double>{0.25, 1e3, 0.2, 0.0, 42.0, 20.0, 73.0, 0.01};
    // Zero is a valid count, not a malformed one: the board list is empty and the model keeps its
    // defaults.
    QTest::newRow("no boards") << Env{{"QUORLAN_SIM_BOARDS", "0"}} << QStringList{}
                               << QList<uint32_t>{} << dm;
    // Each malformed item falls back to its default alone.
    QTest::newRow("malformed")
        << Env{{"QUORLAN_SIM_BOARDS", "2x"},          {"QUORLAN_SIM_NAMES", ",Tab\there"},
               {"QUORLAN_SIM_IDS", "0x1FFFFFFFF,-3"}, {"QUORLAN_SIM_PLANT_GAIN", "nan"},
               {"QUORLAN_SIM_PLANT_HZ", "-5"},        {"QUORLAN_SIM_PLANT_DAMPING", "1"},
               {"QUORLAN_SIM_NOISE", "0.1V"},         {"QUORLAN_SIM_SEED", ""},
               {"QUORLAN_SIM_PLANT_DELAY", "21"},     {"QUORLAN_SIM_HUM_HZ", "0"},
               {"QUORLAN_SIM_HUM_V", "11"}}
        << dn << di << dm;
    // An excessive count is dropped rather than clamped, leaving the two default boards.
    QTest::newRow("too many boards") << Env{{"QUORLAN_SIM_BOARDS", "100000"}} << dn << di << dm;
    // Names don't raise the board count, so "c" is ignored; with a single identifier given, the
    // second board keeps its default one.
    QTest::newRow("more names than boards")
        << Env{{"QUORLAN_SIM_NAMES", "a,b,c"}, {"QUORLAN_SIM_IDS", "1"}} << QStringList{"a", "b"}
        << QList<uint32_t>{1, di[1]} << dm;
}

void SimApiTest::environmentSettings() {
    QFETCH(Env, env);
    QFETCH(QStringList, names);
    QFETCH(QList<uint32_t>, ids);
    QFETCH(QList<double>, model);
    const Settings s = FromEnv(env);
    QStringList gotNames;
    QList<uint32_t> gotIds;
    for (const auto &b : s.boards) {
        gotNames << QString::fromStdString(b.name);
        gotIds << b.id;
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotIds, ids);
    // Seed and delay are converted to double so that one list can hold the whole model.
    QCOMPARE(QList<double>({s.plant.gain, s.plant.resonanceHz, s.plant.damping, s.noiseVolts,
                            static_cast<double>(s.seed), static_cast<double>(s.plant.delaySamples),
                            s.humHz, s.humVolts}),
             model);
}

// These tests need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(SimApiTest)
#include "SimApiTest.moc"
