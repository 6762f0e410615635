// Where test records are kept: always first in the local store, then in the shared store
// when one is set. A record the server has not committed waits in the local outbox and is
// sent with the next record, on opening the history and by `tornavex-cli records sync`; one
// the server refuses is set apart, so it holds up no other.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tornavex {

struct KeepResult {
    bool keptLocally = false;
    bool sent = false;
    bool refused = false; // the shared store refused this record: it waits no more
    int waiting = 0;
    QString message; // what the window or the tool shows
};

// connection empty: the local store only; otherwise the shared store's libpq connection
// string or URI. Never throws.
KeepResult KeepRecord(const QJsonObject &record, const QString &connection);

struct SyncResult {
    bool ok = false; // the shared store was reached and nothing but refusals failed
    int sent = 0;
    int waiting = 0;
    int refused = 0;  // refused by the server in this sync
    int pushed = 0;   // records kept without a shared store, queued by PushUnshared
    int unshared = 0; // records kept without a shared store, still not queued
    QStringList refusedIds;
    QString message;
};
// Sends every waiting record to the shared store, each exactly once. A record the server
// refuses for what it holds is marked refused, with the server's reason, and the rest go on
// past it; retryRefused puts such records back to wait first.
SyncResult SyncWaiting(const QString &connection, bool retryRefused = false);
// Queues the records kept while no shared store was set, each once, and sends them.
SyncResult PushUnshared(const QString &connection);

// The local store's file: $TORNAVEX_RECORDS_DIR/records.sqlite when that is set, otherwise
// records.sqlite in Tornavex's data folder (~/.local/share/Tornavex), the same for the
// window and the tool.
QString LocalStorePath();

// The shared store chosen: an explicit value (--records) wins, then TORNAVEX_RECORDS, then
// the window's setting. Empty: the local store only.
QString RecordsConnection(const QString &explicitValue = QString());
// The window's setting (QSettings "records/connection").
QString RecordsSetting();
void SetRecordsSetting(const QString &connection);

} // namespace tornavex
