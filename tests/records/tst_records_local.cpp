// The local records store and what is built on it: reading the record, the connection
// text, migrations, a damaged file, a full disk, a writer killed mid-run, filters and
// yield. No server here (tst_records_shared has one); the command is in tst_records_cli.
#include "../cli/CliRun.h"
#include "RecordKeeping.h"
#include "RecordQuery.h"
#include "RecordRow.h"
#include "RecordSamples.h"
#include "RecordStore.h"
#include "RecordsConnection.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>

using namespace tornavex;

namespace {

QStringList Ids(RecordStore &store, const RecordFilter &filter) {
    QStringList ids;
    QSqlQuery query = FindRecords(store, filter, false);
    while (query.next())
        ids << query.value(0).toString();
    return ids;
}

} // namespace

class TestRecordsLocal : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString Path() const { return dir_.path() + QStringLiteral("/records.sqlite"); }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        UseEmptyLocalStore(dir_.path());
    }

    void recordChecked_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("format") << "format" << QJsonValue("other") << "\"format\"";
        QTest::newRow("version") << "version" << QJsonValue(2) << "\"version\"";
        QTest::newRow("id braces")
            << "id" << QJsonValue("{6f1c2d4e-0000-4000-8000-000000000001}") << "\"id\"";
        QTest::newRow("id text") << "id" << QJsonValue("run-7") << "\"id\"";
        QTest::newRow("serial number") << "serial" << QJsonValue(12) << "\"serial\"";
        QTest::newRow("serial NUL") << "serial"
                                    << QJsonValue(QStringLiteral("SN\u0000"
                                                                 "1"))
                                    << "\"serial\" holds a NUL";
        QTest::newRow("deviceId text") << "deviceId" << QJsonValue("0x1234") << "\"deviceId\"";
        QTest::newRow("started") << "started" << QJsonValue("yesterday") << "\"started\"";
        QTest::newRow("verdict") << "verdict" << QJsonValue("OK") << "\"verdict\"";
    }
    void recordChecked() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, reason);
        QJsonObject record = SampleRecord(QStringLiteral("A"), QStringLiteral("SN1"));
        RecordRow row;
        QCOMPARE(RowFromRecord(record, row), QString());
        QCOMPARE(row.started, QStringLiteral("2026-12-15T19:30:01.123Z"));
        record[key] = value;
        QVERIFY(RowFromRecord(record, row).contains(reason));
        const KeepResult kept = KeepRecord(record, QString());
        QVERIFY(!kept.keptLocally);
        QVERIFY2(kept.message.contains(reason), qPrintable(kept.message));
    }

    void connectionRead_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("error");
        QTest::newRow("pairs") << "host=/run/db port=5433 dbname=tests user=bench"
                               << "/run/db/tests"
                               << "dbname='tests' host='/run/db' port='5433' user='bench'"
                               << "";
        QTest::newRow("quoted") << "dbname='my db' host=db.lab application_name='a\\'b'"
                                << "db.lab/my db"
                                << "application_name='a\\'b' dbname='my db' host='db.lab'"
                                << "";
        QTest::newRow("uri") << "postgresql://bench@db.lab:5432/tests?sslmode=require"
                             << "db.lab/tests"
                             << "dbname='tests' host='db.lab' port='5432' sslmode='require' "
                                "user='bench'"
                             << "";
        QTest::newRow("uri socket") << "postgresql:///tests?host=/run/db"
                                    << "/run/db/tests"
                                    << "dbname='tests' host='/run/db'"
                                    << "";
        QTest::newRow("service") << "service=lab"
                                 << "service lab"
                                 << "service='lab'"
                                 << "";
        QTest::newRow("no database") << "host=db.lab user=bench"
                                     << ""
                                     << ""
                                     << "names no database";
        QTest::newRow("uri no database") << "postgresql://db.lab"
                                         << ""
                                         << ""
                                         << "names no database";
        QTest::newRow("password pair") << "dbname=t password=hunter2"
                                       << ""
                                       << ""
                                       << "holds a password";
        QTest::newRow("password uri") << "postgresql://bench:hunter2@db.lab/t"
                                      << ""
                                      << ""
                                      << "postgresql://bench:***@db.lab/t";
        QTest::newRow("no value") << "dbname"
                                  << ""
                                  << ""
                                  << "has no value";
        QTest::newRow("open quote") << "dbname='t"
                                    << ""
                                    << ""
                                    << "no closing quote";
    }
    void connectionRead() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, options);
        QFETCH(QString, error);
        const SharedTarget target = ParseSharedConnection(text);
        QCOMPARE(target.shown, shown);
        QCOMPARE(target.options, options);
        if (error.isEmpty())
            QCOMPARE(target.error, QString());
        else
            QVERIFY2(target.error.contains(error), qPrintable(target.error));
        QVERIFY(!target.error.contains(QStringLiteral("hunter2")));
    }

    void passwordMasked_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::newRow("uri") << "postgresql://bench:hunter2@db.lab/t"
                             << "postgresql://bench:***@db.lab/t";
        QTest::newRow("uri at in password") << "postgresql://bench:hun@ter2@db.lab/t"
                                            << "postgresql://bench:***@db.lab/t";
        QTest::newRow("uri without") << "postgresql://bench@db.lab/t"
                                     << "postgresql://bench@db.lab/t";
        QTest::newRow("pairs") << "dbname=t password='hunter2'"
                               << "dbname=t password=***";
        QTest::newRow("pairs without") << "dbname=t user=b"
                                       << "dbname=t user=b";
    }
    void passwordMasked() {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(MaskedConnection(text), masked);
    }

    // A store left at schema 1 by an older Tornavex is brought to 2, its records kept.
    void olderSchemaMigrated() {
        const QJsonObject record = SampleRecord(QStringLiteral("A"), QStringLiteral("SN1"));
        RecordRow row;
        QCOMPARE(RowFromRecord(record, row), QString());
        QString error;
        {
            const auto store = RecordStore::OpenLocal(Path(), error, 1);
            QVERIFY2(store, qPrintable(error));
            QCOMPARE(store->SchemaVersion(), 1);
            QCOMPARE(store->Keep(row, false), QString());
        }
        const auto store = RecordStore::OpenLocal(Path(), error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(store->SchemaVersion(), RecordSchemaVersion);
        QSqlQuery query(store->Database());
        QVERIFY(query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' "
                                          "AND name LIKE 'tornavex_records_%' ORDER BY name")));
        QStringList indexes;
        while (query.next())
            indexes << query.value(0).toString();
        QCOMPARE(indexes, (QStringList{QStringLiteral("tornavex_records_serial"),
                                       QStringLiteral("tornavex_records_started")}));
        QCOMPARE(Ids(*store, {}), QStringList{row.id});
        query.finish();
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
    }

    void newerSchemaRefused() {
        QString error;
        {
            const auto store = RecordStore::OpenLocal(Path(), error);
            QVERIFY2(store, qPrintable(error));
            QSqlQuery query(store->Database());
            QVERIFY(query.exec(QStringLiteral("INSERT INTO tornavex_schema VALUES (9)")));
        }
        QVERIFY(!RecordStore::OpenLocal(Path(), error));
        QVERIFY2(error.contains(QStringLiteral("version 9")), qPrintable(error));
    }

    // A damaged file is moved aside whole and a fresh store takes its place.
    void damagedStoreMovedAside() {
        QFile file(Path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray junk = QByteArray("not a database at all ").repeated(400);
        file.write(junk);
        file.close();
        const KeepResult kept =
            KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("SN1")), QString());
        QVERIFY2(kept.keptLocally, qPrintable(kept.message));
        QVERIFY2(kept.message.contains(QStringLiteral("moved to")), qPrintable(kept.message));
        const QStringList aside =
            QDir(dir_.path()).entryList({QStringLiteral("records.sqlite.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QFile moved(dir_.path() + u'/' + aside.front());
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), junk);
        QString error;
        const auto store = RecordStore::OpenLocal(Path(), error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(store->Notice(), QString());
        QCOMPARE(Ids(*store, {}).size(), 1);
    }

    // Every record a writer reported as kept is there after it is killed mid-write.
    void killedWriterLosesNothing() {
        QProcess writer;
        writer.start(QStringLiteral(WRITER),
                     {QStringLiteral("K"), QStringLiteral("100000"), QStringLiteral("-")});
        QVERIFY(writer.waitForStarted());
        QStringList reported;
        QByteArray pending;
        while (reported.size() < 150 && writer.waitForReadyRead(30000)) {
            pending += writer.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> cells = pending.left(end).split('\t');
                pending.remove(0, end + 1);
                QCOMPARE(cells.value(1), QByteArray("1"));
                reported << QString::fromLatin1(cells[0]);
            }
        }
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());
        QVERIFY(reported.size() >= 150);
        QString error;
        const auto store = RecordStore::OpenLocal(Path(), error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(store->Notice(), QString());
        const QStringList kept = Ids(*store, {});
        for (const QString &id : reported)
            QVERIFY2(kept.contains(id), qPrintable(id));
        QSqlQuery check(store->Database());
        QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
    }

    // A disk that takes no more: the record is refused whole, with the reason, and the
    // store stays readable with what it held.
    void fullDiskKeepsNothingHalf() {
        const KeepResult before =
            KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("SN1")), QString());
        QVERIFY(before.keptLocally);
        QProcess writer;
        writer.setChildProcessModifier([] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{2048, 2048};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        writer.start(QStringLiteral(WRITER),
                     {QStringLiteral("F"), QStringLiteral("1"), QStringLiteral("-")});
        QVERIFY(writer.waitForFinished(30000));
        const QStringList cells = QString::fromUtf8(writer.readAllStandardOutput()).split(u'\t');
        QCOMPARE(cells.size(), 5);
        QCOMPARE(cells[1], QStringLiteral("0"));
        QVERIFY2(cells[4].startsWith(QStringLiteral("The record was not kept")) &&
                     cells[4].contains(QStringLiteral("I/O error")),
                 qPrintable(cells[4]));
        QString error;
        const auto store = RecordStore::OpenLocal(Path(), error);
        QVERIFY2(store, qPrintable(error));
        QCOMPARE(Ids(*store, {}).size(), 1);
        QSqlQuery check(store->Database());
        QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
    }

    void keptOnceUnchanged() {
        QJsonObject record = SampleRecord(QStringLiteral("A"), QStringLiteral("SN1"));
        const KeepResult first = KeepRecord(record, QString());
        QVERIFY(first.keptLocally);
        QCOMPARE(first.message, QStringLiteral("kept in ") + Path());
        QCOMPARE(first.waiting, 0);
        // The same id again does not overwrite: records never change once written.
        record[QStringLiteral("serial")] = QStringLiteral("SN2");
        QVERIFY(KeepRecord(record, QString()).keptLocally);
        QString error;
        const auto store = RecordStore::OpenLocal(Path(), error);
        QVERIFY(store);
        QSqlQuery query = FindRecords(*store, {}, true);
        QVERIFY(query.next());
        QCOMPARE(query.value(3).toString(), QStringLiteral("SN1"));
        QVERIFY(!query.next());
    }

    void injectionStoredAsText() {
        const QString serial = QStringLiteral("'); DROP TABLE tornavex_records;--");
        QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), serial), QString()).keptLocally);
        const Result listed = Cli({QStringLiteral("records"), QStringLiteral("list"),
                                   QStringLiteral("--serial"), serial});
        QCOMPARE(listed.code, 0);
        QCOMPARE(listed.out.count(u'\n'), 2); // the header and the record
        QVERIFY(listed.out.contains(serial));
    }

    void filtersAndYield() {
        struct Run {
            const char *serial, *verdict, *started, *board;
        };
        const Run runs[] = {
            {"SN1", "FAIL", "2026-12-01T08:00:00Z", "Quorlan DAQ-2 #0"},
            {"SN1", "PASS", "2026-12-02T08:00:00Z", "Quorlan DAQ-2 #0"},
            {"SN2", "PASS", "2026-12-03T08:00:00Z", "Quorlan DAQ-4 #1"},
            {"SN3", "MARGINAL", "2026-12-04T08:00:00Z", "Quorlan DAQ-2 #0"},
            {"SN4", "PASS", "2026-12-05T08:00:00Z", "Other 100%_x"},
        };
        for (const Run &run : runs)
            QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), QLatin1String(run.serial),
                                            QLatin1String(run.verdict), QLatin1String(run.started),
                                            QLatin1String(run.board)),
                               QString())
                        .keptLocally);
        QString error;
        const auto store = RecordStore::OpenLocal(Path(), error);
        QVERIFY(store);
        const auto serials = [&](const RecordFilter &filter) {
            QStringList found;
            QSqlQuery query = FindRecords(*store, filter, false);
            while (query.next())
                found << query.value(3).toString();
            return found.join(u' ');
        };
        QCOMPARE(serials({}), QStringLiteral("SN4 SN3 SN2 SN1 SN1"));
        QCOMPARE(serials({.serial = QStringLiteral("SN1")}), QStringLiteral("SN1 SN1"));
        QCOMPARE(serials({.board = QStringLiteral("daq-4")}), QStringLiteral("SN2"));
        QCOMPARE(serials({.board = QStringLiteral("%_")}), QStringLiteral("SN4"));
        QCOMPARE(serials({.verdict = QStringLiteral("pass")}), QStringLiteral("SN4 SN2 SN1"));
        QCOMPARE(serials({.since = ParseRecordTime(QStringLiteral("2026-12-02")),
                          .until = ParseRecordTime(QStringLiteral("2026-12-04"))}),
                 QStringLiteral("SN2 SN1"));
        const YieldFigures all = YieldOf(*store, {}, error);
        QCOMPARE(error, QString());
        QCOMPARE(all.tested, 5);
        QCOMPARE(all.passed, 3);
        QCOMPARE(all.serials, 4);
        QCOMPARE(all.firstPassSerials, 2); // SN1 failed first, SN3 was marginal
        QCOMPARE(YieldText(all), QStringLiteral("Yield 3 / 5 passed (60.0 %), first-pass 2 / 4 "
                                                "serials (50.0 %)"));
        // Within a window the first record there counts as the first pass.
        const YieldFigures later =
            YieldOf(*store, {.since = ParseRecordTime(QStringLiteral("2026-12-02"))}, error);
        QCOMPARE(later.firstPassSerials, 3);
    }
};

QTEST_GUILESS_MAIN(TestRecordsLocal)
#include "tst_records_local.moc"
