// tornavex-cli against the recording fake: what reaches the board, in which order, and
// what the tool prints and returns.
#include "RegTable.h"
#include "access/TestSequence.h"
#include "cli/CliRun.h"
#include "fake/FakeQuorlan.h"
#include "params/ParamFile.h"
#include "verdict/RunSummary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <future>
#include <map>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fake::Call;
using fake::Fn;
using tornavex::cli::Environment;

namespace {

// The calls that change a board: resets, writes, the rate.
std::vector<Call> Loads() {
    // Keeps the log's order, since the tests check order as well as content. Board listing and
    // reads are left out, so a full load of one board is 60 calls: two resets, 56 rows, the rate
    // and the start word.
    std::vector<Call> calls;
    for (const Call &call : fake::Fake().log)
        if (call.fn == Fn::Reset || call.fn == Fn::Out32 || call.fn == Fn::SetRate)
            calls.push_back(call);
    return calls;
}

// The words a run sends when no option or file changes a row; tests replace single entries before
// comparing.
std::array<uint32_t, tornavex::RegCount> DefaultWords() {
    std::array<uint32_t, tornavex::RegCount> words{};
    for (int i = 0; i < tornavex::RegCount; ++i)
        words[i] = tornavex::DefaultWord(i);
    return words;
}

// One board's load in `calls` from `at`: exactly the console's Test.
void VerifyLoad(const std::vector<Call> &calls, size_t at, int64_t device, double rate,
                uint32_t start, const std::array<uint32_t, tornavex::RegCount> &words) {
    // Guards the indexing below. A failed check returns from this helper alone: the test is marked
    // as failed, but its caller carries on with the next statement.
    QVERIFY(calls.size() >= at + 60);
    QCOMPARE(int(calls[at].fn), int(Fn::Reset));
    QCOMPARE(int(calls[at + 1].fn), int(Fn::Reset));
    for (int i = 0; i < tornavex::RegCount; ++i) {
        // Rows follow the two resets in table order, so row i sits at at + 2 + i: row 0 at +2 and
        // row 55 at +57.
        const Call &call = calls[at + 2 + i];
        QCOMPARE(int(call.fn), int(Fn::Out32));
        QCOMPARE(call.offset, tornavex::ParamOffset(i));
        QCOMPARE(call.value, words[i]);
    }
    // The rate goes out after all the rows, and the start word after the rate, as the last call of
    // the load.
    QCOMPARE(int(calls[at + 58].fn), int(Fn::SetRate));
    QCOMPARE(calls[at + 58].value, 0u);
    QCOMPARE(calls[at + 58].rate, rate);
    QCOMPARE(int(calls[at + 59].fn), int(Fn::Out32));
    QCOMPARE(calls[at + 59].offset, tornavex::StartOffset);
    QCOMPARE(calls[at + 59].value, start);
    // The checks above look at kind, offset and value; this one makes sure that no call of the
    // load went to another board.
    for (size_t k = at; k < at + 60; ++k)
        QCOMPARE(calls[k].device, device);
}

// Each board counts its own samples from device * 1 000 000 and has `count` waiting.
void CounterBoards(std::map<int64_t, uint32_t> counts) {
    // The counters live behind a shared pointer because the read callback outlives this function,
    // and because its call operator is const and could not change a map captured by value.
    auto next = std::make_shared<std::map<int64_t, uint32_t>>();
    fake::Fake().read = [counts, next](int64_t device, uint32_t offset) -> uint32_t {
        // A board absent from the map answers 0xFFFFFFFF, which the tool takes as nothing waiting.
        // The count is not lowered by reads, so a board given 400 offers 400 again at each tick.
        if (offset == tornavex::CountOffset)
            return counts.count(device) ? counts.at(device) : 0xFFFFFFFF;
        if (offset == tornavex::DataOffset) {
            // The first read of a device creates its counter, later reads find it. Device 2 thus
            // delivers 2000000, 2000001 and so on, and a word shows which board it came from.
            auto [it, fresh] = next->try_emplace(device, uint32_t(device) * 1000000u);
            return it->second++;
        }
        return 0;
    };
}

std::vector<uint32_t> Counter(uint32_t first, uint32_t n) {
    // Matches what the fakes deliver, so Counter(0, 300) is the words 0 to 299 in order.
    std::vector<uint32_t> words(n);
    std::iota(words.begin(), words.end(), first);
    return words;
}

} // namespace

// Runs the command line tool inside the test process against a fake board library. A test sets up
// the fake's boards, counts and statuses, calls Cli with arguments, then compares the exit code,
// both output streams and the fake's call log. The exit codes expected here are 0 for success, 1
// for a run that failed or was interrupted, 2 for invalid input and 64 for wrong usage. The fake
// is global state, so no test may rely on what an earlier one left.
class CliTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and again before each data row, so the call log,
    // counters and statuses start afresh.
    void init() {
        fake::Reset();
        // Two boards, so index 2 is the first one out of range. Their identifiers differ in length
        // to show both forms of the DeviceID text: 0x12 is padded to 0012, 0x51A001 is printed in
        // full.
        fake::Fake().boards = {{"Bench A", 0, {}, true, 0x12}, {"Bench B", 0, {}, true, 0x51A001}};
        // Reads are still counted, but stay out of the log. Tests that check the order or time of
        // reads switch this on.
        fake::Fake().logReads = false;
    }

    void listShowsTheDeviceListsTexts() {
        // This board fails to give its name, with status 5, and sets no identifier. The listing
        // must still succeed and show it.
        fake::Fake().boards.push_back({"Bench C", 5, {}, true, {}});
        const Result text = Cli({QStringLiteral("list")});
        QCOMPARE(text.code, 0);
        QCOMPARE(text.out, QStringLiteral("[0] Bench A - DeviceID: 0012\n"
                                          "[1] Bench B - DeviceID: 51A001\n"
                                          // untouched identifier: the previous board's
                                          "[2] <Error 5 from BRD_GetName> - DeviceID: 51A001\n"));
        const Result json = Cli({QStringLiteral("list"), QStringLiteral("--json")});
        QCOMPARE(json.code, 0);
        const QJsonArray boards = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(boards.size(), 3);
        // The JSON text must equal the plain line, so a script and a person see the same name for
        // a board.
        QCOMPARE(boards[2].toObject()[QStringLiteral("text")].toString(),
                 QStringLiteral("[2] <Error 5 from BRD_GetName> - DeviceID: 51A001"));
        QCOMPARE(boards[0].toObject()[QStringLiteral("deviceId")].toString(),
                 QStringLiteral("0012"));
    }

    // Each row names one table row and the word expected there; the other 55 must keep their
    // defaults. Row 0 is read as hex, so 1F becomes 0x1F, while row 29 is read as a number, so
    // 0.04 becomes the float word 0x3D23D70A. The start word is hex too, without a prefix.
    void testLoadsExactlyAsTheConsole_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("device");
        QTest::addColumn<double>("rate");
        QTest::addColumn<uint32_t>("start");
        QTest::addColumn<int>("row");
        QTest::addColumn<uint32_t>("word");
        QTest::newRow("defaults") << QStringList{} << 0 << 10.0 << 0x3E0FFu << 0
                                  << tornavex::DefaultWord(0);
        QTest::newRow("board 1, rate, start, a row by number")
            << QStringList{"--board", "1",        "--rate", "1e3",
                           "--start", "ffffffff", "--set",  "29=0.04"}
            << 1 << 1000.0 << 0xFFFFFFFFu << 29 << 0x3D23D70Au;
        QTest::newRow("a row by its name, hex row")
            << QStringList{"--set", "control command=1F"} << 0 << 10.0 << 0x3E0FFu << 0 << 0x1Fu;
    }
    void testLoadsExactlyAsTheConsole() {
        QFETCH(QStringList, args);
        QFETCH(int, device);
        QFETCH(double, rate);
        QFETCH(uint32_t, start);
        QFETCH(int, row);
        QFETCH(uint32_t, word);
        // As many waiting as the run asks for, so a single tick completes it.
        fake::Fake().count = 3;
        fake::Fake().logReads = true;
        Environment env; // real 1 ms pauses and a real clock
        const Result r = Cli(QStringList{"test", "--samples", "3", "--quiet"} + args, env);
        QCOMPARE(r.code, 0);
        const std::vector<Call> loads = Loads();
        // Exactly one load: a second board, or a repeated write, would make this more than 60.
        QCOMPARE(loads.size(), size_t(60));
        auto words = DefaultWords();
        words[row] = word;
        VerifyLoad(loads, 0, device, rate, start, words);
        // The two resets must be at least 1 ms apart, and the first write must wait as long after
        // the second reset. This is why the test runs on real pauses and not on the jumping clock.
        QVERIFY(loads[1].at - loads[0].at >= std::chrono::milliseconds(1));
        QVERIFY(loads[2].at - loads[1].at >= std::chrono::milliseconds(1));
        // Then the poll: the count, then that many samples, all from this board.
        std::vector<Call> reads = fake::Calls(Fn::In32);
        // One read of the count and three of samples. A second count read would mean that the run
        // went on after it had what it wanted.
        QCOMPARE(reads.size(), size_t(4));
        QCOMPARE(reads[0].offset, tornavex::CountOffset);
        for (const Call &call : reads)
            QCOMPARE(call.device, int64_t(device));
        // The first poll comes a 100 ms tick after the start; 90 ms leaves some room for timing.
        QVERIFY(reads[0].at > loads.back().at + std::chrono::milliseconds(90));
    }

    // Bad entries are counted together and not reported one at a time: the second row has three,
    // in a table row, the rate and the start word, and expects the text for 3. The limits are
    // tested just past their ends: hex 100000000 is 2^32, 1e39 exceeds a float, 1e309 exceeds a
    // double, and row 56 follows the last row, 55.
    void invalidInputReachesNoBoard_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("one row") << QStringList{"--set", "29=0,04"}
                                 << tornavex::InvalidEntryText(1);
        QTest::newRow("row, rate, start")
            << QStringList{"--set", "1=x", "--rate", "ten", "--start", "0x10"}
            << tornavex::InvalidEntryText(3);
        QTest::newRow("row 0 beyond 32 bits")
            << QStringList{"--set", "0=100000000"} << tornavex::InvalidEntryText(1);
        QTest::newRow("single float overflow")
            << QStringList{"--set", "Rotation Matrix a11=1e39"} << tornavex::InvalidEntryText(1);
        QTest::newRow("no such row")
            << QStringList{"--set", "56=1"} << QStringLiteral("there is no row \"56\"");
        QTest::newRow("rate beyond a double")
            << QStringList{"--rate", "1e309"} << QStringLiteral("Floating point overflow");
        QTest::newRow("board not listed")
            << QStringList{"--board", "2"} << QStringLiteral("lists boards 0 to 1");
        QTest::newRow("rate nan") << QStringList{"--rate", "nan"} << tornavex::InvalidEntryText(1);
        QTest::newRow("rate zero")
            << QStringList{"--rate", "0"} << QStringLiteral("not a finite positive number");
        QTest::newRow("rate negative")
            << QStringList{"--rate", "-10"} << QStringLiteral("not a finite positive number");
    }
    void invalidInputReachesNoBoard() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // The duration is valid, so the arguments of the data row are the one reason for the
        // refusal.
        const Result r = Cli(QStringList{"test", "--seconds", "1"} + args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // Nothing was sent and nothing was read, so a board that is running goes on undisturbed
        // after a typing mistake.
        QVERIFY(Loads().empty());
        QCOMPARE(fake::Fake().reads, uint64_t(0));
        QVERIFY(r.out.isEmpty());
    }

    // A bench run that can't be judged, or names no serial, sends nothing to any board.
    void benchRunRefusedBeforeAnyBoard_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The smallest limits file these tests use. The rows derive broken ones from it, so each
        // differs from a valid file in one respect.
        const QByteArray good = R"({"format": "tornavex-limits", "version": 1, "name": "n",
            "seconds": 1, "limits": [{"measure": "ch1.mean", "low": 0}]})";
        // A serial of blanks counts as empty. That is a bad value and ends with 2, while leaving
        // the option out altogether is wrong usage and ends with 64.
        QTest::newRow("empty serial")
            << QStringList{"--serial", " "} << good << 2 << "--serial: the serial number is empty";
        QTest::newRow("no serial") << QStringList{} << good << 64 << "--limits needs --serial";
        QTest::newRow("all boards") << QStringList{"--serial", "S1", "--board", "all"} << good << 64
                                    << "--board all: --limits judges one board";
        // The first 30 bytes end after the format member and its comma, so the JSON object is
        // never closed.
        QTest::newRow("broken limits")
            << QStringList{"--serial", "S1"} << good.left(30) << 2 << "Cannot open limits from";
        // The pattern includes both quotes, so it matches the key \"limits\" and not the end of
        // \"tornavex-limits\". The new member goes in front of the key, and no gone.csv is ever
        // written to the folder.
        QTest::newRow("missing reference")
            << QStringList{"--serial", "S1"}
            << QByteArray(good).replace("\"limits\"", "\"reference\": {\"recording\": "
                                                      "\"gone.csv\", \"tolerance\": 5}, \"limits\"")
            << 2 << "gone.csv\": no such file";
        // The dwell is fine by itself and fails only together with the rate: 0.5 s at 10 Hz is 5
        // samples. The check therefore needs the command line's rate as well as the file.
        QTest::newRow("dwell too short at the rate")
            << QStringList{"--serial", "S1", "--rate", "10"}
            << QByteArray(good).replace("\"limits\"", "\"step\": {\"channel\": 1, \"low\": 0, "
                                                      "\"high\": 4096, \"dwell\": 0.5, "
                                                      "\"edges\": 2}, \"limits\"")
            << 2 << "the limits' step: A dwell of 0.5 s at 10 Hz is 5 samples";
    }
    void benchRunRefusedBeforeAnyBoard() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, limits);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("limits.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(limits);
        // Closed before the run so that the bytes are written out when the tool opens the file by
        // its path.
        file.close();
        const Result r = Cli(QStringList{"test", "--limits", path} + args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(Loads().empty());
        QCOMPARE(fake::Fake().reads, uint64_t(0));
        QVERIFY(r.out.isEmpty());
    }

    // Inputs that can't be told apart, or that a store or a board could never take, are
    // refused before anything: not even the boards are listed.
    void benchInputRefusedAtTheDoor_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("limits");
        QTest::addColumn<QByteArray>("golden");  // golden.csv, the reference; none when empty
        QTest::addColumn<QByteArray>("sidecar"); // golden.csv.json; none when empty
        QTest::addColumn<QString>("message");
        const QByteArray good = R"({"format": "tornavex-limits", "version": 1, "name": "n",
            "seconds": 1, "limits": [{"measure": "ch1.mean", "low": 0}]})";
        // The recording is named without a folder, and the test writes it next to limits.json.
        const QByteArray withReference = QByteArray(good).replace(
            "\"limits\"", "\"reference\": {\"recording\": \"golden.csv\", \"tolerance\": 5}, "
                          "\"limits\"");
        // One sample at 10 Hz: the word 00010002 holds 1 for channel 1 and 2 for channel 2, in
        // agreement with the last two cells.
        const QByteArray csv = "sample,time_s,word,ch1,ch2\n# rate_hz: 10\n0,0,00010002,1,2\n";
        const auto serial = [](const QString &text) { return QStringList{"--serial", text}; };
        const QByteArray none;
        // The serial rows cover separate kinds of unwanted character: C0 controls, DEL, a C1
        // control and a bidirectional control. The message must name the code point, because the
        // character itself would not be visible or could disturb the terminal.
        QTest::newRow("serial with an escape") << serial("SN\x1b[31m7") << good << none << none
                                               << "--serial: it holds the control character U+001B";
        QTest::newRow("serial with a carriage return")
            << serial("SN\r7") << good << none << none << "control character U+000D";
        QTest::newRow("serial with DEL")
            << serial("SN\x7f") << good << none << none << "control character U+007F";
        QTest::newRow("serial with a C1 control") << serial(QStringLiteral("SN\u00857")) << good
                                                  << none << none << "control character U+0085";
        QTest::newRow("serial turned right to left")
            << serial(QStringLiteral("SN\u202E7")) << good << none << none
            << "bidirectional control U+202E";
        // One character past the limit of 128, so the row also pins the boundary.
        QTest::newRow("serial of 129 characters")
            << serial(QString(129, u'7')) << good << none << none
            << "it is 129 characters long, more than 128";
        QTest::newRow("operator with a tab")
            << serial("SN7") + QStringList{"--operator", "ana\tbel"} << good << none << none
            << "--operator: it holds the control character U+0009";
        QTest::newRow("store with a password")
            << serial("SN7") + QStringList{"--records", "dbname=t password=hunter2"} << good << none
            << none << "holds a password";
        QTest::newRow("store text that does not read")
            << serial("SN7") + QStringList{"--records", "dbname='t"} << good << none << none
            << "can't be read: the value of 'dbname' has no closing quote";
        QTest::newRow("record folder missing")
            << serial("SN7") + QStringList{"--record", "/nonexistent-tornavex/x.csv"} << good
            << none << none << "--record: the folder \"/nonexistent-tornavex\"";
        // The doubled backslash leaves the escape for the JSON parser, so the file's bytes hold no
        // NUL and the text gets one only when it is read. Only the value \"n\" matches the
        // pattern, as \"name\" has no quote after its n.
        QTest::newRow("a NUL in the limits' name")
            << serial("SN7") << QByteArray(good).replace("\"n\"", "\"a\\u0000b\"") << none << none
            << "a text holds a NUL character";
        QTest::newRow("half a pair in the limits' name")
            << serial("SN7") << QByteArray(good).replace("\"n\"", "\"\\ud800\"") << none << none
            << "an unpaired surrogate U+D800";
        // A parser that keeps one of two equal keys would hide the other: here either -5 or 0.3
        // would be lost without a word. The repetition itself must be refused.
        QTest::newRow("seconds given twice")
            << serial("SN7")
            << QByteArray(good).replace("\"seconds\": 1", "\"seconds\": -5, \"seconds\": 0.3")
            << none << none << "the key \"seconds\" is given twice";
        QTest::newRow("reference of another sample format")
            << serial("SN7") << withReference
            << QByteArray(csv).replace("# rate_hz: 10\n",
                                       "# rate_hz: 10\n# sample_format: u16x2 (unsigned)\n")
            << none << "the reference holds u16x2 samples, the run is read as s16x2";
        // Each file is readable by itself; the fault lies between them, 10 Hz in the CSV header
        // and 20 in the sidecar.
        QTest::newRow("reference whose sidecar disagrees")
            << serial("SN7") << withReference << csv
            << QByteArray(R"({"format": "tornavex-recording", "version": 1, "fileType": "csv",
                "rate": 20, "samplesWritten": 1, "tests": [], "events": []})")
            << "golden.csv was recorded at 10 Hz, its sidecar";
    }
    void benchInputRefusedAtTheDoor() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, limits);
        QFETCH(QByteArray, golden);
        QFETCH(QByteArray, sidecar);
        QFETCH(QString, message);
        QTemporaryDir dir;
        for (const auto &[name, bytes] :
             {std::pair{"limits.json", limits}, std::pair{"golden.csv", golden},
              std::pair{"golden.csv.json", sidecar}}) {
            // An empty column means that the file must not exist. Writing it with no bytes would
            // test something else, an empty recording or sidecar.
            if (bytes.isEmpty())
                continue;
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const Result r = Cli(
            QStringList{"test", "--limits", dir.filePath(QStringLiteral("limits.json"))} + args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // Stricter than checking Loads(): the whole log must be empty, so even the calls that list
        // the boards count as a failure.
        QVERIFY(fake::Fake().log.empty());
        QCOMPARE(fake::Fake().reads, uint64_t(0));
        QVERIFY(r.out.isEmpty());
    }

    // A FIFO named as the recording is refused at once: open() must not wait for a writer
    // that never comes (signals did not end that wait).
    void fifoAsTheRecordingEndsAtOnce() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("steps.csv"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The sidecar is complete and describes an empty CSV recording, so the FIFO is left as the
        // thing to object to.
        QFile sidecar(fifo + QStringLiteral(".json"));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        sidecar.write(R"({"format": "tornavex-recording", "version": 1, "rate": 1000,
            "fileType": "csv", "sampleFormat": "s16x2", "samplesWritten": 0, "tests": [],
            "events": []})");
        sidecar.close();
        // The async policy gives the run a thread of its own, so this one can time it. A deferred
        // run would start only at get() and could block the test.
        auto run = std::async(std::launch::async, [&] {
            return Cli({QStringLiteral("identify"), fifo});
        });
        const bool ended = run.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
        if (!ended) // a writer lets a blocked open() go, so the test fails rather than hangs
            ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY));
        // Waits for the thread to finish before anything is checked, as it uses the path by
        // reference and the folder is removed when the test returns.
        const Result r = run.get();
        QVERIFY2(ended, "identify waited in open() for a writer");
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("steps.csv: it is not a regular file")),
                 qPrintable(r.err));
    }

    void brokenParamsFileGivesTheWindowsMessage_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");
        QTest::newRow("not JSON") << QByteArray("{\"format\": ") << QString();
        // Starts from a valid file and spoils one spot, so the refusal can come from nothing else.
        // Row 29 keeps its place but carries a name that is not the table's.
        QByteArray wrongName = tornavex::ParamFileBytes(tornavex::DefaultParamSet(u"."), {});
        wrongName.replace("PID Control Kp1", "PID Control Kx1");
        QTest::newRow("another table's row") << wrongName << QStringLiteral("row 29");
        QByteArray badWord = tornavex::ParamFileBytes(tornavex::DefaultParamSet(u"."), {});
        // The word keeps its eight characters, but G is no hex digit.
        badWord.replace("3B83126F", "3B83126G");
        QTest::newRow("word not hex") << badWord << QStringLiteral("3B83126G");
    }
    void brokenParamsFileGivesTheWindowsMessage() {
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("set.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Reads the file directly for its reason, so the test compares the tool's message with the
        // real one and not with a copy that could go stale.
        const tornavex::Result<tornavex::ParamSet> load = tornavex::ReadParamFile(path, u".");
        QVERIFY(!load);
        const QStringList commands[] = {{"test", "--samples", "5", "--params", path},
                                        {"params", "check", path}};
        for (const QStringList &args : commands) {
            const Result r = Cli(args);
            QCOMPARE(r.code, 2);
            QVERIFY2(r.err.contains(tornavex::OpenFailureText(path, load.Why())),
                     qPrintable(r.err));
            // The row that is not JSON gives an empty problem, which any text contains; for that
            // row the check above does the work.
            QVERIFY(r.err.contains(problem));
        }
        QVERIFY(Loads().empty());
        QCOMPARE(fake::Fake().reads, uint64_t(0));
    }

    // A set the console opens, with a rate no script may send: check and test say the same.
    void scriptRateOneRuleForCheckAndTest_data() {
        // All three rates are stored as text, which is why even 1e400, too large for a double, can
        // be written to a set.
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("problem");
        QTest::newRow("zero") << "0"
                              << "not a finite positive number";
        QTest::newRow("negative") << "-10"
                                  << "not a finite positive number";
        QTest::newRow("beyond a double") << "1e400"
                                         << "Floating point overflow";
    }
    void scriptRateOneRuleForCheckAndTest() {
        QFETCH(QString, rate);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("set.json"));
        tornavex::ParamSet set = tornavex::DefaultParamSet(u".");
        set.rate = rate;
        // Comparing the reason with an empty text, rather than testing for success, prints the
        // reason if saving fails.
        QCOMPARE(tornavex::SaveParamFile(path, set).Why(), QString());
        QVERIFY(tornavex::ReadParamFile(path, u".").Ok()); // the console opens it
        for (const QStringList &args : {QStringList{"params", "check", path},
                                        QStringList{"test", "--samples", "5", "--params", path}}) {
            const Result r = Cli(args);
            QCOMPARE(r.code, 2);
            QVERIFY2(r.err.contains(problem), qPrintable(r.err));
        }
        QVERIFY(Loads().empty());
    }

    void noBoardIsInvalidInputEitherWay() {
        // Removes the boards that init() set up. Both a single index and \"all\" must end with an
        // error: a run over no boards must not pass as a success.
        fake::Fake().boards.clear();
        for (const char *board : {"0", "all"}) {
            const Result r = Cli({"test", "--board", board, "--seconds", "1"});
            QCOMPARE(r.code, 2);
            QVERIFY2(r.err.contains("the board library lists no board"), qPrintable(r.err));
        }
        QVERIFY(Loads().empty());
    }

    void refusedRateEndsTheRunBeforeAnySample() {
        // The whole sequence still goes out; then no sample is read and the run fails.
        fake::Fake().rateStatus = 1;
        // Samples are waiting on both boards, so the zero reads below come from the tool's
        // decision and not from a lack of data.
        fake::Fake().count = 100;
        const Result r =
            Cli({"test", "--board", "all", "--rate", "0.5", "--seconds", "1", "--json"});
        // The code is 1, not 2: 0.5 is a finite positive number and passes the input check, and it
        // is the board that turns it down.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("board 0: the board refused 0.5 Hz; it keeps its rate"),
                 qPrintable(r.err));
        QVERIFY(r.err.contains("board 1: the board refused 0.5 Hz"));
        const std::vector<Call> loads = Loads();
        VerifyLoad(loads, 0, 0, 0.5, 0x3E0FF, DefaultWords());
        // The second load starts at call 60. Board 1 is loaded in full although board 0 has
        // already refused the rate.
        VerifyLoad(loads, 60, 1, 0.5, 0x3E0FF, DefaultWords());
        QCOMPARE(fake::Fake().reads, uint64_t(0));
        // Both boards must still appear in the JSON, marked as failed with no samples, so a script
        // can see which ones were tried.
        for (const auto board : Json(r.out)[QStringLiteral("boards")].toArray()) {
            QCOMPARE(board[QStringLiteral("ok")].toBool(), false);
            QCOMPARE(board[QStringLiteral("samples")].toInt(), 0);
        }
    }

    void savedSetIsSentWordForWord() {
        tornavex::ParamSet set = tornavex::DefaultParamSet(u".");
        // Changes a row through its text, as typing would, so the saved set mixes an edited word
        // with untouched ones.
        tornavex::ApplyRowText(set, 29, QStringLiteral("0.04"));
        set.rate = QStringLiteral("1000");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("set.json"));
        QVERIFY(tornavex::SaveParamFile(path, set).Ok());
        fake::Fake().count = 10;
        const Result r = Cli({"test", "--params", path, "--samples", "10", "--json"});
        QCOMPARE(r.code, 0);
        // Rows 5 and 6 keep their subnormal words though their texts read "0".
        VerifyLoad(Loads(), 0, 0, 1000.0, 0x3E0FF, set.words);
        // Makes sure the comparison above means something. If this default were plain zero,
        // sending the text \"0\" would give the same word, and a lost subnormal would go
        // unnoticed.
        QCOMPARE(set.words[5], 0x00307333u);
    }

    void samplesReadsExactlyThatManyAndLeavesTheRest() {
        fake::Fake().count = 300; // 300 waiting at every tick: the fourth tick takes 100
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("run.csv"));
        const Result r = Cli({"test", "--samples", "1000", "--json", "--record", record});
        QCOMPARE(r.code, 0);
        // Three ticks take 300 each and the fourth takes 100, so the fake has handed out exactly
        // 1000. The 200 others counted at that tick stay on the board.
        QCOMPARE(fake::Fake().nextSample, 1000u);
        QCOMPARE(RecordedWords(record), Counter(0, 1000));
        const QJsonObject board = Json(r.out)[QStringLiteral("boards")].toArray()[0].toObject();
        QCOMPARE(board[QStringLiteral("samples")].toInteger(), 1000);
        QVERIFY(board[QStringLiteral("ok")].toBool());
        // Words 0..999: channel 1 is 0 throughout, channel 2 counts 0..999.
        const QJsonArray channels = board[QStringLiteral("channels")].toArray();
        QCOMPARE(channels.size(), 2);
        const QJsonObject ch2 = channels[1].toObject();
        QCOMPARE(ch2[QStringLiteral("samples")].toInteger(), 1000);
        QCOMPARE(ch2[QStringLiteral("min")].toDouble(), 0.0);
        QCOMPARE(ch2[QStringLiteral("max")].toDouble(), 999.0);
        QCOMPARE(ch2[QStringLiteral("mean")].toDouble(), 499.5);
        QCOMPARE(channels[0].toObject()[QStringLiteral("peakPeak")].toDouble(), 0.0);
        // Time is counted in ticks: four of 100 ms are 0.4 s, and 1000 / 0.4 is 2500 samples per
        // second. The rate set on the board plays no part in this figure.
        QCOMPARE(board[QStringLiteral("seconds")].toDouble(), 0.4);
        QCOMPARE(board[QStringLiteral("samplesPerSecond")].toDouble(), 2500.0);
    }

    void secondsPollsForThatLongWithTheCountRule() {
        // Nothing counted as waiting is read, however many samples the data register has.
        std::vector<uint32_t> counts = {0xAA55AA55, 0, 0xFFFFFFFF, 7, 2};
        // Shared with the callback so that the test can read afterwards how often the count was
        // asked for.
        auto tick = std::make_shared<size_t>(0);
        fake::Fake().read = [counts, tick](int64_t, uint32_t offset) -> uint32_t {
            // Walks through the list once and then repeats its last entry, so the ticks from the
            // fifth on all find 2 waiting.
            if (offset == tornavex::CountOffset)
                return counts[std::min((*tick)++, counts.size() - 1)];
            return fake::Fake().nextSample++;
        };
        const Result r = Cli({"test", "--seconds", "0.8"});
        QCOMPARE(r.code, 0);
        QCOMPARE(*tick, size_t(8)); // one count per 100 ms tick
        // Of the eight ticks, the first three bring nothing: 0xAA55AA55 and 0xFFFFFFFF are not
        // believed as counts, and 0 means none. The fourth brings 7 and the last four bring 2
        // each, 15 in all.
        QCOMPARE(fake::Fake().nextSample, 7u + 2u * 4u);
        QVERIFY(r.out.contains(QStringLiteral("15 samples in 0.80 s")));
    }

    void oneSampleIsNotSamples() {
        // One sample in one tick; the leading blanks in the expected text keep a longer number
        // ending in 1 from matching.
        fake::Fake().count = 1;
        const Result r = Cli({"test", "--samples", "1"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("  1 sample in 0.10 s, ")), qPrintable(r.out));
    }

    void allBoardsGoOnPastAFailingOne() {
        fake::Fake().boards = {{"Bench A", 0, {}, true, 0x10},
                               {"Broken", 5, {}, true, 0x11}, // can't name itself, never starts
                               {"Bench C", 0, {}, true, 0x12}};
        // Board 1 answers its count with 0xAA55AA55, which is taken as nothing waiting, so it
        // gives up after 10 s without samples. The other two need several ticks, 400 + 400 + 200
        // and four times 250, and must not be held up by it.
        CounterBoards({{0, 400}, {1, 0xAA55AA55}, {2, 250}});
        fake::Fake().logReads = true;
        QTemporaryDir dir;
        const Result r = Cli({"test", "--board", "all", "--samples", "1000", "--format", "u16x2",
                              "--json", "--record", dir.filePath(QStringLiteral("run.csv"))});
        // One failed board is enough for exit code 1, although the other two finish.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("board 1: no samples for 10 s")), qPrintable(r.err));

        // Loaded one after another, before the first poll.
        const std::vector<Call> loads = Loads();
        QCOMPARE(loads.size(), size_t(180));
        for (int64_t device = 0; device < 3; ++device)
            VerifyLoad(loads, size_t(device) * 60, device, 10.0, 0x3E0FF, DefaultWords());
        const std::vector<Call> reads = fake::Calls(Fn::In32);
        QVERIFY(reads.front().at >= loads.back().at);
        // Polled together: the first tick asks each board's count in turn.
        QCOMPARE(reads[0].device, int64_t(0));
        // Board 0's count and its 400 samples fill entries 0 to 400. Board 1's count is entry 401
        // and brings no samples, so board 2's count follows at once as entry 402.
        QCOMPARE(reads[401].device, int64_t(1));
        QCOMPARE(reads[402].device, int64_t(2));

        const QJsonArray boards = Json(r.out)[QStringLiteral("boards")].toArray();
        QCOMPARE(boards.size(), 3);
        for (int k : {0, 2}) {
            const QJsonObject board = boards[k].toObject();
            QVERIFY(board[QStringLiteral("ok")].toBool());
            QCOMPARE(board[QStringLiteral("samples")].toInteger(), 1000);
            // Each board's own samples: the counter from k * 1 000 000 (0x1E8480 for k = 2).
            const QJsonArray channels = board[QStringLiteral("channels")].toArray();
            const uint32_t first = uint32_t(k) * 1000000u;
            // For board 2, 2000000 is 0x1E8480: the high half is 30 and the low half 33920. A
            // thousand samples only reach 34919 in the low half, so nothing carries over and
            // channel 1's mean is exactly 30. Read as signed, the low half would start at -31616,
            // so this also checks that the format option took effect.
            QCOMPARE(channels[0].toObject()[QStringLiteral("mean")].toDouble(),
                     double(first >> 16));
            QCOMPARE(channels[1].toObject()[QStringLiteral("min")].toDouble(),
                     double(first & 0xFFFF));
            // With several boards the recording's name gets the board's index before its suffix,
            // run.0.csv and run.2.csv, so no board writes over another's file.
            QCOMPARE(RecordedWords(dir.filePath(QStringLiteral("run.%1.csv").arg(k))),
                     Counter(first, 1000));
        }
        const QJsonObject broken = boards[1].toObject();
        QVERIFY(!broken[QStringLiteral("ok")].toBool());
        // A board that can't name itself is still loaded and polled; the error text merely takes
        // the place of its name in the result.
        QCOMPARE(broken[QStringLiteral("board")].toString(),
                 QStringLiteral("[1] <Error 5 from BRD_GetName> - DeviceID: 0011"));
        QCOMPARE(broken[QStringLiteral("samples")].toInteger(), 0);
    }

    void progressOnlyOnATerminal_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("terminal") << true << false;
        QTest::newRow("terminal, --quiet") << true << true;
        QTest::newRow("pipe") << false << false;
    }
    void progressOnlyOnATerminal() {
        QFETCH(bool, terminal);
        QFETCH(bool, quiet);
        // A hundred per tick makes 300 samples three ticks, hence the three redraws expected
        // below.
        fake::Fake().count = 100;
        FastClock clock;
        Environment env = clock.Env();
        // The error stream is a string here, so the test has to say whether it counts as a
        // terminal.
        env.errIsTerminal = terminal;
        QStringList args{"test", "--samples", "300"};
        if (quiet)
            args << "--quiet";
        const Result r = Cli(args, env);
        QCOMPARE(r.code, 0);
        if (terminal && !quiet) {
            // Redrawn in place each tick, full at the end, then the line is left.
            QCOMPARE(r.err.count(u'\r'), 3);
            QVERIFY2(r.err.contains(QStringLiteral("[##############################] 300 samples  "
                                                   "0.3 s")),
                     qPrintable(r.err));
            QVERIFY(r.err.endsWith(u'\n'));
        } else {
            // A pipe or --quiet must leave the error stream without a single byte, as scripts may
            // take any text there for a problem.
            QVERIFY(r.err.isEmpty());
        }
        // The summary goes to the output stream in all three cases; only the progress bar depends
        // on the terminal.
        QVERIFY(r.out.contains(QStringLiteral("300 samples in 0.30 s")));
    }

    void interruptEndsTheRunWithWholeFiles() {
        fake::Fake().count = 100;
        std::atomic<bool> interrupted{false};
        FastClock clock;
        Environment env = clock.Env();
        // The run watches this flag through a pointer, so it has to outlive the call to Cli.
        env.interrupted = &interrupted;
        int ticks = 0;
        env.waitUntil = [&](tornavex::PollClock::time_point when) {
            clock.t = when;
            // The flag is raised while the run waits for its third tick. Since 300 samples are
            // expected, that tick's hundred must still be read and written before the run ends.
            interrupted = ++ticks == 3; // Ctrl+C during the third tick
        };
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("run.csv"));
        const Result r = Cli({"test", "--seconds", "60", "--record", record}, env);
        // An interrupted run ends with 1 even though its data is whole, so a script does not take
        // it for the full 60 seconds.
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("board 0: interrupted after 0.3 s")),
                 qPrintable(r.err));
        QCOMPARE(RecordedWords(record), Counter(0, 300));
        QVERIFY(r.out.contains(QStringLiteral("300 samples in 0.30 s")));
    }

    void summaryOfKnownSignals() {
        // Channel 1: a 50 Hz sine of amplitude 1000 at 1 kHz; channel 2: constant -7.
        tornavex::RunSummary summary(tornavex::SampleFormat::Signed16x2, 1000.0);
        std::vector<uint32_t> words;
        for (int i = 0; i < 1000; ++i) {
            // At 1 kHz a 50 Hz sine has 20 samples per period, so 1000 samples are 50 whole
            // periods: the mean is 0, and the peaks of 1000 and -1000 fall exactly on samples 5
            // and 15 of a period.
            const auto ch1 = int16_t(std::lround(1000 * std::sin(2 * M_PI * 50 * i / 1000.0)));
            // Each code passes through uint16_t before it is widened. Without that, the sign of -7
            // would fill the upper half with ones and overwrite channel 1; with it, the low half
            // is 0xFFF9.
            words.push_back(uint32_t(uint16_t(ch1)) << 16 | uint16_t(int16_t(-7)));
        }
        summary.Consume(0, {words.data(), 600}); // in two blocks, as ticks hand them over
        // The first argument is the index of the block's first sample in the run, so the second
        // block continues at 600.
        summary.Consume(600, {words.data() + 600, 400});
        const auto channels = summary.Channels();
        QCOMPARE(channels.size(), size_t(2));
        QCOMPARE(channels[0].count, uint64_t(1000));
        QCOMPARE(channels[0].max, 1000.0);
        QCOMPARE(channels[0].min, -1000.0);
        QVERIFY(std::abs(channels[0].mean) < 1e-9);
        QVERIFY(std::abs(channels[0].rms - 1000 / std::sqrt(2.0)) < 1);
        QVERIFY(channels[0].frequencyHz && std::abs(*channels[0].frequencyHz - 50) < 0.5);
        QCOMPARE(channels[1].mean, -7.0);
        // A constant of -7 has an rms of 0, so the rms is taken about the mean. For the sine,
        // whose mean is 0, it is 1000 / sqrt(2), about 707.1.
        QCOMPARE(channels[1].rms, 0.0);
        // A constant signal has no frequency, which is reported as no value and not as 0 Hz.
        QVERIFY(!channels[1].frequencyHz);
        // A long run: the frequency is that of the newest samples, whatever came before.
        tornavex::RunSummary longRun(tornavex::SampleFormat::Signed16x2, 1000.0);
        auto sine = [](double hz, uint64_t i) {
            const auto code = int16_t(std::lround(1000 * std::sin(2 * M_PI * hz * i / 1000.0)));
            return uint32_t(uint16_t(code)) << 16;
        };
        // The run is one and a half times KeptWords long: the first half-length is 230 Hz, and all
        // that follows is 50 Hz. The newest KeptWords samples therefore hold no trace of the
        // earlier tone.
        constexpr uint64_t Before = tornavex::KeptWords / 2;
        std::vector<uint32_t> block(65536);
        // Fed in blocks so that the long signal is never held in memory as a whole; the frequency
        // is chosen per sample, so the change need not fall on a block's edge.
        for (uint64_t at = 0; at < Before + tornavex::KeptWords; at += block.size()) {
            for (uint64_t i = 0; i < block.size(); ++i)
                block[i] = at + i < Before ? sine(230, at + i) : sine(50, at + i);
            longRun.Consume(at, block);
        }
        const auto latest = longRun.Channels()[0].frequencyHz;
        // The tolerance is far tighter than the 0.5 Hz above, as many more samples are available;
        // even a small remainder of the 230 Hz part could show.
        QVERIFY(latest && std::abs(*latest - 50) < 0.01);

        // One 32-bit channel: the whole word, unsigned.
        tornavex::RunSummary wide(tornavex::SampleFormat::Unsigned32, std::nullopt);
        // The spread is 0xFFFFFFFF - 1 = 4294967294. Read as signed, the words would be -1 and 1
        // and the spread just 2.
        const uint32_t big[] = {0xFFFFFFFF, 1};
        wide.Consume(0, big);
        QCOMPARE(wide.Channels().size(), size_t(1));
        QCOMPARE(wide.Channels()[0].peakToPeak, 4294967294.0);
    }

    // These are mistakes in the command itself, unlike bad values for rows or rates, so they end
    // with 64. A test needs exactly one of --seconds and --samples: the rows try neither and both.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"tset"};
        QTest::newRow("neither seconds nor samples") << QStringList{"test"};
        QTest::newRow("both") << QStringList{"test", "--seconds", "1", "--samples", "1"};
        QTest::newRow("unknown option") << QStringList{"test", "--secs", "1"};
        QTest::newRow("set without =") << QStringList{"test", "--samples", "1", "--set", "29"};
        QTest::newRow("zero samples") << QStringList{"test", "--samples", "0"};
        QTest::newRow("seconds beyond the cap") << QStringList{"test", "--seconds", "1e8"};
        QTest::newRow("unknown format") << QStringList{"test", "--samples", "1", "--format", "s8"};
        QTest::newRow("params without action") << QStringList{"params", "x.json"};
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        const Result r = Cli(args);
        QCOMPARE(r.code, 64);
        QVERIFY(!r.err.isEmpty());
        // The command is rejected before the board library is called at all, even to list boards.
        QVERIFY(fake::Fake().log.empty());
    }

    void versionNamesTheBoardLibraryLoaded() {
        const Result r = Cli({"--version"});
        QCOMPARE(r.code, 0);
        // Linked with the fake, the program itself defines the board calls.
        QVERIFY2(r.out.contains(QStringLiteral("Board library: ") +
                                QCoreApplication::applicationFilePath()),
                 qPrintable(r.out));
    }
};

// Creates an application object without a GUI, which the version test needs for
// applicationFilePath(). The include below it brings in the meta-object code for the class, as
// Q_OBJECT stands in a source file and not in a header.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
