// Every JSON file the programs read is refused alike for a key given twice in one object (Qt
// would keep the last, a reader sees the first) and for a text no store can hold: the scan
// on its own, then each kind of file through its own reader.
#include "params/JsonStrict.h"
#include "params/ParamFile.h"
#include "steps/RecordingEdges.h"
#include "tuning/PlantFile.h"
#include "verdict/LimitsFile.h"
#include "verdict/ReferenceCompare.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace tornavex;

namespace {

// A failed open marks the test as failed but returns only from this helper, so the caller goes on
// to its reader. The file is flushed and closed when it goes out of scope, before a reader opens
// it.
void Write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// bytes with text put just inside its first object.
QByteArray Inserted(QByteArray bytes, const QByteArray &text) {
    // The text has to end in a comma, since the object's own first key follows it directly:
    // "gain": -7, goes in front of the rest. The array is taken by value, so the shared samples
    // stay as they are.
    return bytes.insert(bytes.indexOf('{') + 1, text);
}

const QByteArray Limits = R"({"format": "tornavex-limits", "version": 1, "name": "bench A",
    "seconds": 2.5, "limits": [{"measure": "ch1.peakPeak", "low": 10}]})";

// samplesWritten is 1 to agree with the single data row of Csv below; change the two together.
const QByteArray Sidecar = R"({"format": "tornavex-recording", "version": 1, "rate": 1000,
    "fileType": "csv", "sampleFormat": "s16x2", "samplesWritten": 1, "tests": [],
    "events": []})";

const QByteArray Csv = "sample,time_s,word,ch1,ch2\n0,0,00010002,1,2\n";

// Reads bytes as one kind of file; the reader's refusal, or empty when it took the file.
using Reader = std::function<QString(const QByteArray &bytes, const QString &folder)>;

} // namespace

Q_DECLARE_METATYPE(Reader)

class JsonFilesTest : public QObject {
    Q_OBJECT
private slots:
    // An empty problem means the scan must accept the text; otherwise the message has to contain
    // the given words.
    void scan_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("problem");
        QTest::newRow("plain") << QByteArray(R"({"a": 1, "b": [1, "x"]})") << "";
        // The position is that of the opening quote of the second "a": byte 0 is the brace and
        // byte 17 that quote.
        QTest::newRow("a key twice") << QByteArray(R"({"a": 1, "b": 2, "a": 3})")
                                     << "the key \"a\" is given twice in one object (at byte 17)";
        QTest::newRow("twice once escaped")
            << QByteArray("{\"ab\": 1, \"\\u0061b\": 2}") << "the key \"ab\" is given twice";
        QTest::newRow("same key in two objects")
            << QByteArray(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})") << "";
        QTest::newRow("twice in an inner object")
            << QByteArray(R"({"l": [{"m": 1}, {"m": 1, "m": 2}]})") << "the key \"m\"";
        QTest::newRow("value equal to a key") << QByteArray(R"({"a": "a", "b": "a"})") << "";
        // A scan that ended a key at the escaped quote would see the same key start twice and
        // refuse a valid text.
        QTest::newRow("quote inside a key") << QByteArray("{\"a\\\"b\": 1, \"a\\\"c\": 2}") << "";
        QTest::newRow("NUL") << QByteArray("{\"name\": \"a\\u0000b\"}")
                             << "a text holds a NUL character (at byte 9)";
        QTest::newRow("NUL in a key") << QByteArray("{\"\\u0000\": 1}") << "NUL character";
        QTest::newRow("lone high surrogate")
            << QByteArray("{\"name\": \"\\ud800\"}") << "an unpaired surrogate U+D800";
        QTest::newRow("lone low surrogate")
            << QByteArray("{\"name\": \"x\\uDC00y\"}") << "an unpaired surrogate U+DC00";
        QTest::newRow("a pair") << QByteArray("{\"name\": \"\\ud83d\\ude00 \\u00e9\"}") << "";
    }
    void scan() {
        QFETCH(QByteArray, json);
        QFETCH(QString, problem);
        // Qt's parser has to take each sample, so a refusal below comes from the strict rules and
        // not from broken JSON.
        QVERIFY(!QJsonDocument::fromJson(json).isNull());
        const QString got = CheckStrictJson(json).Why();
        QVERIFY2(problem.isEmpty() ? got.isEmpty() : got.contains(problem), qPrintable(got));
    }

    void eachReaderRefuses_data() {
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QByteArray>("good");
        QTest::addColumn<QByteArray>("insert");
        QTest::addColumn<QString>("problem");
        const Reader params = [](const QByteArray &bytes, const QString &) {
            return ReadParamSet(bytes, u".").Why();
        };
        const Reader limits = [](const QByteArray &bytes, const QString &) {
            return ReadLimits(bytes).Why();
        };
        const Reader plant = [](const QByteArray &bytes, const QString &folder) {
            Write(folder + QStringLiteral("/plant.json"), bytes);
            return ReadPlantFile(folder + QStringLiteral("/plant.json")).Why();
        };
        // A recording's sidecar, read as a golden run's and as identification's.
        const Reader reference = [](const QByteArray &bytes, const QString &folder) {
            // The sidecar is found by name, as the recording's path with .json added, so both
            // files have to be written before the reader runs.
            Write(folder + QStringLiteral("/run.csv"), Csv);
            Write(folder + QStringLiteral("/run.csv.json"), bytes);
            return ReadReference(folder + QStringLiteral("/run.csv")).Why();
        };
        const Reader identify = [](const QByteArray &bytes, const QString &folder) {
            Write(folder + QStringLiteral("/run.csv"), Csv);
            Write(folder + QStringLiteral("/run.csv.json"), bytes);
            return ReadRecordingEdges(folder + QStringLiteral("/run.csv")).Why();
        };
        IdentifiedPlant p;
        p.gain = 0.5;
        p.delaySamples = 1;
        p.rateHz = 1000;
        // Plant and parameter samples come from the program's own writers, so they follow the
        // format when it changes.
        const QByteArray plantBytes = QJsonDocument(PlantJson(p)).toJson();
        const QByteArray paramsBytes = ParamFileBytes(DefaultParamSet(u"."), QDateTime());
        // The duplicate key goes in first with a bad value and the good one follows. Qt keeps the
        // last, so a reader without the strict scan would see only the good value and take the
        // file.
        const struct {
            const char *kind;
            Reader reader;
            QByteArray good;
            QByteArray key;
        } kinds[] = {{"parameters", params, paramsBytes, R"("format": "x", )"},
                     {"limits", limits, Limits, R"("seconds": -5, )"},
                     {"plant", plant, plantBytes, R"("gain": -7, )"},
                     {"reference sidecar", reference, Sidecar, R"("rate": 50, )"},
                     {"identify sidecar", identify, Sidecar, R"("rate": 50, )"}};
        for (const auto &k : kinds) {
            // Shows that the untouched sample is accepted, so the refusals in the next three rows
            // are due to the inserted text alone.
            QTest::addRow("%s, good", k.kind) << k.reader << k.good << QByteArray() << "";
            QTest::addRow("%s, a key twice", k.kind)
                << k.reader << k.good << k.key << "is given twice in one object";
            // The expected words are those of the scan, so a refusal merely for the extra "note"
            // key wouldn't pass.
            QTest::addRow("%s, NUL", k.kind)
                << k.reader << k.good << QByteArray("\"note\": \"a\\u0000b\", ")
                << "a text holds a NUL character";
            QTest::addRow("%s, half a pair", k.kind)
                << k.reader << k.good << QByteArray("\"note\": \"\\ud800\", ")
                << "a text holds an unpaired surrogate U+D800";
        }
    }
    void eachReaderRefuses() {
        QFETCH(Reader, reader);
        QFETCH(QByteArray, good);
        QFETCH(QByteArray, insert);
        QFETCH(QString, problem);
        // A new folder for each row, removed at the end, so no reader can pick up a file left by
        // an earlier row.
        QTemporaryDir dir;
        const QString got = reader(insert.isEmpty() ? good : Inserted(good, insert), dir.path());
        QVERIFY2(problem.isEmpty() ? got.isEmpty() : got.contains(problem), qPrintable(got));
    }
};

QTEST_GUILESS_MAIN(JsonFilesTest)
#include "JsonFilesTest.moc"
