// tornavex-cli records against the local store: list, export as JSON Lines and CSV, and
// what it refuses.
#include "cli/CliRun.h"
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordQuery.h"
#include "testrecords/RecordRow.h"
#include "testrecords/RecordSamples.h"
#include "testrecords/RecordStore.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace tornavex;

class TestRecordsCli : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        // The window's setting lives in QSettings: keep it out of the user's own.
        qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/config")).toLocal8Bit());
    }
    void init() {
        QVERIFY(dir_.isValid());
        UseEmptyLocalStore(dir_.path());
    }

    // --records, then TORNAVEX_RECORDS, then the window's setting.
    void storeChosen_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("none") << ""
                              << ""
                              << ""
                              << "";
        QTest::newRow("setting") << ""
                                 << ""
                                 << "dbname=s"
                                 << "dbname=s";
        QTest::newRow("environment") << ""
                                     << " dbname=e "
                                     << "dbname=s"
                                     << "dbname=e";
        QTest::newRow("option") << "dbname=o"
                                << "dbname=e"
                                << "dbname=s"
                                << "dbname=o";
    }
    void storeChosen() {
        QFETCH(QString, option);
        QFETCH(QString, environment);
        QFETCH(QString, setting);
        QFETCH(QString, chosen);
        SetRecordsSetting(setting);
        qputenv("TORNAVEX_RECORDS", environment.toUtf8());
        QCOMPARE(RecordsConnection(option), chosen);
        QCOMPARE(RecordsSetting(), setting);
        qunsetenv("TORNAVEX_RECORDS");
        SetRecordsSetting(QString());
    }

    void cliListAndExport() {
        QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("SN,1\"q"),
                                        QStringLiteral("FAIL")),
                           QString())
                    .keptLocally);
        QVERIFY(
            KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("SN2"),
                                    QStringLiteral("PASS"), QStringLiteral("2026-12-16T10:00:00Z")),
                       QString())
                .keptLocally);
        ::Result json =
            Cli({QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--json"),
                 QStringLiteral("--verdict"), QStringLiteral("FAIL")});
        QCOMPARE(json.code, 0);
        const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(array.size(), 1);
        QCOMPARE(array[0].toObject().value(u"serial").toString(), QStringLiteral("SN,1\"q"));
        QCOMPARE(array[0].toObject().value(u"measures").toArray().size(), 1);

        const QString jsonl = dir_.path() + QStringLiteral("/out.jsonl");
        ::Result exported = Cli({QStringLiteral("records"), QStringLiteral("export"), jsonl});
        QCOMPARE(exported.code, 0);
        QFile lines(jsonl);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = lines.readAll().split('\n');
        QCOMPARE(rows.size(), 3); // two records and the final line end
        QCOMPARE(QJsonDocument::fromJson(rows[0]).object().value(u"serial").toString(),
                 QStringLiteral("SN2"));

        const QString csv = dir_.path() + QStringLiteral("/out.csv");
        exported = Cli({QStringLiteral("records"), QStringLiteral("export"), csv,
                        QStringLiteral("--since"), QStringLiteral("2026-12-15"),
                        QStringLiteral("--until"), QStringLiteral("2026-12-16")});
        QCOMPARE(exported.code, 0);
        QFile table(csv);
        QVERIFY(table.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(table.readAll());
        QVERIFY(text.startsWith(CsvHeader()));
        QCOMPARE(text.count(QStringLiteral("\r\n")), 2);
        QVERIFY2(text.contains(QStringLiteral(",\"SN,1\"\"q\",")), qPrintable(text));
    }

    // A cell a spreadsheet would run as a formula gets an apostrophe; the JSON Lines keep the
    // text as it is. Measures are the shortest text of their value.
    void csvGuardsFormulas_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cell");
        QTest::newRow("formula") << "serial"
                                 << "=HYPERLINK(\"http://x\")"
                                 << "\"'=HYPERLINK(\"\"http://x\"\")\"";
        QTest::newRow("plus") << "operator"
                              << "+1+2"
                              << "'+1+2";
        QTest::newRow("minus") << "serial"
                               << "-2+3"
                               << "'-2+3";
        QTest::newRow("at") << "operator"
                            << "@SUM(A1)"
                            << "'@SUM(A1)";
        QTest::newRow("tab") << "board"
                             << "\t=1"
                             << "'\t=1";
        QTest::newRow("carriage return") << "station"
                                         << "\r=1"
                                         << "\"'\r=1\"";
        QTest::newRow("inside is text") << "serial"
                                        << "SN=1+2"
                                        << "SN=1+2";
    }
    void csvGuardsFormulas() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, cell);
        QJsonObject record = SampleRecord(QStringLiteral("A"), QStringLiteral("SN1"));
        record[key] = text;
        QJsonArray measures = record[QStringLiteral("measures")].toArray();
        QJsonObject measure = measures[0].toObject();
        measure[QStringLiteral("value")] = 0.08625;
        measures[0] = measure;
        record[QStringLiteral("measures")] = measures;
        const KeepResult kept = KeepRecord(record, QString());
        QVERIFY2(kept.keptLocally, qPrintable(kept.message));
        const QString csv = dir_.filePath(QStringLiteral("out.csv"));
        const ::Result r = Cli({QStringLiteral("records"), QStringLiteral("export"), csv});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QStringLiteral("1 record written to %1\n").arg(csv));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString row = QString::fromUtf8(file.readAll()).mid(CsvHeader().size());
        QVERIFY2(row.contains(u',' + cell + u','), qPrintable(row));
        QVERIFY2(row.contains(QStringLiteral(",rms1=0.08625 PASS,")), qPrintable(row));
        const QString jsonl = dir_.filePath(QStringLiteral("out.jsonl"));
        QCOMPARE(Cli({QStringLiteral("records"), QStringLiteral("export"), jsonl}).code, 0);
        QFile lines(jsonl);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(lines.readLine()).object()[key].toString(), text);
    }

    // Each record is one line of six tab-separated fields under the header, whatever its
    // texts hold; nothing in them reaches the terminal as a control.
    void listEscapesControls_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line end") << "board"
                                  << "B\nfake line"
                                  << "B\\nfake line";
        QTest::newRow("tab") << "station"
                             << "S\textra field"
                             << "S\\textra field";
        QTest::newRow("escape sequence") << "board"
                                         << "B\x1b[2J\x1b]0;title\x07"
                                         << "B\\x1B[2J\\x1B]0;title\\x07";
        QTest::newRow("carriage return") << "station"
                                         << "S\rX"
                                         << "S\\rX";
        QTest::newRow("backslash") << "board"
                                   << "B\\n"
                                   << "B\\\\n";
        QTest::newRow("DEL and C1") << "board" << QStringLiteral("B\u007f\u009b") << "B\\x7F\\x9B";
        QTest::newRow("right to left")
            << "station" << QStringLiteral("S\u202Eevil") << "S\\u202Eevil";
        QTest::newRow("plain text stays")
            << "board" << QStringLiteral("Bänk Ω #1") << QStringLiteral("Bänk Ω #1");
    }
    void listEscapesControls() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QJsonObject record = SampleRecord(QStringLiteral("A"), QStringLiteral("SN1"));
        record[key] = text;
        QVERIFY(KeepRecord(record, QString()).keptLocally);
        const ::Result r =
            Cli({QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--yield")});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n');
        QCOMPARE(lines.size(), 4); // header, record, yield, and the end of the last line
        QCOMPARE(lines[0], QStringLiteral("started\tverdict\tserial\tboard\tstation\tid"));
        const QStringList fields = lines[1].split(u'\t');
        QCOMPARE(fields.size(), 6);
        QCOMPARE(fields[key == u"board" ? 3 : 4], shown);
        for (const QChar c : lines[1])
            QVERIFY2(c == u'\t' ||
                         (c.unicode() >= 0x20 && c.unicode() != 0x7F &&
                          !(c.unicode() >= 0x80 && c.unicode() <= 0x9F) && c.unicode() != 0x202E),
                     qPrintable(lines[1]));
        QCOMPARE(lines[2], QStringLiteral("Yield 1 / 1 passed (100.0 %), first-pass 1 / 1 serials "
                                          "(100.0 %)"));
    }

    // A folder that can't be written still lists and exports, and says why nothing can be
    // kept. Run by the real tool; as root, without the capabilities that write anywhere.
    void readOnlyFolderStillLists() {
        {
            // Closed again, as a station leaves it: no journal beside the file.
            const tornavex::Result<std::unique_ptr<RecordStore>> opened =
                RecordStore::OpenLocal(LocalStorePath());
            QVERIFY2(opened, qPrintable(opened.Why()));
            const std::unique_ptr<RecordStore> &store = *opened;
            for (const char *serial : {"SN1", "SN2"}) {
                const tornavex::Result<RecordRow> row =
                    RowFromRecord(SampleRecord(QStringLiteral("A"), QLatin1String(serial)));
                QCOMPARE(row.Why(), QString());
                QCOMPARE(store->Keep(*row, false).Why(), QString());
            }
        }
        QVERIFY(!QFile::exists(LocalStorePath() + QStringLiteral("-wal")));
        QTemporaryDir out;
        QVERIFY(out.isValid());
        const QString folder = dir_.path();
        const auto run = [&](const QStringList &args) {
            QProcess cli;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TORNAVEX_RECORDS_DIR"), folder);
            env.remove(QStringLiteral("TORNAVEX_RECORDS"));
            cli.setProcessEnvironment(env);
            if (geteuid() == 0)
                cli.start(QStringLiteral("setpriv"),
                          QStringList{QStringLiteral("--bounding-set"),
                                      QStringLiteral("-dac_override,-dac_read_search"),
                                      QStringLiteral("--"), QStringLiteral(CLI)} +
                              args);
            else
                cli.start(QStringLiteral(CLI), args);
            cli.waitForFinished(60000);
            return ::Result{cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput()),
                            QString::fromUtf8(cli.readAllStandardError())};
        };
        const auto permissions = QFile::permissions(folder);
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        const ::Result listed = run({QStringLiteral("records"), QStringLiteral("list")});
        const QString csv = out.filePath(QStringLiteral("out.csv"));
        const ::Result exported = run({QStringLiteral("records"), QStringLiteral("export"), csv});
        QFile::setPermissions(folder, permissions);
        QVERIFY2(listed.code == 0, qPrintable(listed.err));
        QCOMPARE(listed.out.count(u'\n'), 3);
        QVERIFY2(listed.err.contains(QStringLiteral("none can be kept")), qPrintable(listed.err));
        QCOMPARE(exported.code, 0);
        QVERIFY2(exported.err.contains(QStringLiteral("2 records written")),
                 qPrintable(exported.err));
    }

    void cliRefusals_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no action") << QStringList{"records"} << 64 << "records needs";
        QTest::newRow("verdict") << QStringList{"records", "list", "--verdict", "OK"} << 2
                                 << "--verdict 'OK'";
        QTest::newRow("since") << QStringList{"records", "list", "--since", "12/15"} << 2
                               << "--since '12/15'";
        QTest::newRow("export name")
            << QStringList{"records", "export", "out.txt"} << 2 << "must end in .jsonl or .csv";
        QTest::newRow("sync without store")
            << QStringList{"records", "sync"} << 64 << "needs a shared store";
        QTest::newRow("no database")
            << QStringList{"records", "sync", "--records", "host=x"} << 1 << "names no database";
    }
    void cliRefusals() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        const ::Result result = Cli(args);
        QCOMPARE(result.code, code);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    }
};

QTEST_GUILESS_MAIN(TestRecordsCli)
#include "tst_records_cli.moc"
