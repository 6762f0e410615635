// records: list, export and sync the kept test records (docs/records.md).
#include "Commands.h"
#include "RecordKeeping.h"
#include "RecordQuery.h"
#include "RecordRow.h"
#include "RecordStore.h"
#include "RecordsConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QVariant>

namespace tornavex::cli {

namespace {

struct RecordsOptions {
    QCommandLineOption serial{QStringLiteral("serial"),
                              QStringLiteral("Only the records of this serial."),
                              QStringLiteral("S")};
    QCommandLineOption board{QStringLiteral("board"),
                             QStringLiteral("Only boards whose text contains TEXT."),
                             QStringLiteral("TEXT")};
    QCommandLineOption verdict{QStringLiteral("verdict"),
                               QStringLiteral("Only PASS, MARGINAL, FAIL or ERROR."),
                               QStringLiteral("V")};
    QCommandLineOption since{QStringLiteral("since"),
                             QStringLiteral("Only runs started at or after DATE (UTC, "
                                            "2026-12-15 or 2026-12-15T19:30)."),
                             QStringLiteral("DATE")};
    QCommandLineOption until{QStringLiteral("until"),
                             QStringLiteral("Only runs started before DATE (UTC)."),
                             QStringLiteral("DATE")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Writes a JSON array of the whole records.")};
    QCommandLineOption records{QStringLiteral("records"),
                               QStringLiteral("The shared store (libpq connection string or "
                                              "URI); default TORNAVEX_RECORDS."),
                               QStringLiteral("CONN")};

    void AddFilters(QCommandLineParser &parser) const {
        parser.addOptions({serial, board, verdict, since, until, records});
    }
};

// The filter from the options, or an error naming the option that can't be read.
bool ReadFilter(const QCommandLineParser &parser, const RecordsOptions &options,
                RecordFilter &filter, QString &error) {
    filter.serial = parser.value(options.serial);
    filter.board = parser.value(options.board);
    filter.verdict = parser.value(options.verdict).toUpper();
    if (!filter.verdict.isEmpty() &&
        !QStringList{QStringLiteral("PASS"), QStringLiteral("MARGINAL"), QStringLiteral("FAIL"),
                     QStringLiteral("ERROR")}
             .contains(filter.verdict)) {
        error = QStringLiteral("--verdict '%1' is not PASS, MARGINAL, FAIL or ERROR")
                    .arg(parser.value(options.verdict));
        return false;
    }
    for (const auto &[option, time] :
         {std::pair{&options.since, &filter.since}, std::pair{&options.until, &filter.until}}) {
        if (!parser.isSet(*option))
            continue;
        *time = ParseRecordTime(parser.value(*option));
        if (!time->isValid()) {
            error = QStringLiteral("--%1 '%2' is not a date (2026-12-15 or 2026-12-15T19:30)")
                        .arg(option->names().front(), parser.value(*option));
            return false;
        }
    }
    return true;
}

// The store the history reads: the shared one when set, the local one otherwise.
std::unique_ptr<RecordStore> OpenReadStore(const QString &connection, QString &error) {
    if (connection.isEmpty())
        return RecordStore::OpenLocal(LocalStorePath(), error);
    return RecordStore::OpenShared(connection, error);
}

int ListRecords(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the kept test records, newest first: started, verdict, serial, board, station "
        "and id, tab-separated. Reads the shared store when one is set."));
    RecordsOptions options;
    options.AddFilters(parser);
    parser.addOption(options.json);
    const QString usage = QStringLiteral("records list [--serial S] [--board TEXT] [--verdict V] "
                                         "[--since DATE] [--until DATE] [--json] [--records CONN]");
    if (auto done = Parse(parser, args, usage, ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage, QStringLiteral("records list takes no arguments"));
    RecordFilter filter;
    QString error;
    if (!ReadFilter(parser, options, filter, error))
        return Fail(ctx, ExitInvalid, error);
    const auto store = OpenReadStore(RecordsConnection(parser.value(options.records)), error);
    if (!store)
        return Fail(ctx, ExitFailure, error);
    if (!store->Notice().isEmpty())
        ctx.err << store->Notice() << '\n';
    if (parser.isSet(options.json)) {
        QJsonArray array;
        error = ForEachRecord(*store, filter, [&](const QJsonObject &record) {
            array.append(record);
            return true;
        });
        if (error.isEmpty())
            ctx.out << QJsonDocument(array).toJson(QJsonDocument::Indented);
    } else {
        QSqlQuery query = FindRecords(*store, filter, false);
        if (!query.isActive())
            error = SqlErrorText(query.lastError());
        while (query.next())
            ctx.out << query.value(6).toString() << '\t' << query.value(8).toString() << '\t'
                    << query.value(3).toString() << '\t' << query.value(4).toString() << '\t'
                    << query.value(1).toString() << '\t' << query.value(0).toString() << '\n';
    }
    if (!error.isEmpty())
        return Fail(
            ctx, ExitFailure,
            QStringLiteral("the records of %1 could not be read: %2").arg(store->Shown(), error));
    return ExitOk;
}

int ExportRecordsCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes the filtered records to FILE: JSON Lines when it ends in .jsonl, CSV when it "
        "ends in .csv."));
    RecordsOptions options;
    options.AddFilters(parser);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The file to write."));
    if (auto done = Parse(parser, args,
                          QStringLiteral("records export FILE [--serial S] [--board TEXT] "
                                         "[--verdict V] [--since DATE] [--until DATE] "
                                         "[--records CONN]"),
                          ctx))
        return *done;
    if (parser.positionalArguments().size() != 1)
        return Fail(ctx, ExitUsage, QStringLiteral("records export takes one FILE"));
    const QString path = parser.positionalArguments().front();
    if (!path.endsWith(QStringLiteral(".jsonl"), Qt::CaseInsensitive) &&
        !path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        return Fail(ctx, ExitInvalid,
                    QStringLiteral("%1: the file's name must end in .jsonl or .csv").arg(path));
    RecordFilter filter;
    QString error;
    if (!ReadFilter(parser, options, filter, error))
        return Fail(ctx, ExitInvalid, error);
    const auto store = OpenReadStore(RecordsConnection(parser.value(options.records)), error);
    if (!store)
        return Fail(ctx, ExitFailure, error);
    const qint64 count = ExportRecords(*store, filter, path, error);
    if (count < 0)
        return Fail(ctx, ExitFailure, error);
    ctx.err << QStringLiteral("%1 records written to %2").arg(count).arg(path) << '\n';
    return ExitOk;
}

int SyncRecords(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sends the records waiting in the local store to the shared store."));
    RecordsOptions options;
    parser.addOption(options.records);
    if (auto done = Parse(parser, args, QStringLiteral("records sync [--records CONN]"), ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage, QStringLiteral("records sync takes no arguments"));
    const QString connection = RecordsConnection(parser.value(options.records));
    if (connection.isEmpty())
        return Fail(ctx, ExitUsage,
                    QStringLiteral("records sync needs a shared store: --records CONN or "
                                   "TORNAVEX_RECORDS"));
    const SyncResult result = SyncWaiting(connection);
    if (!result.ok)
        return Fail(ctx, ExitFailure, result.message);
    ctx.out << result.message << '\n';
    return ExitOk;
}

} // namespace

int RecordsCommand(const QStringList &args, Context &ctx) {
    const QString action = args.value(1);
    const QStringList rest = args.mid(1);
    if (action == u"list")
        return ListRecords(rest, ctx);
    if (action == u"export")
        return ExportRecordsCommand(rest, ctx);
    if (action == u"sync")
        return SyncRecords(rest, ctx);
    if (action == u"-h" || action == u"--help") {
        ctx.out << QStringLiteral("Usage: tornavex-cli records list|export|sync [options]\n"
                                  "'tornavex-cli records ACTION --help' for each.\n");
        return ExitOk;
    }
    return Fail(ctx, ExitUsage,
                QStringLiteral("records needs list, export FILE or sync; got '%1'").arg(action));
}

} // namespace tornavex::cli
