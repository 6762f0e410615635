#include "TestOptions.h"

#include "Commands.h"
#include "NumberRules.h"
#include "RowRules.h"
#include "SampleFileWriter.h"
#include "TestSequence.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <stdexcept>

namespace tornavex::cli {

namespace {

const QString Usage = QStringLiteral(
    "test [--board N|all] [--params FILE] [--set ROW=TEXT]... [--rate HZ] [--start HEX] "
    "(--seconds S | --samples N) [--record FILE] [--format NAME] [--json] [--quiet]");

QString FormatKeys() {
    QStringList keys;
    for (SampleFormat format : SampleFormats)
        keys.append(SampleFormatKey(format));
    return keys.join(QStringLiteral(", "));
}

} // namespace

QString BoardRecordPath(const QString &path, int64_t board) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString index = QString::number(board);
    if (suffix.isEmpty() || info.completeBaseName().isEmpty())
        return path + u'.' + index;
    return path.left(path.size() - suffix.size()) + index + u'.' + suffix;
}

TestOptionsRead ReadTestOptions(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads the parameter set into the board exactly as the console's Test does, starts "
        "acquisition, polls every 100 ms and prints a summary per channel."));
    const QCommandLineOption board(QStringLiteral("board"),
                                   QStringLiteral("The board's index, or all (default 0)."),
                                   QStringLiteral("N|all"), QStringLiteral("0"));
    const QCommandLineOption params(QStringLiteral("params"),
                                    QStringLiteral("Starts from a saved parameter set."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption set(
        QStringLiteral("set"),
        QStringLiteral("Types TEXT into a row, named by its number or its name; repeatable."),
        QStringLiteral("ROW=TEXT"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("A/D rate in hertz (default 10)."),
                                  QStringLiteral("HZ"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("A/D start command (default 3E0FF)."),
                                   QStringLiteral("HEX"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Polls for S seconds."), QStringLiteral("S"));
    const QCommandLineOption samples(
        QStringLiteral("samples"),
        QStringLiteral("Reads exactly N samples per board; the rest stay on the board."),
        QStringLiteral("N"));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Records every sample (.csv, .wav, .flac); with --board all the "
                       "board's index goes before the extension."),
        QStringLiteral("FILE"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("Sample format: %1 (default s16x2).").arg(FormatKeys()),
        QStringLiteral("NAME"), QStringLiteral("s16x2"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Writes the summary as JSON."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("No progress bar, even on a terminal."));
    parser.addOptions(
        {board, params, set, rate, start, seconds, samples, record, format, json, quiet});

    TestOptionsRead result;
    if (auto done = Parse(parser, args, Usage, ctx)) {
        result.exitCode = *done;
        return result;
    }
    auto usage = [&](const QString &message) {
        result.exitCode = Fail(ctx, ExitUsage, message);
        return result;
    };
    auto invalid = [&](const QString &message) {
        result.exitCode = Fail(ctx, ExitInvalid, message);
        return result;
    };
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("test takes no arguments, only options; see --help"));

    TestOptions o;
    const QString boardText = parser.value(board);
    if (boardText == u"all") {
        o.allBoards = true;
    } else {
        bool ok = false;
        o.board = boardText.toLongLong(&ok);
        if (!ok || o.board < 0)
            return usage(
                QStringLiteral("--board: \"%1\" is neither an index nor all").arg(boardText));
    }

    if (parser.isSet(seconds) == parser.isSet(samples))
        return usage(QStringLiteral("test needs exactly one of --seconds and --samples"));
    if (parser.isSet(seconds)) {
        bool ok = false;
        const double s = QLocale::c().toDouble(parser.value(seconds), &ok);
        if (!ok || !(s > 0) || !std::isfinite(s) || s > 1e7)
            return usage(QStringLiteral("--seconds: \"%1\" is not a number of seconds above 0")
                             .arg(parser.value(seconds)));
        o.seconds = s;
    } else {
        bool ok = false;
        const qulonglong n = parser.value(samples).toULongLong(&ok);
        if (!ok || n == 0)
            return usage(QStringLiteral("--samples: \"%1\" is not a whole number above 0")
                             .arg(parser.value(samples)));
        o.samples = n;
    }
    const auto sampleFormat = SampleFormatFromText(parser.value(format));
    if (!sampleFormat)
        return usage(QStringLiteral("--format: \"%1\" is not one of %2")
                         .arg(parser.value(format), FormatKeys()));
    o.format = *sampleFormat;
    o.record = parser.value(record);
    if (parser.isSet(record) && !RecordFileTypeOf(o.record))
        return usage(
            QStringLiteral("--record: \"%1\" does not end in .csv, .wav or .flac").arg(o.record));
    o.json = parser.isSet(json);
    o.quiet = parser.isSet(quiet);

    // From here on the window's own rules, in its own decimal separator.
    const QString separator = QLocale::system().decimalPoint();
    if (parser.isSet(params)) {
        const QString path = parser.value(params);
        ParamLoad load = ReadParamFile(path, separator);
        if (!load.set)
            return invalid(OpenFailureText(path, load.problem));
        o.set = std::move(*load.set);
    } else {
        o.set = DefaultParamSet(separator);
    }
    for (const QString &assignment : parser.values(set)) {
        const qsizetype equals = assignment.indexOf(u'=');
        if (equals < 0)
            return usage(QStringLiteral("--set: \"%1\" is not ROW=TEXT").arg(assignment));
        const QString key = assignment.left(equals).trimmed();
        const auto row = FindRow(key);
        if (!row)
            return invalid(QStringLiteral("--set: there is no row \"%1\" (a number from 0 to "
                                          "55 or a row's name)")
                               .arg(key));
        ApplyRowText(o.set, *row, assignment.mid(equals + 1));
    }
    if (parser.isSet(rate))
        o.set.rate = parser.value(rate);
    if (parser.isSet(start))
        o.set.start = parser.value(start);

    const int invalidCount = CountInvalidEntries(o.set);
    if (invalidCount > 0) {
        // The console's warning, then what each field says, so a script's log shows why.
        ctx.err << InvalidEntryText(invalidCount) << '\n';
        if (auto problem = HexProblem(o.set.start); !problem.isEmpty())
            ctx.err << "  start \"" << o.set.start << "\": " << problem << '\n';
        if (auto problem = DecimalProblem(o.set.rate, o.set.separator); !problem.isEmpty())
            ctx.err << "  rate \"" << o.set.rate << "\": " << problem << '\n';
        for (int row = 0; row < RegCount; ++row)
            if (auto problem = RowTextProblem(row, o.set.texts[row], o.set.separator);
                !problem.isEmpty())
                ctx.err << "  row " << row << " \"" << RegTable[row].Name << "\" \""
                        << o.set.texts[row] << "\": " << problem << '\n';
        result.exitCode = ExitInvalid;
        return result;
    }
    try {
        o.rateHz = RateToDouble(*ReadDecimal(o.set.rate, o.set.separator));
    } catch (const std::overflow_error &e) {
        return invalid(
            QStringLiteral("rate \"%1\": %2").arg(o.set.rate, QString::fromLatin1(e.what())));
    }
    // The console sends what the field reads; a script gets a refusal before anything is
    // sent, since no board runs at a rate that is not a positive number.
    if (!std::isfinite(o.rateHz) || !(o.rateHz > 0))
        return invalid(
            QStringLiteral("rate \"%1\": not a finite positive number of hertz").arg(o.set.rate));
    o.start = *ReadHex(o.set.start);
    result.options = std::move(o);
    return result;
}

} // namespace tornavex::cli
