// test: load the set into one board or all, start, poll them together, summarise each.
#include "BenchReport.h"
#include "BoardRun.h"
#include "Commands.h"
#include "JunitReport.h"
#include "params/NumberRules.h"
#include "testrecords/RecordKeeping.h"
#include "verdict/BenchRun.h"
#include "verdict/RunSummary.h"
#include "verdict/TestRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tornavex::cli {

namespace {

// Ticks convert to a floating-point count, so fractions of a second survive: 1500 ms gives 1.5.
double Seconds(PollClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Eight significant digits, trailing zeros dropped: 1234.56789 prints as 1234.5679. The text table
// uses it for extremes and peak-peaks, while mean and rms get six digits.
QString Number(double value) {
    return QString::number(value, 'g', 8);
}

// One line that rewrites itself on a terminal: a bar, the samples and the time.
void ShowProgress(QTextStream &err, const TestOptions &o, const PollProgress &p, int boards) {
    // The share done comes from the sample target when there is one, otherwise from the time. The
    // target is per board and p.read is set against all of them: 500 read of 1000 on 2 boards is
    // 0.25. Without o.samples, o.seconds must hold a value.
    double done = 0;
    if (o.samples)
        done = double(p.read) / (double(*o.samples) * boards);
    else
        done = Seconds(p.elapsed) / *o.seconds;
    constexpr int Width = 30;
    // Adding 0.5 rounds to the nearest cell: 0.25 of 30 is 7.5, so 8 cells fill. The clamp keeps
    // both string lengths from going negative when a run goes on past its target, as one that
    // waits for its step may.
    const int filled = std::clamp(int(done * Width + 0.5), 0, Width);
    err << "\r[" << QString(filled, u'#') << QString(Width - filled, u' ') << "] " << p.read
        << " samples  " << QString::number(Seconds(p.elapsed), 'f', 1) << " s  " << p.boards
        << (p.boards == 1 ? " board" : " boards") << " running\x1b[K";
    // No newline ends the line, so without the flush the text could sit in the stream's buffer.
    err.flush();
}

// An absent value becomes JSON null, so the key is there in either case.
QJsonValue Optional(const std::optional<double> &value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Builds one board's entry for the JSON report. seconds is the time of the whole poll, shared by
// the boards, so the rate is this board's samples over that common time: 500 samples in 2 s give
// 250.
QJsonObject BoardJson(const BoardJob &job, const RunSummary &summary, const PolledBoard &board,
                      double seconds) {
    QJsonArray channels;
    // Channels are numbered from 1, in the order the summary yields them.
    int number = 1;
    for (const Measurement &c : summary.Channels()) {
        // The regular oscillation the run ends in, beside the whole run's figures.
        const QJsonValue regular =
            c.frequencyHz
                ? QJsonValue(QJsonObject{{QStringLiteral("frequencyHz"), *c.frequencyHz},
                                         {QStringLiteral("periods"), qint64(c.periods)},
                                         {QStringLiteral("peakPeak"), c.oscillationPeakToPeak}})
                : QJsonValue(QJsonValue::Null);
        channels.append(QJsonObject{{QStringLiteral("channel"), number++},
                                    {QStringLiteral("samples"), qint64(c.count)},
                                    {QStringLiteral("mean"), c.mean},
                                    {QStringLiteral("min"), c.min},
                                    {QStringLiteral("max"), c.max},
                                    {QStringLiteral("peakPeak"), c.peakToPeak},
                                    {QStringLiteral("rms"), c.rms},
                                    {QStringLiteral("frequencyHz"), Optional(c.frequencyHz)},
                                    {QStringLiteral("periods"), qint64(c.periods)},
                                    {QStringLiteral("regular"), regular}});
    }
    // The keys are the same for a good and a failed board; error and record turn null when there
    // is nothing to say. A run of zero seconds reports a rate of 0 rather than dividing by it.
    return QJsonObject{
        {QStringLiteral("index"), qint64(board.device)},
        {QStringLiteral("board"), job.entry.text},
        {QStringLiteral("deviceId"), HexText(job.entry.id, 4)},
        {QStringLiteral("ok"), !board.failure.has_value()},
        {QStringLiteral("error"),
         board.failure ? QJsonValue(*board.failure) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("samples"), qint64(board.read)},
        {QStringLiteral("seconds"), seconds},
        {QStringLiteral("samplesPerSecond"), seconds > 0 ? double(board.read) / seconds : 0.0},
        {QStringLiteral("record"),
         job.recordPath.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(job.recordPath)},
        {QStringLiteral("channels"), channels}};
}

// The plain-text counterpart of BoardJson. A failed board still gets its sample count and, if it
// read anything, its table.
void WriteBoardText(QTextStream &out, const BoardJob &job, const RunSummary &summary,
                    const PolledBoard &board, double seconds) {
    out << job.entry.text << '\n';
    if (board.failure)
        out << "  FAILED: " << *board.failure << '\n';
    out << "  " << board.read << (board.read == 1 ? " sample in " : " samples in ")
        << QString::number(seconds, 'f', 2) << " s, "
        << QString::number(seconds > 0 ? double(board.read) / seconds : 0.0, 'f', 1)
        << " samples/s\n";
    // Without samples there are no figures to show, so the recording line and the table are both
    // left out.
    if (board.read == 0)
        return;
    if (!job.recordPath.isEmpty())
        out << "  recorded to " << job.recordPath << '\n';
    // A QTextStream field width stays in force until it is changed, unlike std::setw, so it goes
    // back to 0 before free text. The heading "  channel" takes 9 columns, the same as the two
    // blanks and the 7-wide number in each row below.
    out << qSetFieldWidth(0) << "  channel" << qSetFieldWidth(11) << Qt::right << "samples"
        << "mean"
        << "min"
        << "max"
        << "peak-peak"
        << "rms" << qSetFieldWidth(0)
        << "  frequency (Hz), periods, peak-peak of the regular part\n";
    int number = 1;
    for (const Measurement &c : summary.Channels()) {
        out << "  " << qSetFieldWidth(7) << Qt::left << number++ << qSetFieldWidth(11) << Qt::right
            << c.count << QString::number(c.mean, 'g', 6) << Number(c.min) << Number(c.max)
            << Number(c.peakToPeak) << QString::number(c.rms, 'g', 6) << qSetFieldWidth(0) << "  "
            << (c.frequencyHz ? QStringLiteral("%1, %2, %3")
                                    .arg(QString::number(*c.frequencyHz, 'g', 6))
                                    .arg(c.periods)
                                    .arg(Number(c.oscillationPeakToPeak))
                              : QStringLiteral("-"))
            << '\n';
    }
    // Leaves the stream without width or right alignment, so the next board's text isn't padded.
    out << qSetFieldWidth(0) << Qt::left;
}

} // namespace

// Runs the whole test in a fixed order: options, boards, summaries, start, polling, bench figures,
// recordings stopped, then the reports. Option reading and preparation can end it early with their
// own exit code. With limits, the first board is also judged, recorded and, if asked, reported as
// JUnit.
int TestCommand(const QStringList &args, Context &ctx) {
    TestOptionsRead read = ReadTestOptions(args, ctx);
    if (!read.options)
        return read.exitCode;
    TestOptions &o = *read.options;

    BoardRuns runs;
    if (auto code = PrepareBoards(o, ctx, runs))
        return *code;
    // boards, runs.jobs and summaries run in parallel: index k means the same board in each.
    std::vector<std::unique_ptr<PolledBoard>> &boards = runs.boards;
    // Each board's summary, attached before its recording.
    std::vector<std::unique_ptr<RunSummary>> summaries;
    for (auto &board : boards) {
        // The vector owns the summary and the stream gets a plain pointer. Holding it by
        // unique_ptr keeps that address fixed while the vector grows.
        summaries.push_back(std::make_unique<RunSummary>(o.format, o.rateHz));
        board->stream.Attach(summaries.back().get());
    }
    const QDateTime started = QDateTime::currentDateTimeUtc();
    StartBoards(runs, o, ctx.env);

    // The plan can carry a sample target, a duration or both; fractional seconds are cut to whole
    // clock ticks.
    PollPlan plan;
    plan.samples = o.samples;
    if (o.seconds)
        plan.duration = std::chrono::duration_cast<PollClock::duration>(
            std::chrono::duration<double>(*o.seconds));
    // A bench run measures the board from its Test on; its step follows the Test as step's.
    BoardWords words;
    words.Loaded(o.set.words);
    std::unique_ptr<BenchRun> bench;
    // The environment may bring its own clock. The tick hook below captures this lambda by
    // reference, so it has to outlive the polling.
    const auto now = [&ctx] { return ctx.env.now ? ctx.env.now() : PollClock::now(); };
    const PollClock::time_point benchStart = now();
    if (o.limits) {
        PolledBoard &board = *boards.front();
        // o.reference is given up here and must not be read afterwards.
        bench = std::make_unique<BenchRun>(*o.limits, std::move(o.reference), board.stream.Run(),
                                           board.device, words, board.stream);
        // The hooks are set only when the limits ask for a step and the board has not failed
        // already.
        if (o.limits->step && !board.failure) {
            BenchRun *run = bench.get();
            // Returns true only when the limits set the duration and the run is done; otherwise
            // the plan decides the end. Tick comes first, so Done sees the newest count. The hook
            // holds a plain pointer, so bench must live until polling is over.
            board.tick = [run, &now, benchStart, &o](uint32_t count) {
                run->Tick(count);
                return o.durationFromLimits && run->Done(Seconds(now() - benchStart));
            };
            // Wraps the health check already there instead of replacing it. The capture takes the
            // old one before the assignment overwrites it; a recording problem is reported ahead
            // of a bench failure.
            board.health = [run, recording = board.health]() -> std::optional<QString> {
                if (recording)
                    if (auto problem = recording())
                        return problem;
                return run->Failure();
            };
            // The file's seconds, and then its step to its end.
            if (o.durationFromLimits)
                plan.duration.reset();
        }
    }
    // The bar relies on a carriage return and an escape sequence, which would only clutter a log
    // file.
    const bool showProgress = ctx.env.errIsTerminal && !o.quiet;
    const int boardCount = int(boards.size());
    const PollClock::duration elapsed =
        PollTogether(boards, plan, ctx.env, [&](const PollProgress &p) {
            if (showProgress)
                ShowProgress(ctx.err, o, p, boardCount);
        });
    // Ends the bar's line, so that later messages start on a fresh one.
    if (showProgress)
        ctx.err << '\n';

    const double seconds = Seconds(elapsed);
    // Stays empty without limits, and so decides whether a verdict, record and JUnit file follow.
    std::optional<RunFigures> figures;
    if (bench)
        figures = bench->Finish(
            seconds,
            o.limits->step ? o.set.words[size_t(ReferenceRow(o.limits->step->channel))] : 0);
    StopRecordings(runs);
    // Taken after the recordings have stopped, so the record's span covers them.
    const QDateTime ended = QDateTime::currentDateTimeUtc();
    bool failed = false;
    QJsonArray boardsJson;
    for (size_t k = 0; k < boards.size(); ++k) {
        const PolledBoard &board = *boards[k];
        // The failure goes to err in JSON mode too, and the board's figures are still reported.
        if (board.failure) {
            failed = true;
            ctx.err << "tornavex-cli: board " << board.device << ": " << *board.failure << '\n';
        }
        if (o.json)
            boardsJson.append(BoardJson(runs.jobs[k], *summaries[k], board, seconds));
        else
            WriteBoardText(ctx.out, runs.jobs[k], *summaries[k], board, seconds);
        // The summaries are destroyed before runs, being declared later, so the stream must let go
        // of the pointer first.
        boards[k]->stream.Detach(summaries[k].get());
    }
    std::vector<MeasureResult> results;
    QJsonObject record;
    KeepResult kept;
    if (figures) {
        results = JudgeRun(o.limits->limits, *figures);
        RecordInputs in;
        in.serial = o.serial;
        in.operatorName = o.operatorName;
        in.board = runs.jobs.front().entry.text;
        in.deviceId = runs.jobs.front().entry.id;
        in.started = started;
        in.ended = ended;
        in.rateHz = o.rateHz;
        in.startCommand = o.start;
        in.params = o.set;
        in.limits = o.limits->json;
        // Copied rather than moved: the verdict table, the JUnit file and the JSON read results
        // again.
        in.measures = results;
        in.recordingPath = runs.jobs.front().recordPath;
        record = MakeTestRecord(in);
        // Only Fail and Error change the exit code here.
        const BenchVerdict verdict = RunVerdict(results);
        if (verdict == BenchVerdict::Fail || verdict == BenchVerdict::Error)
            failed = true;
        if (!o.json)
            WriteVerdictTable(ctx.out, results);
        // The verdict stands whatever the store says; a record that could not be kept at all
        // fails the run, since its proof is gone.
        kept = KeepRecord(record, o.records);
        if (!kept.keptLocally) {
            failed = true;
            ctx.err << "tornavex-cli: " << kept.message << '\n';
        } else if (!o.json) {
            ctx.out << "Record " << kept.message << '\n';
        }
        // Written after the record, whose id it carries. If it can't be written the run fails,
        // though the record has been handled by then.
        if (!o.junit.isEmpty())
            if (const Outcome written =
                    WriteJunitReport(o.junit, {o.serial, in.board, o.limits->name,
                                               record.value(QLatin1String("id")).toString(),
                                               started, seconds, results, boards.front()->failure});
                !written) {
                failed = true;
                ctx.err << "tornavex-cli: --junit " << o.junit << ": " << written.Why() << '\n';
            }
    }
    // One document, written last. The text lines above are skipped in JSON mode, so out holds
    // nothing but this.
    if (o.json) {
        QJsonObject root{{QStringLiteral("rateHz"), o.rateHz},
                         {QStringLiteral("start"), HexText(o.start)},
                         {QStringLiteral("format"), SampleFormatKey(o.format)},
                         {QStringLiteral("boards"), boardsJson}};
        // These keys exist only for a judged run. The top-level verdict is taken from the record,
        // so the two can't differ.
        if (figures) {
            root.insert(QStringLiteral("verdict"), record.value(QLatin1String("verdict")));
            root.insert(QStringLiteral("measures"), MeasuresJson(results));
            root.insert(QStringLiteral("record"), record);
            // A bool, so that a script testing it for truth reads it right; what the store
            // said, where it went or why not, beside it.
            root.insert(QStringLiteral("kept"), kept.keptLocally);
            root.insert(QStringLiteral("keptMessage"), kept.message);
        }
        ctx.out << QJsonDocument(root).toJson(QJsonDocument::Indented);
    }
    return failed ? ExitFailure : ExitOk;
}

} // namespace tornavex::cli
