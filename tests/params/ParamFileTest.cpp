// The parameter file's own decisions: which text may stand over which word, decimal separators
// across locales, and the helpers the command-line tool builds on.
#include "params/ParamFile.h"
#include "params/NumberRules.h"
#include "params/RowRules.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace tornavex;

namespace {

// The default file with one row's text and word replaced.
QByteArray WithRow(int row, const QString &text, const QString &word,
                   const QString &separator = QStringLiteral(".")) {
    // The pair is patched into the finished JSON instead of going through ApplyRowText, so a text
    // and word that contradict each other still reach the reader.
    QJsonObject json = ParamSetJson(DefaultParamSet(separator), QDateTime::currentDateTimeUtc());
    QJsonArray rows = json.value(QLatin1String("registers")).toArray();
    // Qt's JSON arrays and objects are values, so rows and entry are copies. Each has to be stored
    // back in its parent, entry into rows and rows into json, or the edit is lost.
    QJsonObject entry = rows[row].toObject();
    entry[QStringLiteral("text")] = text;
    entry[QStringLiteral("word")] = word;
    rows[row] = entry;
    json[QStringLiteral("registers")] = rows;
    return QJsonDocument(json).toJson();
}

} // namespace

// Each test slot with a _data partner runs once per row of that partner's table; the others run
// once. The tests share no state: each builds its own ParamSet, file bytes or temporary folder.
class ParamFileTest : public QObject {
    Q_OBJECT
private slots:
    // A float row's text may differ from its word only as that word's display form.
    void textOverWord_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("accepted");
        // 00307333 has an all-zero exponent, so it is a subnormal, about 4.4e-39. The text 0 reads
        // as word 00000000, which differs, yet it passes as that number's display form.
        QTest::newRow("start-up 0 over subnormal") << 5 << "0"
                                                   << "00307333" << true;
        QTest::newRow("0 over negative zero") << 1 << "0"
                                              << "80000000" << true;
        QTest::newRow("-0 reads as its word") << 1 << "-0"
                                              << "80000000" << true;
        // The word may come without leading zeros: 1 is 00000001, about 1.4e-45.
        QTest::newRow("0 over the smallest subnormal") << 1 << "0"
                                                       << "1" << true;
        // 1e-45 lies between 0 and the smallest float, about 1.4e-45, and is nearer to the latter,
        // so it rounds to word 00000001.
        QTest::newRow("1e-45 reads as its word") << 1 << "1e-45"
                                                 << "00000001" << true;
        // 3B83126F is 1.024 / 256, the float nearest to 0.004. The row below puts .005 over the
        // same word and is refused.
        QTest::newRow("display form, rounded") << 29 << ".004"
                                               << "3B83126F" << true;
        // 3F800000 is 1.0, which no rounding for display turns into 0.
        QTest::newRow("0 over one") << 24 << "0"
                                    << "3F800000" << false;
        // Equal in value to 0 is not enough: 0.0 neither reads as 00307333 nor is the text that
        // word is displayed as.
        QTest::newRow("0.0 over subnormal") << 5 << "0.0"
                                            << "00307333" << false;
        QTest::newRow("hand-edited text") << 29 << ".005"
                                          << "3B83126F" << false;
        // Row 0 is read as hexadecimal, not as a float, so it has no rounded display form to
        // excuse a difference.
        QTest::newRow("row 0 must agree") << 0 << "3"
                                          << "00000004" << false;
        QTest::newRow("row 0 leading zeros") << 0 << "0003"
                                             << "3" << true;
        // 7FC00000 is a quiet NaN. It is refused even though text and word name the same thing.
        QTest::newRow("not-a-number word") << 1 << "NAN"
                                           << "7FC00000" << false;
    }
    void textOverWord() {
        QFETCH(int, row);
        QFETCH(QString, text);
        QFETCH(QString, word);
        QFETCH(bool, accepted);
        const Result<ParamSet> load = ReadParamSet(WithRow(row, text, word), u".");
        QCOMPARE(load.Ok(), accepted);
        // Why() has to be empty exactly when the load is Ok, so a refusal without a reason fails
        // here too.
        QCOMPARE(load.Why().isEmpty(), accepted);
        if (accepted) {
            // The accepted text comes back as it was written, not rewritten from the word: 0003
            // stays 0003.
            QCOMPARE(load->texts[row], text);
            QCOMPARE(load->words[row], *ReadHex(word));
        } else {
            // The reason opens with the row's number and its name, so a user can find the line in
            // a hand-edited file.
            QVERIFY2(load.Why().startsWith(
                         QStringLiteral("row %1 \"%2\": text").arg(row).arg(RegTable[row].Name)),
                     qPrintable(load.Why()));
        }
    }

    // Texts come back in the reader's separator with the same words; rate too.
    void separatorsAcrossLocales_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("read");
        QTest::newRow("comma to full stop") << ","
                                            << ".";
        QTest::newRow("full stop to comma") << "."
                                            << ",";
        QTest::newRow("same") << ","
                              << ",";
    }
    void separatorsAcrossLocales() {
        QFETCH(QString, written);
        QFETCH(QString, read);
        // The set is built and written with one separator and read with the other. The row with
        // equal separators checks that nothing changes when there is nothing to convert.
        ParamSet set = DefaultParamSet(written);
        QVERIFY(ApplyRowText(set, 29, QStringLiteral("1%15").arg(written)));
        set.rate = QStringLiteral("2%15").arg(written);
        const Result<ParamSet> load = ReadParamSet(ParamFileBytes(set, QDateTime()), read);
        QVERIFY2(load, qPrintable(load.Why()));
        // Words hold the numbers as bits and know no separator, so they have to survive the trip
        // unchanged.
        QCOMPARE(load->words, set.words);
        QCOMPARE(load->texts[29], QStringLiteral("1%15").arg(read));
        // Row 12 still has its default text, which shows that conversion covers rows nobody
        // edited.
        QCOMPARE(load->texts[12], QStringLiteral("-0") + read + QStringLiteral("1855"));
        QCOMPARE(load->rate, QStringLiteral("2%15").arg(read));
        QCOMPARE(load->separator, read);
        // The converted texts must still be valid under the set's new separator, or a file from
        // another locale would load as a set with errors.
        QCOMPARE(CountInvalidEntries(*load), 0);
    }

    void wrongSeparatorIsNamed() {
        // WithRow writes a file that states the full stop as its separator. The comma in row 29 is
        // judged against that, not against the comma the reader asks for, and is refused although
        // 3FC00000 is indeed 1.5.
        const Result<ParamSet> load =
            ReadParamSet(WithRow(29, QStringLiteral("1,5"), "3FC00000"), u",");
        QCOMPARE(load.Why(), QStringLiteral("row 29 \"PID Control Kp1\": text \"1,5\" uses \",\" "
                                            "where the decimal separator is \".\""));
    }

    void unreadablePathsSayWhy_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing") << "missing.json"
                                 << "no such file";
        QTest::newRow("a link to nothing") << "dangling.json"
                                           << "no such file";
        QTest::newRow("a link loop") << "loop-a.json"
                                     << "too many levels of symbolic links";
        QTest::newRow("a folder") << "folder.json"
                                  << "not a regular file";
    }
    void unreadablePathsSayWhy() {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        // QFile::link takes the target first and the link second. Targets need not exist:
        // nowhere.json is never made, and loop-a.json points to loop-b.json before that is there.
        // All of these are made for every data row, and the row's name picks the one to open.
        QFile::link(dir.filePath("nowhere.json"), dir.filePath("dangling.json"));
        QFile::link(dir.filePath("loop-b.json"), dir.filePath("loop-a.json"));
        QFile::link(dir.filePath("loop-a.json"), dir.filePath("loop-b.json"));
        QDir(dir.path()).mkdir("folder.json");
        const Result<ParamSet> load = ReadParamFile(dir.filePath(name), u".");
        QVERIFY(!load);
        QVERIFY2(load.Why().contains(problem), qPrintable(load.Why()));
    }

    void rowsByNumberOrName() {
        // A row is found by its number or by its whole name in either case. A number that is no
        // row, a negative one or only the start of a name finds nothing.
        QCOMPARE(FindRow(u"29"), std::optional<int>(29));
        QCOMPARE(FindRow(u"PID Control Kp1"), std::optional<int>(29));
        QCOMPARE(FindRow(u"pid control kp1"), std::optional<int>(29));
        QCOMPARE(FindRow(u"56"), std::nullopt);
        QCOMPARE(FindRow(u"-1"), std::nullopt);
        QCOMPARE(FindRow(u"PID Control"), std::nullopt);
    }

    // What --set does: the text always, the word only when it reads; the count follows.
    void applyingTextsAndCounting() {
        ParamSet set = DefaultParamSet(u".");
        QCOMPARE(CountInvalidEntries(set), 0);
        QVERIFY(ApplyRowText(set, 0, QStringLiteral("ffffffff")));
        QCOMPARE(set.words[0], 0xFFFFFFFFu);
        // 1e39 is beyond the largest float, about 3.4e38. The call reports failure, keeps the text
        // for the user to correct and leaves the word at its last good value.
        QVERIFY(!ApplyRowText(set, 29, QStringLiteral("1e39")));
        QCOMPARE(set.words[29], DefaultWord(29));
        QCOMPARE(set.texts[29], QStringLiteral("1e39"));
        set.start = QStringLiteral("0x3E0FF");
        // The two are row 29, whose text has no word, and the start command, refused with its 0x
        // prefix. Row 0 was changed too but is valid.
        QCOMPARE(CountInvalidEntries(set), 2);
        // Only words are compared: row 29's text differs from the default but its word does not,
        // so row 0 alone is listed.
        QCOMPARE(DifferingRows(set, DefaultParamSet(u".")), std::vector<int>{0});
        // An invalid set is never written: it would be refused when opened.
        QVERIFY(SaveParamFile(QDir::temp().filePath(QStringLiteral("never.json")), set)
                    .Why()
                    .startsWith(QStringLiteral("the set does not pass its own checks")));
        // The refusal has to come before the file is created. A never.json already in the temp
        // folder would make this fail.
        QVERIFY(!QFile::exists(QDir::temp().filePath(QStringLiteral("never.json"))));
    }
};

// Runs the tests with a QCoreApplication and no display. The .moc include after it is needed
// because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ParamFileTest)
#include "ParamFileTest.moc"
