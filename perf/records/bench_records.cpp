// Test records against their floors, side by side:
// - a record's local commit (KeepRecord to the local store only, and the store's own Keep)
//   against a bare sqlite3 insert of the same JSON text, autocommit, WAL, synchronous=FULL,
//   statement prepared once; all in files in the temporary folder. Goal: at most 2x.
// - opening the history on 100 000 records: the store opened, the first batch of the newest
//   records read and the yield counted, as the window does. Goal: at most 300 ms.
// - the check a store gets when a process first opens it (PRAGMA quick_check), beside reading
//   every record once.
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordRow.h"
#include "testrecords/RecordSamples.h"
#include "testrecords/RecordStore.h"
#include "testrecords/RecordsModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSqlQuery>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace tornavex;

namespace {

QString Folder(const char *name) {
    const QString path =
        QDir::tempPath() + QStringLiteral("/tornavex-bench-records/") + QLatin1String(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QJsonObject Record(int k) {
    return SampleRecord(QStringLiteral("bench"), QStringLiteral("SN%1").arg(k % 5000),
                        k % 7 == 0 ? QStringLiteral("FAIL") : QStringLiteral("PASS"),
                        QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc())
                            .addSecs(30LL * k)
                            .toString(Qt::ISODateWithMs));
}

void SqliteFloor(benchmark::State &state) {
    const QString path = Folder("floor") + QStringLiteral("/floor.sqlite");
    sqlite3 *db = nullptr;
    sqlite3_open(path.toLocal8Bit().constData(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE r (id TEXT "
                 "PRIMARY KEY, record TEXT NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r (id, record) VALUES (?, ?)", -1, &insert, nullptr);
    int k = 0;
    for (auto _ : state) {
        const QJsonObject record = Record(k++);
        const QByteArray id = record.value(u"id").toString().toUtf8();
        const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
        sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, json.constData(), int(json.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            state.SkipWithError("insert failed");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

void KeepRecordLocal(benchmark::State &state) {
    qputenv("TORNAVEX_RECORDS_DIR", Folder("keep").toLocal8Bit());
    int k = 0;
    for (auto _ : state)
        if (!KeepRecord(Record(k++), QString()).keptLocally)
            state.SkipWithError("not kept");
}

void StoreKeep(benchmark::State &state) {
    const std::unique_ptr<RecordStore> store =
        RecordStore::OpenLocal(Folder("store") + QStringLiteral("/r.sqlite")).Value();
    int k = 0;
    for (auto _ : state) {
        const Result<RecordRow> row = RowFromRecord(Record(k++));
        if (!row || !store->Keep(*row, false))
            state.SkipWithError("not kept");
    }
}

QString HundredThousand() {
    static QString path;
    if (!path.isEmpty())
        return path;
    path = Folder("history") + QStringLiteral("/records.sqlite");
    const std::unique_ptr<RecordStore> store = RecordStore::OpenLocal(path).Value();
    std::vector<RecordRow> rows;
    for (int k = 0; k < 100000; ++k) {
        rows.push_back(RowFromRecord(Record(k)).Value());
    }
    (void)store->KeepAll(rows);
    return path;
}

void OpenHistory(benchmark::State &state) {
    const QString path = HundredThousand();
    for (auto _ : state) {
        const std::unique_ptr<RecordStore> store = RecordStore::OpenLocal(path).Value();
        RecordsModel model;
        if (!model.Load(store.get(), {}))
            state.SkipWithError("not read");
        const YieldFigures figures = YieldOf(*store, {}).Value();
        benchmark::DoNotOptimize(figures);
        if (model.rowCount() != RecordsModel::Batch || figures.tested != 100000)
            state.SkipWithError("wrong rows");
        model.Clear();
    }
}

// The whole check a store gets when a process first opens it, on 100 000 records, beside
// the floor of reading every record once.
void CheckStore(benchmark::State &state) {
    const std::unique_ptr<RecordStore> store = RecordStore::OpenLocal(HundredThousand()).Value();
    for (auto _ : state)
        if (!store->QuickCheck())
            state.SkipWithError("damaged");
}

void ReadAllFloor(benchmark::State &state) {
    const std::unique_ptr<RecordStore> store = RecordStore::OpenLocal(HundredThousand()).Value();
    for (auto _ : state) {
        QSqlQuery query(store->Database());
        query.setForwardOnly(true);
        qint64 bytes = 0;
        query.exec(QStringLiteral("SELECT record FROM tornavex_records"));
        while (query.next())
            bytes += query.value(0).toString().size();
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

BENCHMARK(SqliteFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(KeepRecordLocal)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StoreKeep)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(OpenHistory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CheckStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadAllFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir(QDir::tempPath() + QStringLiteral("/tornavex-bench-records")).removeRecursively();
    return 0;
}
