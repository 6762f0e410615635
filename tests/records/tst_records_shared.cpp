// The shared store on a real PostgreSQL server started for these tests: two stations at
// once, the server going away mid-run, a wrong password, hostile text.
#include "../cli/CliRun.h"
#include "PgCluster.h"
#include "RecordKeeping.h"
#include "RecordSamples.h"
#include "RecordStore.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

using namespace tornavex;

namespace {

// Runs a station writing count records; returns its output lines.
QStringList Station(const QString &station, int count, const QString &connection,
                    const QString &localDir) {
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TORNAVEX_RECORDS_DIR"), localDir);
    writer.setProcessEnvironment(env);
    writer.start(QStringLiteral(WRITER), {station, QString::number(count), connection});
    if (!writer.waitForFinished(240000))
        return {};
    return QString::fromUtf8(writer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestRecordsShared : public QObject {
    Q_OBJECT
    PgCluster server_;
    QTemporaryDir dir_;

    qint64 Rows(const QString &where = QString()) {
        return server_.Number(QStringLiteral("SELECT COUNT(*) FROM tornavex_records ") + where);
    }

private slots:
    void initTestCase() {
        const QString error = server_.Start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(dir_.isValid());
        qunsetenv("TORNAVEX_RECORDS");
    }
    void init() {
        // Each case is a station with a fresh local store against an empty shared one.
        static int station = 0;
        const QString local = dir_.path() + QStringLiteral("/station%1").arg(++station);
        qputenv("TORNAVEX_RECORDS_DIR", local.toLocal8Bit());
        server_.Admin(QStringLiteral("SET client_min_messages TO warning; DROP TABLE IF EXISTS "
                                     "tornavex_records, tornavex_schema CASCADE"));
    }

    void twoStationsAtOnce() {
        QStringList a;
        QStringList b;
        auto other = std::async(std::launch::async, [&] {
            return Station(QStringLiteral("B"), 200, server_.Connection(),
                           dir_.path() + QStringLiteral("/b"));
        });
        a = Station(QStringLiteral("A"), 200, server_.Connection(),
                    dir_.path() + QStringLiteral("/a"));
        b = other.get();
        QCOMPARE(a.size(), 200);
        QCOMPARE(b.size(), 200);
        for (const QString &line : a + b)
            QVERIFY2(line.contains(QStringLiteral("\t1\t1\t0\tsent to ")), qPrintable(line));
        QCOMPARE(Rows(), 400);
        QCOMPARE(server_.Number(QStringLiteral("SELECT COUNT(DISTINCT id) FROM tornavex_records")),
                 400);
        QCOMPARE(Rows(QStringLiteral("WHERE station = 'A'")), 200);
        QCOMPARE(server_.Number(QStringLiteral("SELECT MAX(version) FROM tornavex_schema")),
                 RecordSchemaVersion);
    }

    // Records kept while the server is away wait, and sync delivers each once.
    void serverAwayThenSync() {
        const QString connection = server_.Connection();
        for (int i = 0; i < 5; ++i)
            QVERIFY(KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("up")), connection)
                        .sent);
        QCOMPARE(server_.Down(), QString());
        KeepResult kept;
        for (int i = 0; i < 7; ++i) {
            kept =
                KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("down")), connection);
            QVERIFY(kept.keptLocally);
            QVERIFY(!kept.sent);
            QCOMPARE(kept.waiting, i + 1);
        }
        QVERIFY2(kept.message.startsWith(QStringLiteral("kept locally, 7 waiting (")),
                 qPrintable(kept.message));
        QVERIFY2(kept.message.contains(server_.Folder()), qPrintable(kept.message));
        Result sync = Cli({QStringLiteral("records"), QStringLiteral("sync"),
                           QStringLiteral("--records"), connection});
        QCOMPARE(sync.code, 1);
        QVERIFY2(sync.err.contains(QStringLiteral("7 waiting")), qPrintable(sync.err));

        QCOMPARE(server_.Up(), QString());
        QCOMPARE(Rows(), 5);
        sync = Cli({QStringLiteral("records"), QStringLiteral("sync"), QStringLiteral("--records"),
                    connection});
        QCOMPARE(sync.code, 0);
        QVERIFY2(sync.out.startsWith(QStringLiteral("7 sent to ")), qPrintable(sync.out));
        QVERIFY2(sync.out.contains(QStringLiteral(", 0 waiting")), qPrintable(sync.out));
        QCOMPARE(Rows(), 12);
        QCOMPARE(Rows(QStringLiteral("WHERE serial = 'down'")), 7);

        // Sent but not marked (a crash between the server's commit and ours): a resend
        // must not double them.
        QString error;
        const auto local = RecordStore::OpenLocal(LocalStorePath(), error);
        QVERIFY2(local, qPrintable(error));
        QSqlQuery requeue(local->Database());
        QVERIFY(requeue.exec(QStringLiteral(
            "INSERT INTO tornavex_outbox (id, queued) SELECT id, 'x' FROM tornavex_records")));
        QCOMPARE(local->Waiting(), 12);
        const SyncResult again = SyncWaiting(connection);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(again.waiting, 0);
        QCOMPARE(Rows(), 12);
        QCOMPARE(server_.Number(QStringLiteral("SELECT COUNT(DISTINCT id) FROM tornavex_records")),
                 12);
    }

    void wrongPassword() {
        QFile passfile(dir_.path() + QStringLiteral("/pgpass"));
        QVERIFY(passfile.open(QIODevice::WriteOnly));
        passfile.write("*:*:*:bench:wrong-secret\n");
        passfile.close();
        passfile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        qputenv("PGPASSFILE", passfile.fileName().toLocal8Bit());
        const KeepResult kept = KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("pw")),
                                           server_.Connection(QStringLiteral("bench")));
        qunsetenv("PGPASSFILE");
        QVERIFY(kept.keptLocally);
        QVERIFY(!kept.sent);
        QCOMPARE(kept.waiting, 1);
        QVERIFY2(kept.message.contains(QStringLiteral("password authentication failed")),
                 qPrintable(kept.message));
        QVERIFY(!kept.message.contains(QStringLiteral("secret")));

        // The right one in the password file: sent, and the waiting one with it.
        QVERIFY(passfile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        passfile.write("*:*:*:bench:right-secret\n");
        passfile.close();
        qputenv("PGPASSFILE", passfile.fileName().toLocal8Bit());
        const KeepResult next = KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("pw")),
                                           server_.Connection(QStringLiteral("bench")));
        qunsetenv("PGPASSFILE");
        QVERIFY2(next.sent, qPrintable(next.message));
        QCOMPARE(next.waiting, 0);
        QVERIFY2(next.message.contains(QStringLiteral("with 1 that waited")),
                 qPrintable(next.message));
        QCOMPARE(Rows(QStringLiteral("WHERE serial = 'pw'")), 2);
    }

    void hostileSerialIsText() {
        const QString serial = QStringLiteral("'); DROP TABLE tornavex_records;--");
        const KeepResult kept =
            KeepRecord(SampleRecord(QStringLiteral("A"), serial), server_.Connection());
        QVERIFY2(kept.sent, qPrintable(kept.message));
        const Result listed =
            Cli({QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--serial"),
                 serial, QStringLiteral("--records"), server_.Connection()});
        QCOMPARE(listed.code, 0);
        QCOMPARE(listed.out.count(u'\n'), 2); // the header and the record
        QVERIFY(listed.out.contains(serial));
        QCOMPARE(Rows(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRecordsShared)
#include "tst_records_shared.moc"
