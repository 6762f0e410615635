// Where test records are kept: always first in the local store, then in the shared store
// when one is set. A record the server has not committed waits in the local outbox and is
// sent with the next record, on opening the history and by `tornavex-cli records sync`.
#pragma once

#include <QJsonObject>
#include <QString>

namespace tornavex {

struct KeepResult {
    bool keptLocally = false;
    bool sent = false;
    int waiting = 0;
    QString message; // what the window or the tool shows
};

// connection empty: the local store only; otherwise the shared store's libpq connection
// string or URI. Never throws.
KeepResult KeepRecord(const QJsonObject &record, const QString &connection);

struct SyncResult {
    bool ok = false; // the shared store was reached and nothing failed
    int sent = 0;
    int waiting = 0;
    QString message;
};
// Sends every waiting record to the shared store, each exactly once.
SyncResult SyncWaiting(const QString &connection);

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
