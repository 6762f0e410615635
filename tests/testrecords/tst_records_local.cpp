// The local records store and what is built on it: reading the record, the connection
// text, migrations, a damaged file, a full disk, a writer killed mid-run, filters and
// yield. No server here (tst_records_shared has one); the command is in tst_records_cli.
#include "cli/CliRun.h"
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordQuery.h"
#include "testrecords/RecordRow.h"
#include "testrecords/RecordSamples.h"
#include "testrecords/RecordStore.h"
#include "testrecords/RecordsConnection.h"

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

// A store of count records, closed again (its journal checkpointed into the file).
void FillStore(const QString &path, int count) {
    const tornavex::Result<std::unique_ptr<RecordStore>> opened = RecordStore::OpenLocal(path);
    QVERIFY2(opened, qPrintable(opened.Why()));
    const std::unique_ptr<RecordStore> &store = *opened;
    std::vector<RecordRow> rows;
    for (int i = 0; i < count; ++i) {
        const tornavex::Result<RecordRow> row =
            RowFromRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("SN%1").arg(i)));
        QCOMPARE(row.Why(), QString());
        rows.push_back(*row);
    }
    QCOMPARE(store->KeepAll(rows).Why(), QString());
}

// Writes noise over three pages of the file, as a failing disk would.
void DamagePages(const QString &path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 pages = file.size() / 4096;
    QVERIFY(pages > 8);
    quint32 noise = 12345;
    for (qint64 page : {qint64(3), pages / 2, pages - 2}) {
        QByteArray bytes(4096, '\0');
        for (char &c : bytes)
            c = char((noise = noise * 1664525u + 1013904223u) >> 24);
        QVERIFY(file.seek(page * 4096));
        QCOMPARE(file.write(bytes), qint64(4096));
    }
}

QStringList AsideFiles(const QString &folder) {
    return QDir(folder).entryList({QStringLiteral("records.sqlite.corrupt-*")}, QDir::Files,
                                  QDir::Name);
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
        QTest::newRow("NUL deep inside")
            << "limits"
            << QJsonValue(QJsonObject{{QStringLiteral("name"), QStringLiteral("a\u0000b")}})
            << "the record's \"limits\".\"name\" holds a NUL character";
        QTest::newRow("half a pair in a measure")
            << "measures"
            << QJsonValue(
                   QJsonArray{QJsonObject{{QStringLiteral("reason"), QString(QChar(0xD800))}}})
            << "the record's \"measures\"[0].\"reason\" holds an unpaired surrogate U+D800";
        QTest::newRow("serial with an escape")
            << "serial" << QJsonValue("SN\x1b[2J")
            << "\"serial\" can't be kept: it holds the control character U+001B";
        QTest::newRow("operator too long")
            << "operator" << QJsonValue(QString(129, u'a')) << "129 characters long";
        QTest::newRow("deviceId text") << "deviceId" << QJsonValue("0x1234") << "\"deviceId\"";
        QTest::newRow("started") << "started" << QJsonValue("yesterday") << "\"started\"";
        QTest::newRow("verdict") << "verdict" << QJsonValue("OK") << "\"verdict\"";
    }
    void recordChecked() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, reason);
        QJsonObject record = SampleRecord(QStringLiteral("A"), QStringLiteral("SN1"));
        const tornavex::Result<RecordRow> row = RowFromRecord(record);
        QCOMPARE(row.Why(), QString());
        QCOMPARE(row->started, QStringLiteral("2026-12-15T19:30:01.123Z"));
        record[key] = value;
        QVERIFY(RowFromRecord(record).Why().contains(reason));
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
        const tornavex::Result<SharedTarget> target = ParseSharedConnection(text);
        QCOMPARE(target ? target->shown : QString(), shown);
        QCOMPARE(target ? target->options : QString(), options);
        if (error.isEmpty())
            QCOMPARE(target.Why(), QString());
        else
            QVERIFY2(target.Why().contains(error), qPrintable(target.Why()));
        QVERIFY(!target.Why().contains(QStringLiteral("hunter2")));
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
        const tornavex::Result<RecordRow> row = RowFromRecord(record);
        QCOMPARE(row.Why(), QString());
        {
            const tornavex::Result<std::unique_ptr<RecordStore>> opened =
                RecordStore::OpenLocal(Path(), 1);
            QVERIFY2(opened, qPrintable(opened.Why()));
            const std::unique_ptr<RecordStore> &store = *opened;
            QCOMPARE(store->SchemaVersion(), 1);
            QCOMPARE(store->Keep(*row, false).Why(), QString());
        }
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenLocal(Path());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &store = *opened;
        QCOMPARE(store->SchemaVersion(), RecordSchemaVersion);
        QSqlQuery query(store->Database());
        QVERIFY(query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' "
                                          "AND name LIKE 'tornavex_records_%' ORDER BY name")));
        QStringList indexes;
        while (query.next())
            indexes << query.value(0).toString();
        QCOMPARE(indexes, (QStringList{QStringLiteral("tornavex_records_serial"),
                                       QStringLiteral("tornavex_records_started")}));
        QCOMPARE(Ids(*store, {}), QStringList{row->id});
        query.finish();
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        // One row per measure, as the shared store's view gives them.
        query.finish();
        QVERIFY(query.exec(QStringLiteral("SELECT record_id, serial, board, started, measure, "
                                          "value, low, high, verdict FROM tornavex_measures")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), row->id);
        QCOMPARE(query.value(1).toString(), QStringLiteral("SN1"));
        QCOMPARE(query.value(3).toString(), row->started);
        QCOMPARE(query.value(4).toString(), QStringLiteral("rms1"));
        QCOMPARE(query.value(5).toDouble(), 1.5);
        QCOMPARE(query.value(6).toDouble(), 1.0);
        QCOMPARE(query.value(7).toDouble(), 2.0);
        QCOMPARE(query.value(8).toString(), QStringLiteral("PASS"));
        QVERIFY(!query.next());
        // Kept before any shared store: offered to records push.
        QCOMPARE(store->Unshared(), 1);
    }

    void newerSchemaRefused() {
        {
            const tornavex::Result<std::unique_ptr<RecordStore>> opened =
                RecordStore::OpenLocal(Path());
            QVERIFY2(opened, qPrintable(opened.Why()));
            const std::unique_ptr<RecordStore> &store = *opened;
            QSqlQuery query(store->Database());
            QVERIFY(query.exec(QStringLiteral("INSERT INTO tornavex_schema VALUES (9)")));
        }
        const tornavex::Result<std::unique_ptr<RecordStore>> newer = RecordStore::OpenLocal(Path());
        QVERIFY(!newer);
        QVERIFY2(newer.Why().contains(QStringLiteral("version 9")), qPrintable(newer.Why()));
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
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenLocal(Path());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &store = *opened;
        QCOMPARE(store->Notice(), QString());
        QCOMPARE(Ids(*store, {}).size(), 1);
    }

    // A store with damaged pages is never listed or exported in part: the command fails,
    // naming why, and the file goes aside; a record kept next goes into a fresh store.
    void damagedPagesNeverPassForTheStore_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("list") << QStringList{"records", "list"};
        QTest::newRow("list, JSON") << QStringList{"records", "list", "--json"};
        QTest::newRow("export") << QStringList{"records", "export", "out.csv"};
    }
    void damagedPagesNeverPassForTheStore() {
        QFETCH(QStringList, command);
        FillStore(Path(), 100);
        DamagePages(Path());
        const QString out = dir_.filePath(QStringLiteral("out.csv"));
        command.replaceInStrings(QStringLiteral("out.csv"), out);
        const ::Result r = Cli(command);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("was damaged")) &&
                     r.err.contains(QStringLiteral("it was moved to")),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QVERIFY(!QFile::exists(out));
        QCOMPARE(AsideFiles(dir_.path()).size(), 1);

        // The next record is kept, in a fresh store, never in the damaged file.
        FillStore(Path(), 100);
        DamagePages(Path());
        const KeepResult kept =
            KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("after")), QString());
        QVERIFY2(kept.keptLocally, qPrintable(kept.message));
        QVERIFY2(kept.message.contains(QStringLiteral("was damaged")), qPrintable(kept.message));
        QCOMPARE(AsideFiles(dir_.path()).size(), 2);
        const ::Result listed = Cli({QStringLiteral("records"), QStringLiteral("list")});
        QCOMPARE(listed.code, 0);
        QCOMPARE(listed.out.count(u'\n'), 2); // the header and the one record
        QVERIFY(listed.out.contains(QStringLiteral("\tafter\t")));
    }

    // A store already open that turns out damaged when read says so, rather than ending
    // its list early.
    void damageFoundByAReadIsSaid() {
        FillStore(Path(), 300);
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenLocal(Path());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &store = *opened;
        QSqlQuery small(store->Database());
        QVERIFY(small.exec(QStringLiteral("PRAGMA cache_size = 1")));
        DamagePages(Path());
        int seen = 0;
        const QString error =
            ForEachRecord(*store, {}, [&](const QJsonObject &) { return ++seen, true; }).Why();
        QVERIFY2(error.contains(QStringLiteral("the store is damaged")), qPrintable(error));
        QVERIFY(seen < 300);
        QVERIFY(!store->Damaged().isEmpty());
    }

    // Two stores found damaged in the same second keep both files.
    void setAsideNamesAreUnique() {
        const QString stem = Path() + QStringLiteral(".corrupt-");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const QDateTime &t : {now, now.addSecs(1)}) {
            QFile taken(stem + t.toString(QStringLiteral("yyyyMMddTHHmmss")));
            QVERIFY(taken.open(QIODevice::WriteOnly));
            taken.write("earlier");
        }
        QFile damaged(Path());
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("now");
        damaged.close();
        const tornavex::Result<QString> notice =
            RecordStore::SetAside(Path(), QStringLiteral("test"));
        QVERIFY2(notice, qPrintable(notice.Why()));
        const QStringList aside = AsideFiles(dir_.path());
        QCOMPARE(aside.size(), 3);
        for (const QString &name : aside) {
            QFile file(dir_.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), name.endsWith(QStringLiteral("-2")) ? QByteArray("now")
                                                                         : QByteArray("earlier"));
        }
        const QStringList fresh = aside.filter(QRegularExpression(QStringLiteral("-2$")));
        QCOMPARE(fresh.size(), 1);
        QVERIFY2(notice->contains(fresh.front()), qPrintable(*notice));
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
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenLocal(Path());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &store = *opened;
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
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenLocal(Path());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &store = *opened;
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
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenLocal(Path());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &store = *opened;
        QSqlQuery query = FindRecords(*store, {}, true);
        QVERIFY(query.next());
        QCOMPARE(query.value(3).toString(), QStringLiteral("SN1"));
        QVERIFY(!query.next());
    }

    void injectionStoredAsText() {
        const QString serial = QStringLiteral("'); DROP TABLE tornavex_records;--");
        QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), serial), QString()).keptLocally);
        const ::Result listed = Cli({QStringLiteral("records"), QStringLiteral("list"),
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
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenLocal(Path());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &store = *opened;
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
        const tornavex::Result<YieldFigures> read = YieldOf(*store, {});
        QCOMPARE(read.Why(), QString());
        const YieldFigures &all = *read;
        QCOMPARE(all.tested, 5);
        QCOMPARE(all.passed, 3);
        QCOMPARE(all.serials, 4);
        QCOMPARE(all.firstPassSerials, 2); // SN1 failed first, SN3 was marginal
        QCOMPARE(YieldText(all), QStringLiteral("Yield 3 / 5 passed (60.0 %), first-pass 2 / 4 "
                                                "serials (50.0 %)"));
        // Within a window the first record there counts as the first pass.
        const tornavex::Result<YieldFigures> later =
            YieldOf(*store, {.since = ParseRecordTime(QStringLiteral("2026-12-02"))});
        QCOMPARE(later->firstPassSerials, 3);
    }
};

QTEST_GUILESS_MAIN(TestRecordsLocal)
#include "tst_records_local.moc"
