// The local store's file: opened to write or, in a folder that can't be written, to read;
// checked whole on opening, and moved aside when it is not.
#include "testrecords/RecordStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace tornavex {

namespace {

// The files found whole by this process, as they were then. Checking 100 000 records reads
// every page; a later opening of the file unchanged (the history after the start-up check)
// trusts it, and any read that fails checks again.
using FileKey = std::tuple<dev_t, ino_t, off_t, time_t, long>;
std::mutex checkedMutex;
std::set<FileKey> checkedClean;

std::optional<FileKey> KeyOf(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileKey{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                   info.st_mtim.tv_nsec};
}

bool FolderWritable(const QString &folder) {
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

} // namespace

bool IsDamagedStoreError(const QSqlError &error) {
    const QString code = error.nativeErrorCode();
    return code == u"11" || code == u"26" ||
           error.databaseText().contains(QStringLiteral("not a database")) ||
           error.databaseText().contains(QStringLiteral("malformed"));
}

Result<std::unique_ptr<RecordStore>> RecordStore::Connect(const QString &path, OpenMode mode) {
    const QString name = QStringLiteral("tornavex-local-") + QUuid::createUuid().toString();
    std::unique_ptr<RecordStore> store(new RecordStore(StoreKind::Local, name));
    store->shown_ = path;
    // The handle goes before the store can: removing a connection still held warns.
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (!db.isValid()) {
            failure = QStringLiteral("Qt's SQLite driver is not installed (libqt6sql6-sqlite).");
        } else {
            // Immutable: a journal that was closed with the file left nothing to read, and
            // SQLite could not make the index of one in a folder it can't write.
            db.setDatabaseName(mode == OpenMode::Immutable
                                   ? QStringLiteral("file:") +
                                         QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) +
                                         QStringLiteral("?immutable=1")
                                   : path);
            db.setConnectOptions(
                mode == OpenMode::Write ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000")
                : mode == OpenMode::Read
                    ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000;QSQLITE_OPEN_READONLY")
                    : QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
            if (!db.open())
                failure = QStringLiteral("The records store %1 could not be opened: %2")
                              .arg(path, SqlErrorText(db.lastError()));
        }
    }
    if (!failure.isEmpty())
        return Problem{failure};
    return store;
}

Outcome RecordStore::OpeningCheck() {
    const auto key = KeyOf(shown_);
    {
        const std::lock_guard lock(checkedMutex);
        if (key && checkedClean.count(*key))
            return Done{};
    }
    Outcome whole = QuickCheck();
    const std::lock_guard lock(checkedMutex);
    if (key && whole)
        checkedClean.insert(*key);
    return whole;
}

Outcome RecordStore::QuickCheck() {
    if (kind_ != StoreKind::Local)
        return Done{};
    {
        // Found damaged or not, it is checked anew from here on.
        const std::lock_guard lock(checkedMutex);
        if (const auto key = KeyOf(shown_))
            checkedClean.erase(*key);
    }
    QSqlQuery check(Database());
    if (!check.exec(QStringLiteral("PRAGMA quick_check")))
        return Problem{damaged_ = SqlErrorText(check.lastError())};
    QStringList problems;
    while (check.next() && problems.size() < 3)
        problems << check.value(0).toString();
    if (check.lastError().isValid())
        problems << SqlErrorText(check.lastError());
    if (problems == QStringList{QStringLiteral("ok")})
        return Done{};
    damaged_ = problems.isEmpty() ? QStringLiteral("its check gave no answer")
                                  : problems.join(QStringLiteral("; "));
    return Problem{damaged_};
}

Result<QString> RecordStore::SetAside(const QString &path, const QString &why) {
    const QString stem =
        path + QStringLiteral(".corrupt-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
    // Two stores found damaged in one second keep both files.
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stem + QStringLiteral("-%1").arg(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        return Problem{QStringLiteral("The records store %1 is damaged (%2) and could not be moved "
                                      "aside to %3: %4.")
                           .arg(path, why, aside, QString::fromLocal8Bit(std::strerror(errno)))};
    // The journal belongs to the damaged file; it goes with it.
    for (const char *suffix : {"-wal", "-shm"})
        if (QFile::exists(path + QLatin1String(suffix)))
            QFile::rename(path + QLatin1String(suffix), aside + QLatin1String(suffix));
    return QStringLiteral("The records store %1 was damaged (%2); it was moved to %3 and a fresh "
                          "store started.")
        .arg(path, why, aside);
}

Result<std::unique_ptr<RecordStore>> RecordStore::OpenLocal(const QString &path,
                                                            int schemaVersion) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return Problem{QStringLiteral("The records folder %1 could not be created.").arg(folder)};
    // A folder that can't be written still reads: its journal can't be made, so the file
    // is opened read-only and nothing is changed in it.
    if (!FolderWritable(folder)) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        if (!QFileInfo::exists(path))
            return Problem{
                QStringLiteral("The records folder %1 can't be written (%2) and holds no "
                               "store.")
                    .arg(folder, why)};
        Result<std::unique_ptr<RecordStore>> connected = Connect(path, OpenMode::Read);
        if (!connected)
            return connected;
        std::unique_ptr<RecordStore> store = std::move(connected).Value();
        // A store in WAL mode whose journal index is gone can only be read as it stands.
        if (!QSqlQuery(store->Database())
                 .exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))) {
            store.reset();
            // Read that way, a journal's records would be left out without a word.
            if (QFileInfo(path + QStringLiteral("-wal")).size() > 0)
                return Problem{
                    QStringLiteral("The records store %1 can't be read whole: its journal "
                                   "%1-wal can't be read while the folder can't be written "
                                   "(%2).")
                        .arg(path, why)};
            connected = Connect(path, OpenMode::Immutable);
            if (!connected)
                return connected;
            store = std::move(connected).Value();
        }
        if (const Outcome whole = store->OpeningCheck(); !whole)
            return Problem{
                QStringLiteral("The records store %1 is damaged (%2); its folder can't be "
                               "written, so it was left as it is.")
                    .arg(path, whole.Why())};
        store->schema_ = store->SchemaVersion();
        if (store->schema_ > RecordSchemaVersion)
            return Problem{QStringLiteral("The records store %1 could not be opened: its schema is "
                                          "version %2, newer than this Tornavex knows (%3)")
                               .arg(path)
                               .arg(store->schema_)
                               .arg(RecordSchemaVersion)};
        store->readOnly_ =
            QStringLiteral("the records folder %1 can't be written (%2)").arg(folder, why);
        store->notice_ = QStringLiteral("Records are read from %1, but none can be kept: %2.")
                             .arg(path, store->readOnly_);
        return store;
    }
    QString notice;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Result<std::unique_ptr<RecordStore>> connected = Connect(path, OpenMode::Write);
        if (!connected)
            return connected;
        std::unique_ptr<RecordStore> store = std::move(connected).Value();
        // WAL lets the history read while a run writes; FULL makes each commit survive
        // a power cut, not only a killed process.
        QString failure;
        bool damaged = false;
        {
            QSqlQuery probe(store->Database());
            for (const QString &sql : {QStringLiteral("PRAGMA journal_mode=WAL"),
                                       QStringLiteral("PRAGMA synchronous=FULL")}) {
                if (!probe.exec(sql)) {
                    failure = SqlErrorText(probe.lastError());
                    damaged = IsDamagedStoreError(probe.lastError());
                    break;
                }
            }
        }
        if (failure.isEmpty()) {
            failure = store->OpeningCheck().Why();
            damaged = !failure.isEmpty();
        }
        if (failure.isEmpty()) {
            failure = store->Migrate(schemaVersion).Why();
            damaged = !failure.isEmpty() && (failure.contains(QStringLiteral("malformed")) ||
                                             failure.contains(QStringLiteral("not a database")));
        }
        if (failure.isEmpty()) {
            store->notice_ = notice;
            store->wasDamaged_ = !notice.isEmpty();
            return store;
        }
        store.reset();
        if (!damaged || attempt > 0)
            return Problem{
                QStringLiteral("The records store %1 could not be opened: %2").arg(path, failure)};
        const Result<QString> aside = SetAside(path, failure);
        if (!aside)
            return Problem{aside.Why()};
        notice = *aside;
    }
    return Problem{QStringLiteral("The records store %1 could not be opened").arg(path)};
}

} // namespace tornavex
