/*
 * Drives one shared loop over several boards' sessions until each has finished or failed, the time
 * is up or an interrupt is seen. A tick reads each live board, runs its hooks and then decides
 * whether it stays in the run. Outcomes are left in each board's failure, finished and read
 * fields. The clock and the wait come from the environment when given, so the loop can run on
 * simulated time.
 */
#include "BoardPoll.h"

#include "Quorlan.h"
#include "RegTable.h"

#include <algorithm>
#include <thread>

namespace tornavex::cli {

namespace {

QString Seconds(PollClock::duration d) {
    return QString::number(std::chrono::duration<double>(d).count(), 'g', 3);
}

} // namespace

PollClock::duration PollTogether(std::vector<std::unique_ptr<PolledBoard>> &boards,
                                 const PollPlan &plan, const Environment &env,
                                 const std::function<void(const PollProgress &)> &progress) {
    const auto now = [&] { return env.now ? env.now() : PollClock::now(); };
    const auto waitUntil = [&](PollClock::time_point t) {
        if (env.waitUntil)
            env.waitUntil(t);
        else
            std::this_thread::sleep_until(t);
    };
    const auto start = now();
    // Also true for an empty list, which returns a zero duration without waiting.
    if (std::all_of(boards.begin(), boards.end(), [](const auto &b) { return b->failure; }))
        return {};
    std::vector<PollClock::time_point> lastSample(boards.size(), start);
    auto next = start + TickInterval;
    auto last = start;
    for (;;) {
        waitUntil(next);
        const auto tick = now();
        // Like a timer: a late tick does not make the next ones come faster.
        next = std::max(next + TickInterval, tick);
        int running = 0;
        uint64_t total = 0;
        for (size_t k = 0; k < boards.size(); ++k) {
            PolledBoard &board = *boards[k];
            total += board.read;
            if (board.failure || board.finished)
                continue;
            // A board at or past its target has already left the run, so the subtraction cannot
            // wrap below zero.
            const TickReport report = board.session.Tick(
                plan.budget,
                plan.samples ? std::optional<uint64_t>(*plan.samples - board.read) : std::nullopt);
            board.read += report.read;
            total += report.read;
            if (report.read > 0)
                lastSample[k] = tick;
            const bool over = board.tick && board.tick(report.count);
            // Asked before the finish test, so a failure on the board's last tick is not hidden by
            // finished.
            if (board.health) {
                if (auto problem = board.health()) {
                    board.failure = *problem;
                    continue;
                }
            }
            if (over || (plan.samples && board.read >= *plan.samples)) {
                board.finished = true;
                continue;
            }
            if (tick - lastSample[k] >= plan.stallLimit) {
                board.failure =
                    QStringLiteral("no samples for %1 s").arg(Seconds(tick - lastSample[k]));
                continue;
            }
            ++running;
        }
        last = tick;
        const auto elapsed = tick - start;
        const bool timeUp = plan.duration && elapsed >= *plan.duration;
        if (progress)
            progress({elapsed, total, running});
        if (running == 0 || timeUp)
            break;
        // Looked at only if the run did not end by itself on this tick, so a completed run is not
        // marked interrupted.
        if (env.interrupted != nullptr && env.interrupted->load()) {
            for (auto &board : boards)
                if (!board->failure && !board->finished)
                    board->failure = QStringLiteral("interrupted after %1 s").arg(Seconds(elapsed));
            break;
        }
    }
    // The duration can be shorter than the stall limit, so a board that stayed silent throughout
    // is caught here.
    for (auto &board : boards)
        if (!board->failure && !board->finished && board->read == 0)
            board->failure = QStringLiteral("no samples in %1 s").arg(Seconds(last - start));
    return last - start;
}

} // namespace tornavex::cli
