// The shared store on a real PostgreSQL server started for these tests: two stations at
// once, the server going away mid-run, a wrong password, hostile text.
#include "cli/CliRun.h"
#include "testrecords/PgCluster.h"
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordRow.h"
#include "testrecords/RecordSamples.h"
#include "testrecords/RecordStore.h"

#include <QJsonArray>
#include <QProcess>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

using namespace tornavex;

namespace {

// Runs a station writing count records; returns its output lines.
QStringList Station(const QString &station, int count, const QString &connection,
                    const QString &localDir) {
    // The writer is a separate process, so two stations share no memory, only the server; a call
    // blocks its thread until the process ends.
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The folder goes into a copy of the environment handed to the child. Setting it with qputenv
    // instead would let two Station calls on two threads overwrite each other's folder.
    env.insert(QStringLiteral("TORNAVEX_RECORDS_DIR"), localDir);
    writer.setProcessEnvironment(env);
    writer.start(QStringLiteral(WRITER), {station, QString::number(count), connection});
    // The limit is 4 minutes. A writer that runs over it or can't be started gives an empty list,
    // which the caller sees as 0 lines instead of 200.
    if (!writer.waitForFinished(240000))
        return {};
    // Skipping empty parts drops the piece after the last newline, so 200 printed lines give
    // exactly 200 entries.
    return QString::fromUtf8(writer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Qt Test runs the private slots: initTestCase once, then init before each case. The one server
// lives through all the cases, so a case that takes it down has to bring it up again before the
// next init uses it.
class TestRecordsShared : public QObject {
    Q_OBJECT
    PgCluster server_;
    // Holds the local stores and the password file; QTemporaryDir removes it with everything in it
    // when the test object goes.
    QTemporaryDir dir_;

    // The argument is pasted onto the query as it is, so it must be a whole clause with its WHERE,
    // and only fixed text belongs there. Left out, every row is counted. The table must exist:
    // init drops it, and the first record sent to the server brings it back.
    qint64 Rows(const QString &where = QString()) {
        return server_.Number(QStringLiteral("SELECT COUNT(*) FROM tornavex_records ") + where);
    }

private slots:
    void initTestCase() {
        // Start returns an empty string on success and the reason otherwise. A failure here makes
        // Qt Test skip all the cases.
        const QString error = server_.Start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(dir_.isValid());
        // A value inherited from the shell is cleared, since the cases name their shared store
        // themselves or, in the push case, start without one.
        qunsetenv("TORNAVEX_RECORDS");
    }
    void init() {
        // Each case is a station with a fresh local store against an empty shared one.
        static int station = 0;
        // The counter is static and goes up before use, so the cases get station1, station2 and so
        // on. No case finds records or a queue left by an earlier one.
        const QString local = dir_.path() + QStringLiteral("/station%1").arg(++station);
        qputenv("TORNAVEX_RECORDS_DIR", local.toLocal8Bit());
        // IF EXISTS lets this pass before the first case, when there are no tables, and the raised
        // message level hides the notice PostgreSQL would then print. Dropping the table also
        // takes away any constraint or renamed column a case left behind when it failed halfway.
        server_.Admin(QStringLiteral("SET client_min_messages TO warning; DROP TABLE IF EXISTS "
                                     "tornavex_records, tornavex_schema CASCADE"));
    }

    void twoStationsAtOnce() {
        QStringList a;
        QStringList b;
        // std::launch::async forces a new thread at once. The default policy may put the work off
        // until get(), and the stations would then run one after the other.
        auto other = std::async(std::launch::async, [&] {
            return Station(QStringLiteral("B"), 200, server_.Connection(),
                           dir_.path() + QStringLiteral("/b"));
        });
        // A runs on this thread while B runs on the other. Each has its own local folder, so the
        // shared tables are the only place they can collide.
        a = Station(QStringLiteral("A"), 200, server_.Connection(),
                    dir_.path() + QStringLiteral("/a"));
        // Waits for B to finish; the counts below are meaningless while either is still writing.
        b = other.get();
        QCOMPARE(a.size(), 200);
        QCOMPARE(b.size(), 200);
        for (const QString &line : a + b)
            QVERIFY2(line.contains(QStringLiteral("\t1\t1\t0\tsent to ")), qPrintable(line));
        // 400 rows and 400 distinct ids together show that nothing was lost, nothing stored twice
        // and no id given out by both stations.
        QCOMPARE(Rows(), 400);
        QCOMPARE(server_.Number(QStringLiteral("SELECT COUNT(DISTINCT id) FROM tornavex_records")),
                 400);
        QCOMPARE(Rows(QStringLiteral("WHERE station = 'A'")), 200);
        // Neither station finds any tables at the start, so both may try to set up the schema at
        // the same moment. It still has to end at the current version.
        QCOMPARE(server_.Number(QStringLiteral("SELECT MAX(version) FROM tornavex_schema")),
                 RecordSchemaVersion);
    }

    // Records kept while the server is away wait, and sync delivers each once.
    void serverAwayThenSync() {
        // Taken once and reused, so the same store is addressed before, during and after the
        // outage.
        const QString connection = server_.Connection();
        for (int i = 0; i < 5; ++i)
            QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("up")), connection)
                        .sent);
        QCOMPARE(server_.Down(), QString());
        // Declared outside the loop because the message of the last of the seven results is
        // checked after it.
        KeepResult kept;
        for (int i = 0; i < 7; ++i) {
            kept =
                KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("down")), connection);
            QVERIFY(kept.keptLocally);
            QVERIFY(!kept.sent);
            // The count includes the record just kept: 1 after the first, 7 after the last.
            QCOMPARE(kept.waiting, i + 1);
        }
        QVERIFY2(kept.message.startsWith(QStringLiteral("kept locally, 7 waiting (")),
                 qPrintable(kept.message));
        // The reason in the parentheses has to say which server could not be reached.
        QVERIFY2(kept.message.contains(server_.Folder()), qPrintable(kept.message));
        ::Result sync = Cli({QStringLiteral("records"), QStringLiteral("sync"),
                             QStringLiteral("--records"), connection});
        // An unreachable server makes sync exit with 1 and report on stderr, with all 7 still
        // queued. Result is written with :: because the using directive also brings in
        // tornavex::Result, and the bare name would be ambiguous.
        QCOMPARE(sync.code, 1);
        QVERIFY2(sync.err.contains(QStringLiteral("7 waiting")), qPrintable(sync.err));

        QCOMPARE(server_.Up(), QString());
        // Still the 5 sent before the outage: the restart kept them, and the 7 don't travel until
        // sync is run.
        QCOMPARE(Rows(), 5);
        sync = Cli({QStringLiteral("records"), QStringLiteral("sync"), QStringLiteral("--records"),
                    connection});
        QCOMPARE(sync.code, 0);
        QVERIFY2(sync.out.startsWith(QStringLiteral("7 sent to ")), qPrintable(sync.out));
        QVERIFY2(sync.out.contains(QStringLiteral(", 0 waiting")), qPrintable(sync.out));
        // 5 sent before the outage plus the 7 that waited.
        QCOMPARE(Rows(), 12);
        QCOMPARE(Rows(QStringLiteral("WHERE serial = 'down'")), 7);

        // Sent but not marked (a crash between the server's commit and ours): a resend
        // must not double them.
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenLocal(LocalStorePath());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &local = *opened;
        // Works directly on the local database, putting the id of every local record back in the
        // outbox. The local store keeps records after they are sent, so this queues all 12, the 5
        // early ones included.
        QSqlQuery requeue(local->Database());
        QVERIFY(requeue.exec(QStringLiteral(
            "INSERT INTO tornavex_outbox (id, queued) SELECT id, 'x' FROM tornavex_records")));
        QCOMPARE(local->Waiting(), 12);
        // SyncWaiting is given only the shared connection and finds the local store through the
        // environment set in init.
        const SyncResult again = SyncWaiting(connection);
        QVERIFY2(again.ok, qPrintable(again.message));
        // The queue empties although the server already had every id, so a resend counts as
        // delivered; the row counts below show it added nothing.
        QCOMPARE(again.waiting, 0);
        QCOMPARE(Rows(), 12);
        QCOMPARE(server_.Number(QStringLiteral("SELECT COUNT(DISTINCT id) FROM tornavex_records")),
                 12);
    }

    void wrongPassword() {
        QFile passfile(dir_.path() + QStringLiteral("/pgpass"));
        QVERIFY(passfile.open(QIODevice::WriteOnly));
        // The fields are host, port, database, user and password. The stars match any server, so
        // only the user name bench picks this line.
        passfile.write("*:*:*:bench:wrong-secret\n");
        passfile.close();
        // On Unix, libpq ignores a password file that group or others can read, and the login
        // would then fail for lack of a password instead of a wrong one.
        passfile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        qputenv("PGPASSFILE", passfile.fileName().toLocal8Bit());
        const KeepResult kept = KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("pw")),
                                           server_.Connection(QStringLiteral("bench")));
        // Cleared before the checks, because a failing QVERIFY returns from the function at once
        // and would leave the variable set for later cases.
        qunsetenv("PGPASSFILE");
        QVERIFY(kept.keptLocally);
        QVERIFY(!kept.sent);
        QCOMPARE(kept.waiting, 1);
        QVERIFY2(kept.message.contains(QStringLiteral("password authentication failed")),
                 qPrintable(kept.message));
        // Both the wrong and the right password contain this word, so one check shows that neither
        // leaks into the message.
        QVERIFY(!kept.message.contains(QStringLiteral("secret")));

        // The right one in the password file: sent, and the waiting one with it.
        QVERIFY(passfile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The same file is rewritten and keeps the owner-only permissions set above.
        passfile.write("*:*:*:bench:right-secret\n");
        passfile.close();
        qputenv("PGPASSFILE", passfile.fileName().toLocal8Bit());
        const KeepResult next = KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("pw")),
                                           server_.Connection(QStringLiteral("bench")));
        qunsetenv("PGPASSFILE");
        QVERIFY2(next.sent, qPrintable(next.message));
        // Sending a new record also empties the queue: the one refused at login goes along, which
        // gives the two rows counted below.
        QCOMPARE(next.waiting, 0);
        QVERIFY2(next.message.contains(QStringLiteral("with 1 that waited")),
                 qPrintable(next.message));
        QCOMPARE(Rows(QStringLiteral("WHERE serial = 'pw'")), 2);
    }

    // A record the server refuses for what it holds is set apart with the server's reason;
    // the records on either side of it are sent. No driver warning reaches stderr.
    void refusedRecordBlocksNoOther() {
        // The pattern matches any text, so a single warning fails the case. Qt Test forgets it
        // when the function ends, so each case that wants it sets it again.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QString connection = server_.Connection();
        // Sending one record first creates the table, which the ALTER TABLE below needs.
        QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("first")), connection)
                    .sent);
        // Admin returns an empty string on success. PostgreSQL also checks the rows already there,
        // and the one with serial 'first' passes.
        QCOMPARE(server_.Admin(QStringLiteral("ALTER TABLE tornavex_records ADD CONSTRAINT "
                                              "no_poison CHECK (serial <> 'poison')")),
                 QString());
        // Queued oldest first while the server is away: the refused one in the middle.
        QCOMPARE(server_.Down(), QString());
        // Held in a variable because its id is looked for in the output and the very same record
        // is kept a second time further down.
        const QJsonObject poison = SampleRecord(QStringLiteral("A"), QStringLiteral("poison"));
        for (const QJsonObject &record :
             {SampleRecord(QStringLiteral("A"), QStringLiteral("before")), poison,
              SampleRecord(QStringLiteral("A"), QStringLiteral("after"))})
            QVERIFY(KeepRecord(record, connection).keptLocally);
        QCOMPARE(server_.Up(), QString());
        const QString id = poison[QStringLiteral("id")].toString();
        ::Result sync = Cli({QStringLiteral("records"), QStringLiteral("sync"),
                             QStringLiteral("--records"), connection});
        // A refused record doesn't make sync fail: the exit code is 0, and the record counts as
        // refused, not as waiting.
        QCOMPARE(sync.code, 0);
        QVERIFY2(
            sync.out.startsWith(QStringLiteral("2 sent to ")) &&
                sync.out.contains(QStringLiteral(", 0 waiting, 1 refused")) &&
                sync.out.contains(QStringLiteral("refused record %1 (serial poison): ").arg(id)) &&
                sync.out.contains(QStringLiteral("violates check constraint \"no_poison\"")),
            qPrintable(sync.out));
        // The reason, not the whole failing row again.
        QVERIFY2(!sync.out.contains(QStringLiteral("Failing row")) &&
                     !sync.out.contains(QStringLiteral("tornavex-record")),
                 qPrintable(sync.out));
        // These are 'first', 'before' and 'after'; the refusal in the middle did not stop the one
        // behind it.
        QCOMPARE(Rows(), 3);
        QCOMPARE(Rows(QStringLiteral("WHERE serial IN ('before', 'after')")), 2);

        // Listed apart with its reason; a plain sync leaves it, a new record is not held up.
        const ::Result refused =
            Cli({QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--refused")});
        QCOMPARE(refused.code, 0);
        const QStringList lines = refused.out.split(u'\n', Qt::SkipEmptyParts);
        // A header and the one refused record. This check also guards lines[1] below, as a failing
        // QCOMPARE returns.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].contains(QStringLiteral("\tpoison\t")) && lines[1].contains(id) &&
                     lines[1].endsWith(QStringLiteral("violates check constraint \"no_poison\"")),
                 qPrintable(lines[1]));
        // The message is compared whole, so it may mention neither a waiting record nor the
        // refused one.
        const KeepResult next =
            KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("next")), connection);
        QVERIFY2(next.sent &&
                     next.message == QStringLiteral("sent to %1/postgres").arg(server_.Folder()),
                 qPrintable(next.message));
        // Keeping a record with an id the local store already has still reports it as kept. The
        // retry below sends exactly one, so no second copy was made.
        const KeepResult again = KeepRecord(poison, connection);
        QVERIFY(again.keptLocally);

        // Once the rule is gone, --retry-refused sends it.
        QCOMPARE(
            server_.Admin(QStringLiteral("ALTER TABLE tornavex_records DROP CONSTRAINT no_poison")),
            QString());
        // The server would now take the record, but a refusal is remembered locally and plain sync
        // passes over it, so 0 are sent.
        sync = Cli({QStringLiteral("records"), QStringLiteral("sync"), QStringLiteral("--records"),
                    connection});
        QVERIFY2(sync.out.startsWith(QStringLiteral("0 sent")), qPrintable(sync.out));
        sync = Cli({QStringLiteral("records"), QStringLiteral("sync"), QStringLiteral("--records"),
                    connection, QStringLiteral("--retry-refused")});
        QCOMPARE(sync.code, 0);
        QVERIFY2(sync.out.startsWith(QStringLiteral("1 sent to ")), qPrintable(sync.out));
        QCOMPARE(Rows(QStringLiteral("WHERE serial = 'poison'")), 1);
    }

    // A record refused as it is kept says so and is not said to be sent.
    void refusedAsItIsKept() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QString connection = server_.Connection();
        // Creates the table, so that the constraint can be added to it.
        QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("first")), connection)
                    .sent);
        QCOMPARE(server_.Admin(QStringLiteral("ALTER TABLE tornavex_records ADD CONSTRAINT "
                                              "no_poison CHECK (serial <> 'poison')")),
                 QString());
        // Here the server is up, so the refusal comes back in the result of KeepRecord itself and
        // not from a later sync.
        const KeepResult kept =
            KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("poison")), connection);
        QVERIFY(kept.keptLocally);
        QVERIFY(kept.refused);
        QVERIFY(!kept.sent);
        // A refused record is not queued, so it doesn't count as waiting even though it was not
        // sent.
        QCOMPARE(kept.waiting, 0);
        QVERIFY2(kept.message.startsWith(QStringLiteral("kept locally; ")) &&
                     kept.message.contains(QStringLiteral("(serial poison): new row")),
                 qPrintable(kept.message));
    }

    // A column the server renamed says which, and the records wait for the layout to be
    // put right: it is the store's fault, not theirs.
    void renamedColumnSaysWhich() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QString connection = server_.Connection();
        QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("first")), connection)
                    .sent);
        // Every insert now fails whatever the record holds, unlike a CHECK, which turns down
        // particular values.
        QCOMPARE(server_.Admin(
                     QStringLiteral("ALTER TABLE tornavex_records RENAME COLUMN serial TO sn")),
                 QString());
        const KeepResult kept =
            KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("second")), connection);
        QVERIFY(kept.keptLocally);
        // Not marked refused, so it stays in the queue and needs no --retry-refused later.
        QVERIFY(!kept.sent && !kept.refused);
        QCOMPARE(kept.waiting, 1);
        QVERIFY2(kept.message.contains(QStringLiteral("its table can't take records: column "
                                                      "\"serial\"")) &&
                     !kept.message.contains(QStringLiteral("syntax error")),
                 qPrintable(kept.message));
        // With the old name back, the ordinary sync below delivers the one waiting record; 'first'
        // was sent before the rename.
        QCOMPARE(server_.Admin(
                     QStringLiteral("ALTER TABLE tornavex_records RENAME COLUMN sn TO serial")),
                 QString());
        const SyncResult sync = SyncWaiting(connection);
        QVERIFY2(sync.ok && sync.sent == 1, qPrintable(sync.message));
    }

    // Records kept before a shared store was set go only when pushed, each once.
    void pushSendsWhatWasKeptBefore() {
        // The empty connection means no shared store, so the two records are kept locally without
        // being queued for one.
        for (const char *serial : {"old1", "old2"})
            QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), QLatin1String(serial)), QString())
                        .keptLocally);
        const QStringList records{QStringLiteral("--records"), server_.Connection()};
        ::Result r = Cli(QStringList{"records", "sync"} + records);
        // Having nothing queued is no error: sync exits with 0, sends 0 and only mentions the 2
        // older records.
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("0 sent")) &&
                     r.out.contains(QStringLiteral("2 kept before a shared store was set")),
                 qPrintable(r.out));
        // Push first queues the records that were never meant for a shared store, then sends the
        // queue in the same run.
        r = Cli(QStringList{"records", "push"} + records);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("2 kept before a shared store was set queued; "
                                                 "2 sent to ")),
                 qPrintable(r.out));
        // The first push took both, so a second finds 0 to queue and the table stays at 2 rows.
        r = Cli(QStringList{"records", "push"} + records);
        QVERIFY2(r.out.startsWith(QStringLiteral("0 kept before")), qPrintable(r.out));
        QCOMPARE(Rows(), 2);
    }

    // A store at schema 2 with records in it is migrated in place: the columns SQL can
    // query, the records read back as they were, and the queries docs/records.md shows.
    void migratedFromSchemaTwo() {
        // Builds a record with one measure and limits 1 to 2: 1.5 and 1.25 are inside and pass,
        // 2.5 is above and fails. The same verdict goes on the record and its measure.
        const auto record = [](const char *serial, const char *verdict, const char *started,
                               double rms) {
            QJsonObject r = SampleRecord(QStringLiteral("A"), QLatin1String(serial),
                                         QLatin1String(verdict), QLatin1String(started));
            r[QStringLiteral("measures")] =
                QJsonArray{QJsonObject{{QStringLiteral("measure"), QStringLiteral("ch1.rms")},
                                       {QStringLiteral("value"), rms},
                                       {QStringLiteral("low"), 1},
                                       {QStringLiteral("high"), 2},
                                       {QStringLiteral("marginal"), 0},
                                       {QStringLiteral("verdict"), QLatin1String(verdict)},
                                       {QStringLiteral("reason"), QJsonValue::Null}}};
            return r;
        };
        // Two records on one day and one on the next, with SN1 in both, give the queries below
        // something to group. The odd milliseconds would show up any rounding of the times.
        const QList<QJsonObject> records{record("SN1", "PASS", "2026-12-14T08:00:00.125Z", 1.5),
                                         record("SN2", "FAIL", "2026-12-14T09:30:00.250Z", 2.5),
                                         record("SN1", "PASS", "2026-12-15T10:00:00.001Z", 1.25)};
        {
            // The second argument holds the store at schema 2. The enclosing block closes this
            // connection before the store is opened again.
            const tornavex::Result<std::unique_ptr<RecordStore>> opened =
                RecordStore::OpenShared(server_.Connection(), 2);
            QVERIFY2(opened, qPrintable(opened.Why()));
            const std::unique_ptr<RecordStore> &old = *opened;
            QCOMPARE(old->SchemaVersion(), 2);
            std::vector<RecordRow> rows;
            for (const QJsonObject &r : records) {
                const tornavex::Result<RecordRow> row = RowFromRecord(r);
                // Why() is empty on success, so comparing it prints the reason if a record can't
                // be made into a row, before *row is used.
                QCOMPARE(row.Why(), QString());
                rows.push_back(*row);
            }
            QCOMPARE(old->KeepAll(rows).Why(), QString());
        }
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenShared(server_.Connection());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &store = *opened;
        // The store was at 2 when last closed, so opening it without a version is what moved it to
        // 3, with the three records in place.
        QCOMPARE(store->SchemaVersion(), 3);
        QSqlQuery query(store->Database());
        // ORDER BY 1 sorts by column name, which fixes the order ended, record, started of the
        // expected list.
        QVERIFY(query.exec(QStringLiteral(
            "SELECT column_name, data_type FROM information_schema.columns WHERE table_name = "
            "'tornavex_records' AND column_name IN ('record', 'started', 'ended') ORDER BY 1")));
        QStringList types;
        while (query.next())
            types << query.value(0).toString() + u' ' + query.value(1).toString();
        QCOMPARE(types, (QStringList{QStringLiteral("ended timestamp with time zone"),
                                     QStringLiteral("record jsonb"),
                                     QStringLiteral("started timestamp with time zone")}));
        QVERIFY(query.exec(QStringLiteral(
            "SELECT indexdef FROM pg_indexes WHERE indexname = 'tornavex_records_serial'")));
        QVERIFY(query.next());
        // The column order matters: with serial first, the index serves a search for one serial,
        // with its records in order of time.
        QVERIFY2(query.value(0).toString().endsWith(QStringLiteral("(serial, started)")),
                 qPrintable(query.value(0).toString()));
        // Only one row was fetched, so the query is still active until it is finished here.
        query.finish();

        // Read back as they were kept: the times to the millisecond, the records whole.
        const ::Result listed =
            Cli({QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--json"),
                 QStringLiteral("--records"), server_.Connection()});
        QCOMPARE(listed.code, 0);
        const QJsonArray back = QJsonDocument::fromJson(listed.out.toUtf8()).array();
        QCOMPARE(back.size(), 3);
        // The list comes newest first while records is oldest first, so back[0] is matched with
        // records[2]. Whole objects are compared, so a dropped null such as the measure's reason
        // would fail.
        for (qsizetype i = 0; i < 3; ++i)
            QCOMPARE(back[i].toObject(), records[2 - i]);
        // Entry 0 of the split is the header and entry 1 the newest record. value() gives an empty
        // string if that line is absent, so the check fails cleanly instead of reading past the
        // end.
        const ::Result text = Cli({QStringLiteral("records"), QStringLiteral("list"),
                                   QStringLiteral("--records"), server_.Connection()});
        QVERIFY2(text.out.split(u'\n').value(1).startsWith(
                     QStringLiteral("2026-12-15T10:00:00.001Z\tPASS\tSN1\t")),
                 qPrintable(text.out));

        // The two queries of docs/records.md, as written there.
        QFile docs(QStringLiteral(DOCS));
        QVERIFY(docs.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(docs.readAll());
        QStringList sql;
        // Each turn finds an opening fence, steps over its 7 characters and takes the text up to
        // the closing fence. The next search starts inside that text, and the loop ends when
        // indexOf returns -1.
        for (qsizetype at = 0; (at = page.indexOf(QStringLiteral("```sql\n"), at)) >= 0;) {
            at += 7;
            sql << page.mid(at, page.indexOf(QStringLiteral("```"), at) - at);
        }
        // The page is picked apart by position, so adding, removing or reordering an sql block
        // there means changing the expectations below.
        QCOMPARE(sql.size(), 2);
        const auto rows = [&](const QString &statement) {
            QStringList found;
            QSqlQuery q(store->Database());
            // The error text is returned as the only row, so the comparison that fails shows what
            // the server objected to.
            if (!q.exec(statement))
                return QStringList{q.lastError().text()};
            while (q.next()) {
                QStringList cells;
                // Starts at 1 because column 0 is the day, formatted separately below.
                for (int c = 1; c < q.record().count(); ++c)
                    cells << q.value(c).toString();
                // Converting to UTC before taking the date makes the printed day the UTC one,
                // whatever zone the driver's value is in.
                found << q.value(0).toDateTime().toUTC().date().toString(Qt::ISODate) + u' ' +
                             cells.join(u' ');
            }
            return found;
        };
        // On the 14th, 1 PASS among 2 records gives 50; on the 15th, the single record passed,
        // giving 100.
        QCOMPARE(rows(sql[0]), (QStringList{QStringLiteral("2026-12-14 2 1 50"),
                                            QStringLiteral("2026-12-15 1 1 100")}));
        // The 14th has the values 1.5 and 2.5: mean 2, smallest 1.5, largest 2.5. The 15th has
        // only 1.25, so all three are the same.
        QCOMPARE(rows(sql[1]), (QStringList{QStringLiteral("2026-12-14 2 1.5 2.5 1 2"),
                                            QStringLiteral("2026-12-15 1.25 1.25 1.25 1 1")}));
    }

    void hostileSerialIsText() {
        // Pasted into a statement, this would close the quoted value and its bracket, drop the
        // table and comment out the rest.
        const QString serial = QStringLiteral("'); DROP TABLE tornavex_records;--");
        const KeepResult kept =
            KeepRecord(SampleRecord(QStringLiteral("A"), serial), server_.Connection());
        QVERIFY2(kept.sent, qPrintable(kept.message));
        // The same text goes in as a search filter, so reading is tried as well as writing.
        const ::Result listed =
            Cli({QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--serial"),
                 serial, QStringLiteral("--records"), server_.Connection()});
        QCOMPARE(listed.code, 0);
        QCOMPARE(listed.out.count(u'\n'), 2); // the header and the record
        QVERIFY(listed.out.contains(serial));
        // Being able to count at all shows that the table is still there, with the one record in
        // it.
        QCOMPARE(Rows(), 1);
    }
};

// Supplies a main() with a QCoreApplication, so the tests need no display. The moc file is
// included after it because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestRecordsShared)
#include "tst_records_shared.moc"
