// tornavex-cli: the console's job for scripts, without a display.
#include "Cli.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> Interrupted{false};

// The first Ctrl+C, TERM or HUP (a closed terminal) ends a test in order, its files whole;
// a second one kills.
void Interrupt(int) {
    Interrupted.store(true);
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = &Interrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A closed pipe or a file-size limit fails the write that meets it, which is reported,
    // instead of killing the run before its files are complete.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tornavex-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    tornavex::cli::Environment env;
    env.errIsTerminal = isatty(STDERR_FILENO) == 1;
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
    env.interrupted = &Interrupted;
    CatchInterrupts();
    const int code = tornavex::cli::RunCli(QCoreApplication::arguments(), out, err, env);
    out.flush();
    if (out.status() != QTextStream::Ok || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        err << "tornavex-cli: the summary could not be written to standard output (closed "
               "early?)\n";
        err.flush();
        return code == 0 ? 1 : code;
    }
    return code;
}
