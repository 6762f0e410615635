// tornavex-cli records against the local store: list, export as JSON Lines and CSV, and
// what it refuses.
#include "../cli/CliRun.h"
#include "RecordKeeping.h"
#include "RecordQuery.h"
#include "RecordSamples.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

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
        Result json =
            Cli({QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--json"),
                 QStringLiteral("--verdict"), QStringLiteral("FAIL")});
        QCOMPARE(json.code, 0);
        const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(array.size(), 1);
        QCOMPARE(array[0].toObject().value(u"serial").toString(), QStringLiteral("SN,1\"q"));
        QCOMPARE(array[0].toObject().value(u"measures").toArray().size(), 1);

        const QString jsonl = dir_.path() + QStringLiteral("/out.jsonl");
        Result exported = Cli({QStringLiteral("records"), QStringLiteral("export"), jsonl});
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
        const Result result = Cli(args);
        QCOMPARE(result.code, code);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
    }
};

QTEST_GUILESS_MAIN(TestRecordsCli)
#include "tst_records_cli.moc"
