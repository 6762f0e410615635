// One records store through Qt SQL: the local SQLite file (with its outbox of records still
// waiting for the shared store) or the shared PostgreSQL database. Same schema in both.
#pragma once

#include "base/Result.h"
#include "testrecords/RecordRow.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QSqlQuery;

namespace tornavex {

enum class StoreKind { Local, Shared };

// The newest schema version this program writes.
constexpr int RecordSchemaVersion = 3;

// A record the shared store refused, as the local outbox keeps it.
struct RefusedRecord {
    RecordRow row;
    QString reason;
};

class RecordStore {
public:
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // Opens the SQLite store at path, creating it and its folder when missing, and checks
    // it (PRAGMA quick_check, once a process for each file). A file that is not a whole store is
    // moved aside (PATH.corrupt-TIME, a unique name) and a fresh one started; Notice() then says so
    // and WasDamaged() is true. A folder that can't be written gives a store opened read-only: it
    // reads, Keep() refuses with ReadOnly()'s reason. Migrates up to schemaVersion (tests ask for
    // an older one).
    static Result<std::unique_ptr<RecordStore>> OpenLocal(const QString &path,
                                                          int schemaVersion = RecordSchemaVersion);
    // Opens the shared store from a libpq connection string or URI and migrates it.
    static Result<std::unique_ptr<RecordStore>> OpenShared(const QString &connection,
                                                           int schemaVersion = RecordSchemaVersion);
    // Moves a damaged store file (and its journal) aside under a name no earlier one has.
    // The notice to show, or why it could not be moved.
    static Result<QString> SetAside(const QString &path, const QString &why);

    StoreKind Kind() const { return kind_; }
    // The file's path, or HOST/DB of the shared store.
    const QString &Shown() const { return shown_; }
    // Set when the store was found damaged and replaced on opening, or opened read-only.
    const QString &Notice() const { return notice_; }
    // The notice, said once: a store kept open does not repeat it with every record.
    QString TakeNotice() { return std::exchange(notice_, QString()); }
    bool WasDamaged() const { return wasDamaged_; }
    // Why nothing can be written here; empty when the store is writable.
    const QString &ReadOnly() const { return readOnly_; }
    int SchemaVersion();
    QSqlDatabase Database() const;

    // Why a query failed, for messages. On the local store a failed read is also a reason
    // to check the file: when it is damaged, Damaged() says how from then on.
    QString ReadError(const QSqlQuery &query);
    const QString &Damaged() const { return damaged_; }
    // PRAGMA quick_check on the local store: fails with the first problems it finds, which
    // also set Damaged().
    Outcome QuickCheck();
    // The check on opening: skipped for a file this process has already found whole, which
    // a failed read checks again.
    Outcome OpeningCheck();

    // Writes a record under its id, in one transaction: a record already there is left as it
    // is. In the local store, queue also puts it in the outbox; otherwise it is noted as
    // kept without a shared store, for Push().
    Outcome Keep(const RecordRow &row, bool queue);
    // Writes the records to this (shared) store in one transaction, each under its id. When
    // it fails because the server refused what a record holds (a check, a trigger, a value
    // it can't take) rather than being away, refusing the login or its layout not matching,
    // refused is set.
    Outcome KeepAll(const std::vector<RecordRow> &rows, bool *refused = nullptr);

    // The outbox (local store only): how many wait, the oldest ones, and taking them out
    // once the shared store has committed them. Refused records wait no longer.
    int Waiting();
    Result<std::vector<RecordRow>> WaitingRows(int limit);
    Outcome MarkSent(const QStringList &ids);
    Outcome MarkRefused(const QString &id, const QString &reason);
    int Refused();
    Result<std::vector<RefusedRecord>> RefusedRows();
    // Puts every refused record back to wait; the count, or why not.
    Result<int> RetryRefused();
    // Records kept while no shared store was set.
    int Unshared();
    // Queues them for the shared store, each once; the count, or why not.
    Result<int> PushUnshared();

private:
    RecordStore(StoreKind kind, QString name);
    Outcome Migrate(int upTo);
    Outcome Exec(const QString &sql);
    Outcome Begin();
    Outcome Commit();
    void Rollback();
    // Runs work in one transaction: committed whole when it succeeds, otherwise rolled
    // back. work's queries must outlive the call: the driver frees a prepared
    // statement when its query goes, which fails inside an aborted transaction.
    Outcome InTransaction(const std::function<Outcome()> &work);
    // Opens path with the local driver: to write, to read, or to read a file no one can be
    // writing (its folder is read-only) without its journal's index.
    enum class OpenMode { Write, Read, Immutable };
    static Result<std::unique_ptr<RecordStore>> Connect(const QString &path, OpenMode mode);

    StoreKind kind_;
    QString name_;
    QString shown_;
    QString notice_;
    QString readOnly_;
    QString damaged_;
    bool wasDamaged_ = false;
    int schema_ = 0;
};

// Whether SQLite says the file is damaged or not a database.
bool IsDamagedStoreError(const class QSqlError &error);

// What a failed query says, for messages: the driver's and the database's texts. A server's
// detail (the failing row, which repeats the whole record) is left out.
QString SqlErrorText(const class QSqlError &error);

// A SELECT's column for a time, as the stores keep it in text ("yyyy-MM-ddTHH:mm:ss.zzzZ"):
// the shared store holds timestamptz.
QString TimeColumn(StoreKind kind, const QString &column);

} // namespace tornavex
