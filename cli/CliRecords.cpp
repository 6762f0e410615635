// records: list, export, sync and push the kept test records (docs/records.md).
#include "Commands.h"
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordQuery.h"
#include "testrecords/RecordRow.h"
#include "testrecords/RecordStore.h"
#include "testrecords/RecordsConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QVariant>

#include <optional>

namespace tornavex::cli {

namespace {

// The options the records actions share, so that a name, its help and its value are defined once.
// Each action builds its own instance and registers the ones it takes.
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

    // --json is left out because export takes these filters but not that option; the list action
    // adds it separately.
    void AddFilters(QCommandLineParser &parser) const {
        parser.addOptions({serial, board, verdict, since, until, records});
    }
};

// The filter from the options, or an error naming the option that can't be read.
Result<RecordFilter> ReadFilter(const QCommandLineParser &parser, const RecordsOptions &options) {
    RecordFilter filter;
    filter.serial = parser.value(options.serial);
    filter.board = parser.value(options.board);
    // Upper-cased before the check, so "--verdict pass" filters on PASS. The comparison is for
    // whole words: "PA" is refused.
    filter.verdict = parser.value(options.verdict).toUpper();
    if (!filter.verdict.isEmpty() &&
        !QStringList{QStringLiteral("PASS"), QStringLiteral("MARGINAL"), QStringLiteral("FAIL"),
                     QStringLiteral("ERROR")}
             .contains(filter.verdict))
        return Problem{QStringLiteral("--verdict '%1' is not PASS, MARGINAL, FAIL or ERROR")
                           .arg(parser.value(options.verdict))};
    // Pairs each date option with the filter field it fills, so --since and --until are parsed and
    // refused by one rule. The pointers let the loop write straight into filter.
    for (const auto &[option, time] :
         {std::pair{&options.since, &filter.since}, std::pair{&options.until, &filter.until}}) {
        if (!parser.isSet(*option))
            continue;
        *time = ParseRecordTime(parser.value(*option));
        if (!time->isValid())
            return Problem{
                QStringLiteral("--%1 '%2' is not a date (2026-12-15 or 2026-12-15T19:30)")
                    .arg(option->names().front(), parser.value(*option))};
    }
    return filter;
}

// The store the history reads: the shared one when set, the local one otherwise. A store
// found damaged on opening was moved aside: what it held can't be listed, so that fails.
std::unique_ptr<RecordStore> OpenReadStore(const QString &connection, Context &ctx,
                                           std::optional<int> &failed) {
    Result<std::unique_ptr<RecordStore>> opened = connection.isEmpty()
                                                      ? RecordStore::OpenLocal(LocalStorePath())
                                                      : RecordStore::OpenShared(connection);
    if (!opened) {
        failed = Fail(ctx, ExitFailure, opened.Why());
        return nullptr;
    }
    std::unique_ptr<RecordStore> store = std::move(opened).Value();
    if (store->WasDamaged()) {
        failed = Fail(ctx, ExitFailure, store->Notice());
        return nullptr;
    }
    // Read-only: what it holds still lists; the notice says why nothing can be kept.
    if (!store->Notice().isEmpty())
        ctx.err << "tornavex-cli: " << store->Notice() << '\n';
    return store;
}

// A read failed part-way: never a shorter list with success. A damaged store is moved
// aside at once, so the next run starts a fresh one instead of writing into it.
int ReadFailed(std::unique_ptr<RecordStore> store, const QString &error, Context &ctx) {
    QString message =
        QStringLiteral("the records of %1 could not be read: %2").arg(store->Shown(), error);
    // Only a local store that reported damage and isn't read-only is moved. A shared store, or a
    // read that failed for another reason, is left where it is and just reported.
    if (store->Kind() == StoreKind::Local && !store->Damaged().isEmpty() &&
        store->ReadOnly().isEmpty()) {
        // Path and reason are copied out first, since the store they come from is gone after
        // reset(). The reset must come before SetAside, so that this process no longer holds the
        // store while its file is moved.
        const QString path = store->Shown();
        const QString why = store->Damaged();
        store.reset();
        const Result<QString> aside = RecordStore::SetAside(path, why);
        // Whether the move worked or not, its own text is added to the read error, so the user
        // learns where the old store went or why it stayed.
        message += QStringLiteral(". ") + (aside ? *aside : aside.Why());
    }
    return Fail(ctx, ExitFailure, message);
}

// A count of 1 takes the singular: "1 record", but "0 records" and "2 records".
QString Plural(qint64 count, const QString &one, const QString &many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// Refused records are looked up in the local store, so this opens that one directly and not
// through OpenReadStore, which would pick the shared store when one is set.
int ListRefused(Context &ctx) {
    Result<std::unique_ptr<RecordStore>> opened = RecordStore::OpenLocal(LocalStorePath());
    if (!opened)
        return Fail(ctx, ExitFailure, opened.Why());
    std::unique_ptr<RecordStore> store = std::move(opened).Value();
    const Result<std::vector<RefusedRecord>> refused = store->RefusedRows();
    if (!refused)
        return ReadFailed(std::move(store), refused.Why(), ctx);
    ctx.out << "started\tverdict\tserial\tboard\tstation\tid\treason\n";
    // Free texts are escaped because a tab or line break inside a serial or a reason would shift
    // the columns or split the row.
    for (const RefusedRecord &r : *refused)
        ctx.out << r.row.started << '\t' << r.row.verdict << '\t' << EscapedText(r.row.serial)
                << '\t' << EscapedText(r.row.board) << '\t' << EscapedText(r.row.station) << '\t'
                << r.row.id << '\t' << EscapedText(r.reason) << '\n';
    return ExitOk;
}

// Both output forms are gathered in memory and written at the end, so a read that breaks off
// half-way leaves nothing on the output stream that could pass for a full list.
int ListRecords(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the kept test records, newest first, after a header line: started, verdict, "
        "serial, board, station and id, tab-separated, one line each (control characters "
        "escaped). Reads the shared store when one is set."));
    RecordsOptions options;
    options.AddFilters(parser);
    const QCommandLineOption yield(QStringLiteral("yield"),
                                   QStringLiteral("Ends with the yield line of what is listed."));
    const QCommandLineOption refused(
        QStringLiteral("refused"),
        QStringLiteral("Lists the records the shared store refused, with its reason, instead."));
    parser.addOptions({options.json, yield, refused});
    const QString usage =
        QStringLiteral("records list [--serial S] [--board TEXT] [--verdict V] [--since DATE] "
                       "[--until DATE] [--json | --yield] [--refused] [--records CONN]");
    if (auto done = Parse(parser, args, usage, ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage, QStringLiteral("records list takes no arguments"));
    // The yield line is plain text and would make the JSON output unparseable.
    if (parser.isSet(options.json) && parser.isSet(yield))
        return Fail(ctx, ExitUsage, QStringLiteral("--yield goes with the text list, not --json"));
    if (parser.isSet(refused))
        return ListRefused(ctx);
    const Result<RecordFilter> read = ReadFilter(parser, options);
    if (!read)
        return Fail(ctx, ExitInvalid, read.Why());
    const RecordFilter &filter = *read;
    std::optional<int> failed;
    // The option's value may be empty; RecordsConnection then decides whether a shared store is
    // set some other way, and an empty result means the local store.
    auto store = OpenReadStore(RecordsConnection(parser.value(options.records)), ctx, failed);
    if (!store)
        return *failed;
    if (parser.isSet(options.json)) {
        QJsonArray array;
        // Records are appended in the order they arrive and the array is printed only after the
        // read has reported success.
        const Outcome read = ForEachRecord(*store, filter, [&](const QJsonObject &record) {
            array.append(record);
            return true;
        });
        if (!read)
            return ReadFailed(std::move(store), read.Why(), ctx);
        ctx.out << QJsonDocument(array).toJson(QJsonDocument::Indented);
        return ExitOk;
    }
    // Written only once the whole list has been read.
    QString error;
    QString lines = QStringLiteral("started\tverdict\tserial\tboard\tstation\tid\n");
    {
        // The value() numbers are column positions in the query FindRecords builds: 0 id, 1
        // station, 3 serial, 4 board, 6 started, 8 verdict. A change to that column order has to
        // be matched here, or the values land under the wrong headings.
        QSqlQuery query = FindRecords(*store, filter, false);
        while (query.next())
            lines += query.value(6).toString() + u'\t' + query.value(8).toString() + u'\t' +
                     EscapedText(query.value(3).toString()) + u'\t' +
                     EscapedText(query.value(4).toString()) + u'\t' +
                     EscapedText(query.value(1).toString()) + u'\t' + query.value(0).toString() +
                     u'\n';
        // next() returns false at the end of the rows and also on an error, so the loop ending
        // proves nothing. An inactive query never ran properly; a valid lastError means that it
        // broke off on the way.
        if (!query.isActive() || query.lastError().isValid())
            error = store->ReadError(query);
    }
    // The figures come from a second read with the same filter. If that fails, the rows already
    // gathered are dropped as well, and the command reports failure.
    if (error.isEmpty() && parser.isSet(yield)) {
        const Result<YieldFigures> figures = YieldOf(*store, filter);
        if (figures)
            lines += YieldText(*figures) + u'\n';
        else
            error = figures.Why();
    }
    if (!error.isEmpty())
        return ReadFailed(std::move(store), error, ctx);
    ctx.out << lines;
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
    // Checked before the store is opened, so a wrong name costs no connection. Case doesn't
    // matter: "A.CSV" is accepted.
    if (!path.endsWith(QStringLiteral(".jsonl"), Qt::CaseInsensitive) &&
        !path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        return Fail(ctx, ExitInvalid,
                    QStringLiteral("%1: the file's name must end in .jsonl or .csv").arg(path));
    const Result<RecordFilter> read = ReadFilter(parser, options);
    if (!read)
        return Fail(ctx, ExitInvalid, read.Why());
    const RecordFilter &filter = *read;
    std::optional<int> failed;
    auto store = OpenReadStore(RecordsConnection(parser.value(options.records)), ctx, failed);
    if (!store)
        return *failed;
    const Result<qint64> count = ExportRecords(*store, filter, path);
    if (!count) {
        // An export can fail on the reading or the writing side. Damage in the store goes through
        // ReadFailed, which can move a local one aside; other failures, such as a file that can't
        // be written, leave the store alone.
        if (!store->Damaged().isEmpty())
            return ReadFailed(std::move(store), count.Why(), ctx);
        return Fail(ctx, ExitFailure, count.Why());
    }
    // The count is a remark for the user, not output, so it goes to the error stream.
    ctx.err << Plural(*count, QStringLiteral("record"), QStringLiteral("records"))
            << QStringLiteral(" written to %1").arg(path) << '\n';
    return ExitOk;
}

// sync and push: both send what waits, push first queues the records kept without a shared
// store.
int SendRecords(const QStringList &args, Context &ctx, bool push) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        push ? QStringLiteral("Sends the records kept while no shared store was set, each once, "
                              "with those waiting.")
             : QStringLiteral("Sends the records waiting in the local store to the shared "
                              "store."));
    RecordsOptions options;
    const QCommandLineOption retry(
        QStringLiteral("retry-refused"),
        QStringLiteral("Tries the records the shared store refused again."));
    parser.addOption(options.records);
    // Registered for sync alone, so it doesn't appear in the help of push.
    if (!push)
        parser.addOption(retry);
    const QString name = push ? QStringLiteral("push") : QStringLiteral("sync");
    if (auto done = Parse(parser, args,
                          push ? QStringLiteral("records push [--records CONN]")
                               : QStringLiteral("records sync [--retry-refused] [--records CONN]"),
                          ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage, QStringLiteral("records %1 takes no arguments").arg(name));
    const QString connection = RecordsConnection(parser.value(options.records));
    // Sending needs a destination, so unlike listing there is no falling back to the local store
    // here.
    if (connection.isEmpty())
        return Fail(ctx, ExitUsage,
                    QStringLiteral("records %1 needs a shared store: --records CONN or "
                                   "TORNAVEX_RECORDS")
                        .arg(name));
    // isSet(retry) is evaluated only for sync. For push the option was never added to the parser,
    // and Qt warns when asked about an option it doesn't know.
    const SyncResult result =
        push ? PushUnshared(connection) : SyncWaiting(connection, parser.isSet(retry));
    if (!result.ok)
        return Fail(ctx, ExitFailure, result.message);
    // The number queued and the result of sending form one line, for example "3 kept before a
    // shared store was set queued; " followed by the message. A failed push prints the message
    // alone.
    if (push)
        ctx.out
            << QStringLiteral("%1 kept before a shared store was set queued; ").arg(result.pushed);
    ctx.out << result.message << '\n';
    return ExitOk;
}

} // namespace

int RecordsCommand(const QStringList &args, Context &ctx) {
    // args[0] is the command's own name. value(1) gives an empty string when no action follows,
    // which matches none of the cases and ends in the message with got ''.
    const QString action = args.value(1);
    // The action stays at the front of rest, in the place where a parser expects the program name.
    // Dropping it as well would make the first real option or FILE be skipped.
    const QStringList rest = args.mid(1);
    if (action == u"list")
        return ListRecords(rest, ctx);
    if (action == u"export")
        return ExportRecordsCommand(rest, ctx);
    if (action == u"sync")
        return SendRecords(rest, ctx, false);
    if (action == u"push")
        return SendRecords(rest, ctx, true);
    // Handled by hand because no parser runs at this level; each action has its own.
    if (action == u"-h" || action == u"--help") {
        ctx.out << QStringLiteral("Usage: tornavex-cli records list|export|sync|push [options]\n"
                                  "'tornavex-cli records ACTION --help' for each.\n");
        return ExitOk;
    }
    return Fail(
        ctx, ExitUsage,
        QStringLiteral("records needs list, export FILE, sync or push; got '%1'").arg(action));
}

} // namespace tornavex::cli
