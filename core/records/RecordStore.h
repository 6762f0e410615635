// One records store through Qt SQL: the local SQLite file (with its outbox of records still
// waiting for the shared store) or the shared PostgreSQL database. Same schema in both.
#pragma once

#include "RecordRow.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tornavex {

enum class StoreKind { Local, Shared };

// The newest schema version this program writes.
constexpr int RecordSchemaVersion = 2;

class RecordStore {
public:
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    // Opens the SQLite store at path, creating it and its folder when missing. A file that
    // is not a readable store is moved aside (PATH.corrupt-TIME) and a fresh one started;
    // Notice() then says so. Migrates up to schemaVersion (tests ask for an older one).
    static std::unique_ptr<RecordStore> OpenLocal(const QString &path, QString &error,
                                                  int schemaVersion = RecordSchemaVersion);
    // Opens the shared store from a libpq connection string or URI and migrates it.
    static std::unique_ptr<RecordStore> OpenShared(const QString &connection, QString &error);

    StoreKind Kind() const { return kind_; }
    // The file's path, or HOST/DB of the shared store.
    const QString &Shown() const { return shown_; }
    // Set when the store was found damaged and replaced on opening.
    const QString &Notice() const { return notice_; }
    // The notice, said once: a store kept open does not repeat it with every record.
    QString TakeNotice() { return std::exchange(notice_, QString()); }
    int SchemaVersion();
    QSqlDatabase Database() const;

    // Writes a record under its id, in one transaction: a record already there is left as it
    // is. In the local store, queue also puts it in the outbox. Empty on success.
    QString Keep(const RecordRow &row, bool queue);
    // Writes the records to this (shared) store in one transaction, each under its id.
    QString KeepAll(const std::vector<RecordRow> &rows);

    // The outbox (local store only): how many wait, the oldest ones, and taking them out
    // once the shared store has committed them.
    int Waiting();
    std::vector<RecordRow> WaitingRows(int limit, QString &error);
    QString MarkSent(const QStringList &ids);

private:
    RecordStore(StoreKind kind, QString name);
    QString Migrate(int upTo);
    QString Exec(const QString &sql);
    QString Begin();
    QString Commit();
    void Rollback();
    // Runs work (its error, empty when it succeeded) in one transaction: committed whole,
    // or rolled back. work's queries end before the commit.
    QString InTransaction(const std::function<QString()> &work);

    StoreKind kind_;
    QString name_;
    QString shown_;
    QString notice_;
};

// What a failed query says, for messages: the driver's and the database's texts.
QString SqlErrorText(const class QSqlError &error);

} // namespace tornavex
