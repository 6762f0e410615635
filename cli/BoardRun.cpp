/*
 * Takes the boards of a run from selection through loading to closed recordings. PrepareBoards
 * fills jobs and boards as parallel lists, and StartBoards and StopRecordings pair them by index,
 * so both must keep the same order and length. The functions are called in that order, with the
 * polling between the last two. One board's failure is stored in that board and the others go on;
 * only a bad selection gives an exit code.
 */
#include "BoardRun.h"

#include "Commands.h"
#include "access/TestSequence.h"

namespace tornavex::cli {

// The selection is checked before anything is added to runs, so a refusal leaves runs as it was.
std::optional<int> PrepareBoards(const TestOptions &o, Context &ctx, BoardRuns &runs) {
    const QList<BoardEntry> listed = ListBoards();
    std::vector<int64_t> devices;
    if (o.allBoards) {
        for (qsizetype k = 0; k < listed.size(); ++k)
            devices.push_back(k);
        // As for --board N: nothing to send to is invalid input, not a failed run.
        if (devices.empty())
            return Fail(ctx, ExitInvalid,
                        QStringLiteral("--board all: the board library lists no board"));
    } else {
        // With three boards listed, index 3 is refused and the message says 0 to 2. An empty list
        // has its own text, since the range would read 0 to -1.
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

    RunInfo run;
    run.rateHz = o.rateHz;
    run.startCommand = o.start;
    run.words = o.set.words;
    run.format = o.format;
    for (int64_t device : devices) {
        BoardJob job{listed[device], {}, {}};
        auto board = std::make_unique<PolledBoard>(device);
        // A copy for each board, because it is moved into the stream while run keeps the shared
        // values for the next one.
        RunInfo boardRun = run;
        boardRun.device = device;
        boardRun.boardText = job.entry.text;
        boardRun.deviceId = job.entry.id;
        board->stream.Restart(std::move(boardRun));
        runs.jobs.push_back(std::move(job));
        runs.boards.push_back(std::move(board));
    }
    return std::nullopt;
}

namespace {

void StartRecording(PolledBoard &board, BoardJob &job, const TestOptions &o) {
    job.recordPath = o.allBoards ? BoardRecordPath(o.record, board.device) : o.record;
    try {
        job.recorder = std::make_unique<Recorder>(board.stream, job.recordPath, o.set);
        Recorder *recorder = job.recorder.get();
        // The hook holds a bare pointer and the job owns the recorder, so the recorder must stay
        // alive as long as the board is polled.
        board.health = [recorder]() -> std::optional<QString> {
            if (recorder->Ended())
                return recorder->Failure();
            return std::nullopt;
        };
    } catch (const RecordError &e) {
        board.failure = e.Text();
    }
}

} // namespace

void StartBoards(BoardRuns &runs, const TestOptions &o, const Environment &env) {
    for (size_t k = 0; k < runs.boards.size(); ++k) {
        PolledBoard &board = *runs.boards[k];
        if (const uint32_t status =
                board.session.Test(o.set.words, o.rateHz, o.start, board.stream.Run(),
                                   env.pause ? env.pause : &PauseOneMillisecond);
            status != 0) {
            // A refused board gets no recorder and the poll skips it, while the loop goes on to
            // the next board.
            board.failure = QStringLiteral("%1 (ADC_SetRate status %2)")
                                .arg(RateRefusalText(o.rateHz))
                                .arg(status);
            continue;
        }
        // Only once the board took the rate: a file must not state one it never ran at,
        // nor an earlier recording of the name go for a run that never starts.
        if (!o.record.isEmpty())
            StartRecording(board, runs.jobs[k], o);
    }
}

void StopRecordings(BoardRuns &runs) {
    for (size_t k = 0; k < runs.boards.size(); ++k) {
        BoardJob &job = runs.jobs[k];
        if (!job.recorder)
            continue;
        // Stopped before Failure is read, so that an error from ending the recording can still be
        // picked up.
        job.recorder->Stop();
        const QString failure = job.recorder->Failure();
        if (!failure.isEmpty() && !runs.boards[k]->failure)
            runs.boards[k]->failure = failure;
    }
}

} // namespace tornavex::cli
