// The commands of tornavex-cli, each parsing its own options. Shared by Cli.cpp only.
#pragma once

#include "Cli.h"

#include <QCommandLineParser>

#include <optional>

namespace tornavex::cli {

struct Context {
    QTextStream &out;
    QTextStream &err;
    const Environment &env;
};

// args start with the command's name: "test", "--board", "all", ...
int ListCommand(const QStringList &args, Context &ctx);
int TestCommand(const QStringList &args, Context &ctx);
int ParamsCommand(const QStringList &args, Context &ctx);
int ResponseCommand(const QStringList &args, Context &ctx);
int SimulateCommand(const QStringList &args, Context &ctx);
int StepCommand(const QStringList &args, Context &ctx);
int RecordsCommand(const QStringList &args, Context &ctx);
int TuneCommand(const QStringList &args, Context &ctx);
int IdentifyCommand(const QStringList &args, Context &ctx);
int SpectrumCommand(const QStringList &args, Context &ctx);

// Parses args into parser (with --help added). Returns an exit code when the command is
// over already: its help was printed (0) or the line is wrong (64, with the reason on err).
std::optional<int> Parse(QCommandLineParser &parser, const QStringList &args, const QString &usage,
                         Context &ctx);

// A message on err, prefixed with the program's name; returns code.
int Fail(Context &ctx, int code, const QString &message);

} // namespace tornavex::cli
