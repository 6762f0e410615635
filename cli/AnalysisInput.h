// The input of the commands that judge a set without a board (response, simulate, tune):
// a parameter set from --params or the defaults, rows typed with --set, and its rate.
#pragma once

#include "Commands.h"
#include "TestOptions.h"
#include "params/ParamFile.h"

#include <optional>

namespace tornavex::cli {

// The set from --params, or the defaults, and its rate unless --rate gives another.
struct AnalysisInput {
    std::optional<ParamSet> set;
    double rateHz = 0;
    int exitCode = 0;
};

// The options these commands read their input from.
struct InputOptions {
    QCommandLineOption params{QStringLiteral("params"),
                              QStringLiteral("A saved parameter set (default: defaults)."),
                              QStringLiteral("FILE")};
    QCommandLineOption set = LoadOptions::SetOption();
    QCommandLineOption rate{QStringLiteral("rate"),
                            QStringLiteral("Rate in hertz (default: the set's)."),
                            QStringLiteral("HZ")};
};

// Reads the input, or says on err what was wrong and leaves the set empty with the code.
AnalysisInput ReadInput(QCommandLineParser &parser, const InputOptions &options, Context &ctx);

} // namespace tornavex::cli
