// The golden-run comparison on a small recording: aligned at the Test the sidecar places,
// within-tolerance share and RMS difference per channel over the overlap, and the refusals.
#include "verdict/ReferenceCompare.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace tornavex;

namespace {

// QVERIFY in a helper returns from the helper alone: a failed open marks the test as failed, but
// the caller carries on. The QFile closes as it leaves scope, so the bytes are on disk before the
// caller goes on to ReadReference.
void Write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A recording's CSV of ch1 = 100 * k, ch2 = -k for k = 0..count-1, as the recorder writes it.
QByteArray Csv(int count, const char *rateLine) {
    // rateLine goes in verbatim below the header, so it must be empty or bring its own newline.
    // The time_s field stays empty in each row.
    QByteArray csv = "sample,time_s,word,ch1,ch2\n# tornavex-recording-csv 1\n";
    csv += rateLine;
    // The word is hexadecimal with ch1 in the high half and ch2 in the low half: k = 1 gives 100
    // and -1, so 0x64 and 0xffff, written "64ffff". The cast through uint16_t keeps the sign bits
    // of a negative ch2 from spilling over ch1.
    for (int k = 0; k < count; ++k)
        csv += QByteArray::number(k) + ",," +
               QByteArray::number((uint32_t(uint16_t(100 * k)) << 16) | uint16_t(-k), 16) + ',' +
               QByteArray::number(100 * k) + ',' + QByteArray::number(-k) + '\n';
    return csv;
}

// The sidecar the recorder writes beside Csv(count, ...).
QByteArray Sidecar(double rate, const QList<int> &testSamples, int count = 5) {
    QByteArray tests;
    for (int at : testSamples)
        tests += (tests.isEmpty() ? "" : ",") + QByteArray("{\"testSample\": ") +
                 QByteArray::number(at) + '}';
    // Several data rows below edit this text by exact replacement, spaces included. A replacement
    // that finds no match changes nothing and reports nothing, so a change of spelling here has to
    // be carried over to those rows.
    return "{\"format\": \"tornavex-recording\", \"version\": 1, \"fileType\": \"csv\", "
           "\"samplesWritten\": " +
           QByteArray::number(count) + ", \"rate\": " + QByteArray::number(rate) +
           ", \"tests\": [" + tests + "], \"events\": []}";
}

// Packs a run's sample the way Csv packs its word column, ch1 high and ch2 low.
uint32_t Word(int ch1, int ch2) {
    return (uint32_t(uint16_t(ch1)) << 16) | uint16_t(ch2);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot it is named after, which then runs once per row.
class ReferenceCompareTest : public QObject {
    Q_OBJECT
private slots:
    // In each row at least one of the two offsets is 0: either the run starts inside the file or
    // the file starts inside the run.
    void alignsAtTheTestAndCompares_data() {
        QTest::addColumn<QList<int>>("tests");
        QTest::addColumn<int>("referenceAtRunZero"); // the file's sample at the run's sample 0
        QTest::addColumn<int>("runFromFile");        // the run's sample at the file's sample 0
        // The first Test at or after the file's start: the Test seen while recording.
        QTest::newRow("Test at sample 3") << QList<int>{-5, 3, 7} << 3 << 0;
        // Recording began 2 samples after the Test.
        QTest::newRow("recording after the Test") << QList<int>{-2} << 0 << 2;
        // With no Test to align at, the file's sample 0 is expected to fall on the run's sample 0.
        QTest::newRow("no tests listed") << QList<int>{} << 0 << 0;
    }
    void alignsAtTheTestAndCompares() {
        QFETCH(QList<int>, tests);
        QFETCH(int, referenceAtRunZero);
        QFETCH(int, runFromFile);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("golden.csv"));
        // The CSV carries no rate line here, so the 1000 Hz checked below comes from the sidecar.
        Write(path, Csv(20, ""));
        Write(path + QStringLiteral(".json"), Sidecar(1000, tests, 20));
        Result<ReferenceCodes> load = ReadReference(path);
        QVERIFY2(load, qPrintable(load.Why()));
        QCOMPARE(*load->rateHz, 1000.0);
        // The rate is checked before the codes are moved into the comparison, since load is not to
        // be read after that.
        QVERIFY(CheckReferenceRate(*load, 1000).Ok());

        // The run: 30 samples, ch1 as the reference, ch2 off by 3 codes on every other one.
        ReferenceCompare compare(std::move(load).Value(), SampleFormat::Signed16x2, 2);
        std::vector<uint32_t> words;
        for (int i = 0; i < 30; ++i) {
            // With the Test at sample 3, the run's sample 0 carries the file's sample 3. With the
            // recording begun 2 samples late, the run's samples 0 and 1 get k = -2 and -1, which
            // have no counterpart in the file and must stay out of the overlap.
            const int k = i - runFromFile + referenceAtRunZero; // the file's sample
            words.push_back(Word(100 * k, -k + (i % 2 ? 3 : 0)));
        }
        // In two blocks, as ticks bring them.
        compare.Consume(0, std::span(words).first(7));
        // The first argument is the run's sample number of the block's first word. The cut at 7
        // lies inside the overlap in every row, so the position in the reference and the sums must
        // carry over from one block to the next.
        compare.Consume(7, std::span(words).subspan(7));
        // The file's 20 samples less those before the run began: 17 in the first row, 20 in the
        // others. The run's 30 samples reach past the file's end each time, and the surplus must
        // not count.
        const uint64_t overlap = uint64_t(20 - referenceAtRunZero);
        const ChannelComparison ch1 = compare.Channel(0), ch2 = compare.Channel(1);
        QCOMPARE(ch1.overlap, overlap);
        QCOMPARE(*ch1.withinPct, 100.0);
        QCOMPARE(*ch1.rmsDiff, 0.0);
        // The odd run samples among the overlap are 3 codes off: outside a tolerance of 2.
        uint64_t odd = 0;
        // Counted by the run's numbering, because the 3 codes were added by the parity of i, not
        // of k. The first row covers samples 0 to 16 with 8 odd ones, the second 2 to 21 with 10.
        for (uint64_t i = uint64_t(runFromFile); i < uint64_t(runFromFile) + overlap; ++i)
            odd += i % 2;
        QCOMPARE(ch2.overlap, overlap);
        QCOMPARE(*ch2.withinPct, 100.0 * double(overlap - odd) / double(overlap));
        // Each odd sample adds 3 squared, the rest add 0: 8 odd ones of 17 give the root of 72 /
        // 17, about 2.06.
        QCOMPARE(*ch2.rmsDiff, std::sqrt(9.0 * double(odd) / double(overlap)));
    }

    void rateFromTheCsvWithoutASidecar() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("golden.csv"));
        Write(path, Csv(5, "# rate_hz: 500\n"));
        const Result<ReferenceCodes> load = ReadReference(path);
        QVERIFY2(load, qPrintable(load.Why()));
        QCOMPARE(*load->rateHz, 500.0);
        QCOMPARE(load->codes[0].size(), size_t(5));
        // Index 0 is ch1, so its last code is 100 * 4.
        QCOMPARE(load->codes[0][4], 400);
        QCOMPARE(CheckReferenceRate(*load, 1000).Why(),
                 QStringLiteral("the reference was recorded at 500 Hz, the run is at 1000 Hz"));
    }

    void refusesWhatItCantCompare_data() {
        // A bare string literal streamed into a row is stored as a QString, so the name and
        // problem columns have that type; the CSV has to be wrapped as a QByteArray to match its
        // own.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing") << "none.csv" << QByteArray() << "no such file";
        QTest::newRow("no rate") << "golden.csv" << Csv(3, "") << "it gives no rate";
        QTest::newRow("not a recording")
            << "golden.csv" << QByteArray("a,b\n1,2\n") << "it is not a recording's CSV";
        QTest::newRow("a code that is no number")
            << "golden.csv" << QByteArray("sample,time_s,word,ch1,ch2\n0,,0,x,1\n")
            << "sample 0: ch1 \"x\" is not a whole number";
        // This CSV lacks a rate as well, yet the extension is the problem that must be reported.
        QTest::newRow("another extension") << "golden.txt" << Csv(3, "") << "does not end in .csv";
    }
    void refusesWhatItCantCompare() {
        QFETCH(QString, name);
        QFETCH(QByteArray, csv);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // An empty csv stands for a file that is never created, as the "missing" row needs.
        if (!csv.isEmpty())
            Write(path, csv);
        const Result<ReferenceCodes> load = ReadReference(path);
        QVERIFY(!load);
        // Whatever the cause, the message must open with the full path of the file that was asked
        // for.
        QVERIFY2(load.Why().startsWith(QStringLiteral("Reference \"%1\": ").arg(path)),
                 qPrintable(load.Why()));
        QVERIFY2(load.Why().contains(problem), qPrintable(load.Why()));
    }
    // Two accounts of one recording that disagree can't both be right: refused, naming both.
    // A link loop says so rather than "no such file".
    void refusesDisagreementsNamingBoth_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("sidecar");
        QTest::addColumn<QString>("problem");
        QTest::newRow("rates") << QByteArray("# rate_hz: 500\n") << Sidecar(1000, {})
                               << "golden.csv was recorded at 500 Hz, its sidecar";
        // The CSV names a format but no rate, so the format is the one thing the two files
        // disagree on.
        QTest::newRow("formats")
            << QByteArray("# sample_format: u16x2 (Two 16-bit channels, unsigned)\n")
            << Sidecar(1000, {}).replace("\"rate\"", "\"sampleFormat\": \"s16x2\", \"rate\"")
            << "golden.csv holds u16x2 samples, its sidecar";
        // "loop" is a marker for the test body, not a sidecar's content.
        QTest::newRow("a link loop")
            << QByteArray() << QByteArray("loop") << "too many levels of symbolic links";
    }
    void refusesDisagreementsNamingBoth() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, sidecar);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("golden.csv"));
        if (sidecar == "loop") {
            // golden.csv points to other.csv and other.csv back to golden.csv. The first link is
            // made while its target does not exist yet, which a symbolic link allows.
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("other.csv")), path));
            QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("other.csv"))));
        } else {
            Write(path, Csv(5, header.constData()));
            Write(path + QStringLiteral(".json"), sidecar);
        }
        const Result<ReferenceCodes> load = ReadReference(path);
        QVERIFY(!load);
        QVERIFY2(load.Why().contains(problem), qPrintable(load.Why()));
        // The loop row has no sidecar to name, so it is excused from this check.
        QVERIFY2(sidecar == "loop" || load.Why().contains(path + QStringLiteral(".json says")),
                 qPrintable(load.Why()));
    }

    // A golden run is a recording like any other: a file or sidecar the recorder could not
    // have written is refused, naming what is wrong, rather than compared.
    void refusesAMalformedRecording_data() {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QByteArray>("sidecar");
        QTest::addColumn<QString>("problem");
        // Kept const and copied for each edit, so every row starts from the same valid sidecar and
        // differs in one place.
        const QByteArray side = Sidecar(1000, {0});
        QByteArray gap = Csv(5, "");
        gap.replace("\n2,,", "\n7,,");
        // The list has the full 56 entries, so the count is right and the refusal has to come from
        // "zz" not being hexadecimal.
        QByteArray hexWords = "\"words\": [";
        for (int r = 0; r < 56; ++r)
            hexWords += r ? ", \"zz\"" : "\"zz\"";
        QTest::newRow("another version")
            << Csv(5, "") << QByteArray(side).replace("\"version\": 1", "\"version\": 2")
            << "golden.csv.json is not a recording's sidecar";
        QTest::newRow("another file type")
            << Csv(5, "") << QByteArray(side).replace("\"csv\"", "\"wav\"")
            << "golden.csv.json says the recording is wav, but";
        QTest::newRow("a sample missing")
            << gap << side << "golden.csv, line 5, holds sample 7 where 2 was due";
        QTest::newRow("another count")
            << Csv(4, "") << side << "golden.csv holds 4 samples, its sidecar says 5";
        QTest::newRow("words that are no words")
            << Csv(5, "")
            << QByteArray(side).replace("{\"testSample\": 0",
                                        "{\"testSample\": 0, " + hexWords + "]")
            << "a Test's words are not 56 hexadecimal words";
        // Both samples lie within the recording's 0 to 4, which leaves their order as the fault.
        QTest::newRow("an event ending before it began")
            << Csv(5, "")
            << QByteArray(side).replace(
                   "\"events\": []", "\"events\": [{\"sample\": 3, \"sampleLast\": 1, \"row\": 0, "
                                     "\"oldWord\": \"0\", \"newWord\": \"1\"}]")
            << "an event's sampleLast 1 lies before its sample 3";
    }
    void refusesAMalformedRecording() {
        QFETCH(QByteArray, csv);
        QFETCH(QByteArray, sidecar);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("golden.csv"));
        Write(path, csv);
        Write(path + QStringLiteral(".json"), sidecar);
        const Result<ReferenceCodes> load = ReadReference(path);
        QVERIFY(!load);
        QVERIFY2(load.Why().contains(problem), qPrintable(load.Why()));
    }

    // Codes of another sample format are other numbers: such a run is not compared.
    void formatOfTheRunChecked_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("sidecar");
        QTest::newRow("from the CSV")
            << QByteArray("# rate_hz: 1000\n# sample_format: u16x2 (Two 16-bit channels, "
                          "unsigned)\n")
            << QByteArray();
        // The sidecar supplies both the rate and the format here, as the CSV has neither.
        QTest::newRow("from the sidecar")
            << QByteArray()
            << Sidecar(1000, {}).replace("\"rate\"", "\"sampleFormat\": \"u16x2\", \"rate\"");
    }
    void formatOfTheRunChecked() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, sidecar);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("golden.csv"));
        Write(path, Csv(5, header.constData()));
        if (!sidecar.isEmpty())
            Write(path + QStringLiteral(".json"), sidecar);
        const Result<ReferenceCodes> load = ReadReference(path);
        QVERIFY2(load, qPrintable(load.Why()));
        // A check that passes gives an empty reason. Reading succeeds in both rows: the format
        // matters only once it is held against the run's.
        QCOMPARE(CheckReferenceFormat(*load, SampleFormat::Unsigned16x2).Why(), QString());
        QCOMPARE(CheckReferenceFormat(*load, SampleFormat::Signed16x2).Why(),
                 QStringLiteral("the reference holds u16x2 samples, the run is read as s16x2"));
    }
};

// No application object is created; the tests work on files and values and need no event loop.
QTEST_APPLESS_MAIN(ReferenceCompareTest)
#include "ReferenceCompareTest.moc"
