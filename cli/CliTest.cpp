// test: load the set into one board or all, start, poll them together, summarise each.
#include "BoardPoll.h"
#include "Commands.h"
#include "Devices.h"
#include "NumberRules.h"
#include "Recorder.h"
#include "RunSummary.h"
#include "TestOptions.h"
#include "TestSequence.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tornavex::cli {

namespace {

struct BoardJob {
    BoardEntry entry;
    std::unique_ptr<RunSummary> summary;
    QString recordPath;
    std::unique_ptr<Recorder> recorder;
};

double Seconds(PollClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

QString Number(double value) {
    return QString::number(value, 'g', 8);
}

// One line that rewrites itself on a terminal: a bar, the samples and the time.
void ShowProgress(QTextStream &err, const TestOptions &o, const PollProgress &p, int boards) {
    double done = 0;
    if (o.samples)
        done = double(p.read) / (double(*o.samples) * boards);
    else
        done = Seconds(p.elapsed) / *o.seconds;
    constexpr int Width = 30;
    const int filled = std::clamp(int(done * Width + 0.5), 0, Width);
    err << "\r[" << QString(filled, u'#') << QString(Width - filled, u' ') << "] " << p.read
        << " samples  " << QString::number(Seconds(p.elapsed), 'f', 1) << " s  " << p.boards
        << (p.boards == 1 ? " board" : " boards") << " running\x1b[K";
    err.flush();
}

QJsonValue Optional(const std::optional<double> &value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject BoardJson(const BoardJob &job, const PolledBoard &board, double seconds) {
    QJsonArray channels;
    int number = 1;
    for (const Measurement &c : job.summary->Channels()) {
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

void WriteBoardText(QTextStream &out, const BoardJob &job, const PolledBoard &board,
                    double seconds) {
    out << job.entry.text << '\n';
    if (board.failure)
        out << "  FAILED: " << *board.failure << '\n';
    out << "  " << board.read << " samples in " << QString::number(seconds, 'f', 2) << " s, "
        << QString::number(seconds > 0 ? double(board.read) / seconds : 0.0, 'f', 1)
        << " samples/s\n";
    if (board.read == 0)
        return;
    if (!job.recordPath.isEmpty())
        out << "  recorded to " << job.recordPath << '\n';
    out << qSetFieldWidth(0) << "  channel" << qSetFieldWidth(11) << Qt::right << "samples"
        << "mean"
        << "min"
        << "max"
        << "peak-peak"
        << "rms" << qSetFieldWidth(0)
        << "  frequency (Hz), periods, peak-peak of the regular part\n";
    int number = 1;
    for (const Measurement &c : job.summary->Channels()) {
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
    out << qSetFieldWidth(0) << Qt::left;
}

} // namespace

int TestCommand(const QStringList &args, Context &ctx) {
    const TestOptionsRead read = ReadTestOptions(args, ctx);
    if (!read.options)
        return read.exitCode;
    const TestOptions &o = *read.options;

    const QList<BoardEntry> listed = ListBoards();
    std::vector<int64_t> devices;
    if (o.allBoards) {
        for (qsizetype k = 0; k < listed.size(); ++k)
            devices.push_back(k);
        if (devices.empty())
            return Fail(ctx, ExitFailure, QStringLiteral("the board library lists no board"));
    } else {
        if (o.board >= listed.size())
            return Fail(
                ctx, ExitInvalid,
                listed.isEmpty()
                    ? QStringLiteral("--board %1: the board library lists no board").arg(o.board)
                    : QStringLiteral("--board %1: the board library lists boards 0 to %2")
                          .arg(o.board)
                          .arg(listed.size() - 1));
        devices.push_back(o.board);
    }

    std::array<TRegEntry, RegCount> table{};
    RunInfo run;
    run.rateHz = o.rateHz;
    run.startCommand = o.start;
    run.words.emplace();
    run.format = o.format;
    for (int row = 0; row < RegCount; ++row) {
        table[row] = TRegEntry{RegTable[row].Name, o.set.words[row]};
        (*run.words)[row] = o.set.words[row];
    }

    std::vector<BoardJob> jobs;
    std::vector<std::unique_ptr<PolledBoard>> boards;
    for (int64_t device : devices) {
        BoardJob job{listed[device], std::make_unique<RunSummary>(o.format, o.rateHz), {}, {}};
        auto board = std::make_unique<PolledBoard>();
        board->device = device;
        RunInfo boardRun = run;
        boardRun.device = device;
        boardRun.boardText = job.entry.text;
        boardRun.deviceId = job.entry.id;
        board->stream.Restart(std::move(boardRun));
        board->stream.Attach(job.summary.get());
        jobs.push_back(std::move(job));
        boards.push_back(std::move(board));
    }

    // Recordings first: a board whose file can't be made is not loaded at all.
    if (!o.record.isEmpty()) {
        for (size_t k = 0; k < boards.size(); ++k) {
            PolledBoard &board = *boards[k];
            BoardJob &job = jobs[k];
            job.recordPath = o.allBoards ? BoardRecordPath(o.record, board.device) : o.record;
            try {
                job.recorder = std::make_unique<Recorder>(board.stream, job.recordPath, o.set);
                Recorder *recorder = job.recorder.get();
                board.health = [recorder]() -> std::optional<QString> {
                    if (recorder->Ended())
                        return recorder->Failure();
                    return std::nullopt;
                };
            } catch (const RecordError &e) {
                board.failure = e.Text();
            }
        }
    }

    // One after another, each exactly as the console's Test loads its board. A board that
    // refuses the rate runs at one nobody asked for: it fails before a sample is read.
    for (auto &board : boards)
        if (!board->failure)
            if (const uint32_t status =
                    LoadAndStart(board->device, o.rateHz, o.start, table,
                                 ctx.env.pause ? ctx.env.pause : &PauseOneMillisecond);
                status != 0)
                board->failure = QStringLiteral("%1 (ADC_SetRate status %2)")
                                     .arg(RateRefusalText(o.rateHz))
                                     .arg(status);

    PollPlan plan;
    plan.samples = o.samples;
    if (o.seconds)
        plan.duration = std::chrono::duration_cast<PollClock::duration>(
            std::chrono::duration<double>(*o.seconds));
    const bool showProgress = ctx.env.errIsTerminal && !o.quiet;
    const int boardCount = int(boards.size());
    const PollClock::duration elapsed =
        PollTogether(boards, plan, ctx.env, [&](const PollProgress &p) {
            if (showProgress)
                ShowProgress(ctx.err, o, p, boardCount);
        });
    if (showProgress)
        ctx.err << '\n';

    for (size_t k = 0; k < boards.size(); ++k) {
        if (!jobs[k].recorder)
            continue;
        jobs[k].recorder->Stop();
        const QString failure = jobs[k].recorder->Failure();
        if (!failure.isEmpty() && !boards[k]->failure)
            boards[k]->failure = failure;
    }

    const double seconds = Seconds(elapsed);
    bool failed = false;
    QJsonArray boardsJson;
    for (size_t k = 0; k < boards.size(); ++k) {
        const PolledBoard &board = *boards[k];
        if (board.failure) {
            failed = true;
            ctx.err << "tornavex-cli: board " << board.device << ": " << *board.failure << '\n';
        }
        if (o.json)
            boardsJson.append(BoardJson(jobs[k], board, seconds));
        else
            WriteBoardText(ctx.out, jobs[k], board, seconds);
        boards[k]->stream.Detach(jobs[k].summary.get());
    }
    if (o.json) {
        const QJsonObject root{{QStringLiteral("rateHz"), o.rateHz},
                               {QStringLiteral("start"), HexText(o.start)},
                               {QStringLiteral("format"), SampleFormatKey(o.format)},
                               {QStringLiteral("boards"), boardsJson}};
        ctx.out << QJsonDocument(root).toJson(QJsonDocument::Indented);
    }
    return failed ? ExitFailure : ExitOk;
}

} // namespace tornavex::cli
