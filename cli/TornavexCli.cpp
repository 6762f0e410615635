// tornavex-cli: the console's job for scripts, without a display.
#include "Cli.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tornavex-cli"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    tornavex::cli::Environment env;
    env.errIsTerminal = isatty(STDERR_FILENO) == 1;
    return tornavex::cli::RunCli(QCoreApplication::arguments(), out, err, env);
}
