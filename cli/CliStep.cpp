// step: load the set into one board as test does, then step a channel's reference between two
// levels, one live write per dwell, and print each edge's measures beside the twin's.
#include "BoardRun.h"
#include "CliNumbers.h"
#include "Commands.h"
#include "model/ModelSettings.h"
#include "params/RowRules.h"
#include "steps/StepRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <climits>

#include <cmath>

namespace tornavex::cli {

namespace {

// Handed to Parse as the usage text. The options shown outside brackets are the ones StepCommand
// checks for by hand, so this line and that loop have to agree.
const QString Usage = QStringLiteral(
    "step --board N --channel 1|2 --low TEXT --high TEXT --dwell S --edges N [--params FILE] "
    "[--set ROW=TEXT]... [--rate HZ] [--start HEX] [--record FILE] [--json]");

const QString Dash = QStringLiteral("-");

// JSON has no form for NaN or infinity, so a value that is not finite is written as null, just
// like one that is absent.
QJsonValue Json(const std::optional<double> &v) {
    return v && std::isfinite(*v) ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// With no values behind it a mean would be meaningless, so n == 0 becomes null instead of an
// object of zeros. Otherwise n goes out as "edges", which lets a reader see how many values a mean
// rests on.
QJsonValue Json(const MeanSd &v) {
    if (v.n == 0)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{QStringLiteral("mean"), v.mean},
                       {QStringLiteral("sd"), v.sd},
                       {QStringLiteral("edges"), v.n}};
}

// Turns the whole sample count into an optional double so that the delay can pass through IfStep,
// Json and Cell like the other figures. A missing delay stays missing and does not become 0.
std::optional<double> Delay(const EdgeMeasures &m) {
    if (!m.delaySamples)
        return std::nullopt;
    return double(*m.delaySamples);
}

// The figures a step has; none for an edge that reads "no step".
std::optional<double> IfStep(const EdgeMeasures &m, const std::optional<double> &v) {
    return m.step ? v : std::nullopt;
}

QJsonObject EdgeJson(const EdgeResult &e) {
    const EdgeMeasures &m = e.measured, &p = e.predicted;
    // A prediction counts only if it was made and the twin itself saw a step; otherwise its three
    // figures are null. The overshoot is wrapped in std::optional below because a plain number and
    // nullopt have no common type in a conditional, while rise and settling are optional already.
    const bool predicted = e.predictedKnown && p.step;
    // The "step" flag tells apart two reasons for a null settling time: with step false the edge
    // had no step to measure, and with step true the response did not settle. From, to and final
    // are written either way. The max keeps indexLast from falling below index: an index of 5000
    // with an indexLast of 0 is written as 5000 for both.
    return QJsonObject{
        {QStringLiteral("edge"), e.edge},
        {QStringLiteral("direction"),
         e.rising ? QStringLiteral("rising") : QStringLiteral("falling")},
        {QStringLiteral("index"), qint64(e.index)},
        {QStringLiteral("indexLast"), qint64(std::max(e.index, e.indexLast))},
        {QStringLiteral("step"), m.step},
        {QStringLiteral("from"), m.from},
        {QStringLiteral("to"), m.to},
        {QStringLiteral("delaySamples"), Json(IfStep(m, Delay(m)))},
        {QStringLiteral("riseS"), Json(IfStep(m, m.riseS))},
        {QStringLiteral("overshootPct"), Json(IfStep(m, m.overshootPct))},
        {QStringLiteral("settlingS"), Json(IfStep(m, m.settlingS))},
        {QStringLiteral("final"), m.final},
        {QStringLiteral("predicted"),
         QJsonObject{{QStringLiteral("riseS"), Json(predicted ? p.riseS : std::nullopt)},
                     {QStringLiteral("overshootPct"),
                      Json(predicted ? std::optional(p.overshootPct) : std::nullopt)},
                     {QStringLiteral("settlingS"), Json(predicted ? p.settlingS : std::nullopt)}}}};
}

// Uses the key names of EdgeJson for the measures, but each value here is an object with mean, sd
// and edges, or null. A measure renamed in one of the two should be renamed in the other.
QJsonObject SummaryJson(const EdgeSummary &s) {
    return QJsonObject{{QStringLiteral("from"), Json(s.from)},
                       {QStringLiteral("to"), Json(s.to)},
                       {QStringLiteral("delaySamples"), Json(s.delaySamples)},
                       {QStringLiteral("riseS"), Json(s.riseS)},
                       {QStringLiteral("overshootPct"), Json(s.overshootPct)},
                       {QStringLiteral("settlingS"), Json(s.settlingS)},
                       {QStringLiteral("final"), Json(s.final)},
                       {QStringLiteral("predicted"),
                        QJsonObject{{QStringLiteral("riseS"), Json(s.predictedRiseS)},
                                    {QStringLiteral("overshootPct"), Json(s.predictedOvershootPct)},
                                    {QStringLiteral("settlingS"), Json(s.predictedSettlingS)}}}};
}

// Cells by kind: codes to a tenth, samples whole, seconds to four digits, percent to two
// decimals.
enum class Kind { Codes, Samples, Seconds, Percent };

// Percent leaves the switch and is formatted by the last line, which also gives the function a
// return on every path. A new Kind without its own case would therefore print as a percentage. As
// examples, 2047.96 codes give "2048.0" and 0.00123456 s gives "0.001235".
QString Cell(Kind kind, const std::optional<double> &v) {
    if (!v)
        return Dash;
    switch (kind) {
    case Kind::Codes:
        return QString::number(*v, 'f', 1);
    case Kind::Samples:
        return QString::number(*v, 'f', 0);
    case Kind::Seconds:
        return QString::number(*v, 'g', 4);
    case Kind::Percent:
        break;
    }
    return QString::number(*v, 'f', 2);
}

// Mean and deviation are rounded by the same kind, so a small spread can vanish from the table: a
// delay with mean 12.3 and sd 0.4 reads as 12 ± 0 samples. The JSON output keeps the unrounded
// figures.
QString Cell(Kind kind, const MeanSd &v) {
    if (v.n == 0)
        return Dash;
    return Cell(kind, v.mean) + QStringLiteral(" \u00B1 ") + Cell(kind, v.sd);
}

// Builds all cells as text first, because a column's width is known only when its longest cell is.
// The widths are sized from the heading row and indexed by the cells of each row, so each row must
// have as many cells as the heading; a longer one would write past the end of the vector.
void WriteTable(QTextStream &out, const std::vector<EdgeResult> &edges, const EdgeSummary &s) {
    std::vector<QStringList> rows{{"Edge", "Direction", "From", "To", "Delay", "Rise (s)",
                                   "Overshoot (%)", "Settling (s)", "Final", "Pred. rise (s)",
                                   "Pred. overshoot (%)", "Pred. settling (s)"}};
    for (const EdgeResult &e : edges) {
        const EdgeMeasures &m = e.measured, &p = e.predicted;
        const bool predicted = e.predictedKnown && p.step;
        // An edge without a step says so in the Delay column, and IfStep turns its rise, overshoot
        // and settling into dashes. Its levels and final value are still shown, since they can
        // explain why no step was found.
        rows.push_back(
            {QString::number(e.edge),
             e.rising ? QStringLiteral("rising") : QStringLiteral("falling"),
             Cell(Kind::Codes, m.from), Cell(Kind::Codes, m.to),
             m.step ? Cell(Kind::Samples, Delay(m)) : QStringLiteral("no step"),
             Cell(Kind::Seconds, IfStep(m, m.riseS)),
             Cell(Kind::Percent, IfStep(m, m.overshootPct)),
             Cell(Kind::Seconds, IfStep(m, m.settlingS)), Cell(Kind::Codes, m.final),
             Cell(Kind::Seconds, predicted ? p.riseS : std::nullopt),
             Cell(Kind::Percent, predicted ? std::optional(p.overshootPct) : std::nullopt),
             Cell(Kind::Seconds, predicted ? p.settlingS : std::nullopt)});
    }
    rows.push_back(
        {QStringLiteral("mean \u00B1 sd"), QString(), Cell(Kind::Codes, s.from),
         Cell(Kind::Codes, s.to), Cell(Kind::Samples, s.delaySamples), Cell(Kind::Seconds, s.riseS),
         Cell(Kind::Percent, s.overshootPct), Cell(Kind::Seconds, s.settlingS),
         Cell(Kind::Codes, s.final), Cell(Kind::Seconds, s.predictedRiseS),
         Cell(Kind::Percent, s.predictedOvershootPct), Cell(Kind::Seconds, s.predictedSettlingS)});
    // Widths count QString's UTF-16 units; the ± sign is a single unit, so it does not disturb the
    // alignment. The first two columns are words or labels and sit to the left, and the figures
    // after them are set to the right so that their digits line up.
    std::vector<qsizetype> width(rows.front().size());
    for (const QStringList &row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            width[size_t(c)] = std::max(width[size_t(c)], row[c].size());
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += (c == 0 ? QString() : QStringLiteral("  ")) +
                    (c < 2 ? row[c].leftJustified(width[size_t(c)])
                           : row[c].rightJustified(width[size_t(c)]));
        out << line.trimmed() << '\n';
    }
}

// A level's text read by the reference row's rule, as typing it into that row reads it.
std::optional<uint32_t> ReadLevel(const QString &name, const QString &text, int row,
                                  const QString &separator, Context &ctx) {
    // On failure the message is printed here and the exit code that Fail returns is dropped,
    // because the caller gets only an empty optional. The caller must then return ExitInvalid
    // itself and must not print a second message.
    if (const auto word = ReadRowText(row, CommandLineSetText(text, separator), separator))
        return word;
    Fail(ctx, ExitInvalid,
         QStringLiteral("--%1 \"%2\" as row %3 \"%4\": %5")
             .arg(name, text)
             .arg(row)
             .arg(QLatin1String(RegTable[size_t(row)].Name),
                  CheckRowText(row, text, separator).Why()));
    return std::nullopt;
}

} // namespace

// Everything on the line is checked first, then the board is prepared, started, stepped and
// reported on. Up to PrepareBoards an error returns at once; after StartBoards, trouble is
// gathered in board.failure so that the step is still ended, the recordings are stopped and the
// edges already measured are printed.
int StepCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads the parameter set into one board exactly as test does, then steps a channel's "
        "reference row between two levels, one live write per dwell, polling every 100 ms, "
        "and prints each edge's delay, rise, overshoot and settling beside the twin's "
        "prediction (the loop model with the QUORLAN_SIM_PLANT_* plant). The row is written "
        "back to the set's word at the end."));
    const LoadOptions load;
    const QCommandLineOption channel(QStringLiteral("channel"),
                                     QStringLiteral("The channel stepped: 1 or 2."),
                                     QStringLiteral("1|2"));
    const QCommandLineOption low(QStringLiteral("low"),
                                 QStringLiteral("The low level, read by the reference row's rule."),
                                 QStringLiteral("TEXT"));
    const QCommandLineOption high(QStringLiteral("high"),
                                  QStringLiteral("The high level, likewise."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption dwell(QStringLiteral("dwell"),
                                   QStringLiteral("Seconds at each level, 0.2 to 3600."),
                                   QStringLiteral("S"));
    const QCommandLineOption edges(
        QStringLiteral("edges"),
        QStringLiteral("Edges to step, 1 to %1; the first rises.").arg(MaxStepEdges),
        QStringLiteral("N"));
    parser.addOptions({load.board, channel, low, high, dwell, edges, load.params, load.set,
                       load.rate, load.start, load.record, load.json});
    if (auto done = Parse(parser, args, Usage, ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage,
                    QStringLiteral("step takes no arguments, only options; see --help"));
    // The parser does not know which options are required, so they are checked here. The first one
    // missing, in the order of this list, is the one named.
    for (const QCommandLineOption *needed : {&load.board, &channel, &low, &high, &dwell, &edges})
        if (!parser.isSet(*needed))
            return Fail(ctx, ExitUsage,
                        QStringLiteral("step needs --%1; see --help").arg(needed->names().first()));

    TestOptions o;
    if (auto code = ReadBoardOptions(parser, load, o, ctx))
        return *code;
    // The code below works on runs.boards.front() alone, so a request for all boards has to be
    // refused before any are prepared.
    if (o.allBoards)
        return Fail(ctx, ExitUsage, QStringLiteral("--board: step runs one board, not all"));
    StepPlan plan;
    const QString channelText = parser.value(channel);
    if (channelText != u"1" && channelText != u"2")
        return Fail(ctx, ExitUsage,
                    QStringLiteral("--channel: \"%1\" is neither 1 nor 2").arg(channelText));
    plan.channel = channelText.toInt() - 1;
    const auto dwellSeconds = CommandLineNumber(parser.value(dwell));
    if (!dwellSeconds)
        return Fail(
            ctx, ExitUsage,
            QStringLiteral("--dwell: \"%1\" is not a number of seconds").arg(parser.value(dwell)));
    plan.dwellSeconds = *dwellSeconds;
    const auto edgeCount = CommandLineWhole(parser.value(edges));
    // This limit only protects the cast to int: 4294967297 could otherwise arrive as 1 and pass
    // for a valid count. Whether the number of edges and the dwell make a usable plan is left to
    // CheckStepPlan below.
    if (!edgeCount || *edgeCount > uint64_t{INT_MAX})
        return Fail(
            ctx, ExitUsage,
            QStringLiteral("--edges: \"%1\" is not a whole number").arg(parser.value(edges)));
    plan.edges = static_cast<int>(*edgeCount);
    // The set has to be read before the levels, because ReadLevel needs its separator to interpret
    // their text, and StartStep later needs its word for the reference row.
    if (auto code = ReadSetOptions(parser, load, o, ctx))
        return *code;
    const int row = ReferenceRow(plan.channel);
    const auto lowWord =
        ReadLevel(QStringLiteral("low"), parser.value(low), row, o.set.separator, ctx);
    if (!lowWord)
        return ExitInvalid;
    const auto highWord =
        ReadLevel(QStringLiteral("high"), parser.value(high), row, o.set.separator, ctx);
    if (!highWord)
        return ExitInvalid;
    plan.lowWord = *lowWord;
    plan.highWord = *highWord;
    // The plan is judged as a whole once the channel, dwell, edges and both words are known, and
    // against the rate the board will run at. This is the last check before PrepareBoards, so a
    // plan that does not fit ends the command without a run.
    if (const Outcome fit = CheckStepPlan(plan, o.rateHz); !fit)
        return Fail(ctx, ExitInvalid, fit.Why());

    BoardRuns runs;
    if (auto code = PrepareBoards(o, ctx, runs))
        return *code;
    StartBoards(runs, o, ctx.env);
    // A reference into runs, which must outlive it. If StartBoards has already left a failure, no
    // step is started; if StartStep is refused, its reason goes into the same field, so both cases
    // take the one path through the clean-up and the report.
    PolledBoard &board = *runs.boards.front();
    // What the set loaded goes back at the end, as the console writes the row's field back.
    if (!board.failure)
        if (const Outcome started = board.session.StartStep(
                plan, quorlan_model::ModelSettingsFromEnvironment(), o.set.words[size_t(row)]);
            !started)
            board.failure = started.Why();
    if (!board.failure) {
        // The session's tick steps the run; the run's end ends the board's polling.
        const StepRun &run = *board.session.Step();
        // The lambdas outlive this block inside board, but run is itself a reference, so capturing
        // it by reference binds them to the session's StepRun and not to a local. They stay valid
        // for as long as the session keeps that run.
        board.tick = [&run](uint32_t) { return run.Done(); };
        // The earlier health check is copied into the new one before the assignment replaces it;
        // capturing board.health by reference would make the function call itself. It may be
        // empty, hence the test before the call. A problem with the recording is reported ahead of
        // a failure of the step run.
        board.health = [&run, recording = board.health]() -> std::optional<QString> {
            if (recording)
                if (auto problem = recording())
                    return problem;
            return run.Failure();
        };
        // No duration is set in the plan, unlike a spectrum run: polling is meant to end when tick
        // reports the run done or health returns a problem.
        PollTogether(runs.boards, PollPlan{}, ctx.env, {});
    }
    board.session.EndStep();
    StopRecordings(runs);

    // Read after EndStep, so EndStep must leave the finished run and its edges in place. Step() is
    // tested for null because a board that failed to start has no run; the edge list is then
    // empty. A run that broke off part way still gives the edges it had.
    const StepRun *run = board.session.Step();
    const std::vector<EdgeResult> result = run ? run->Edges() : std::vector<EdgeResult>{};
    const EdgeSummary summary = SummariseEdges(result);
    // The document is written after a failure too, with ok false, the reason in error and the
    // edges measured so far, so a script has something to parse. Here ok speaks of the board
    // alone: an edge that did not settle leaves it true and shows as a null settlingS and in the
    // exit code.
    if (o.json) {
        QJsonArray edgesJson;
        for (const EdgeResult &e : result)
            edgesJson.append(EdgeJson(e));
        const QJsonObject root{
            {QStringLiteral("board"), runs.jobs.front().entry.text},
            {QStringLiteral("channel"), plan.channel + 1},
            {QStringLiteral("rateHz"), o.rateHz},
            {QStringLiteral("dwellS"), plan.dwellSeconds},
            {QStringLiteral("ok"), !board.failure.has_value()},
            {QStringLiteral("error"), board.failure ? QJsonValue(*board.failure) : QJsonValue()},
            {QStringLiteral("edges"), edgesJson},
            {QStringLiteral("summary"), SummaryJson(summary)}};
        ctx.out << QJsonDocument(root).toJson(QJsonDocument::Indented);
    } else {
        // The levels are printed as the user typed them, not as the words they became. The heading
        // comes out even when no edge was measured, while the table is left out then.
        ctx.out << runs.jobs.front().entry.text << ", channel " << plan.channel + 1 << ": \""
                << RegTable[size_t(row)].Name << "\" between " << parser.value(low) << " and "
                << parser.value(high) << ", " << plan.dwellSeconds << " s each\n";
        if (!result.empty())
            WriteTable(ctx.out, result, summary);
    }

    bool failed = false;
    if (board.failure) {
        failed = true;
        ctx.err << "tornavex-cli: board " << board.device << ": " << *board.failure << '\n';
    }
    // An edge that stepped but has no settling time makes the command fail even if the board ran
    // without trouble; an edge marked "no step" does not. The loop goes on after the first such
    // edge so that each one gets its own line, and these go to the error stream, leaving the JSON
    // or table intact.
    for (const EdgeResult &e : result) {
        if (e.measured.step && !e.measured.settlingS) {
            failed = true;
            ctx.err << "tornavex-cli: edge " << e.edge << " (" << (e.rising ? "rising" : "falling")
                    << ") does not settle within its dwell\n";
        }
    }
    return failed ? ExitFailure : ExitOk;
}

} // namespace tornavex::cli
