// params show|check|diff: parameter set files from the command line.
#include "Commands.h"
#include "TestOptions.h"
#include "params/NumberRules.h"
#include "params/ParamFile.h"

#include <QLocale>

namespace tornavex::cli {

namespace {

const QString Usage = QStringLiteral("params show|check|diff FILE [FILE2]");

QString Word(uint32_t word) {
    return HexText(word, 8);
}

// Row numbers index the register table, the words and the texts alike, so all three must keep the
// same order. A field width stays set on the stream until changed; each is put back to 0 so that
// the gaps, words and texts after it aren't padded.
void ShowSet(QTextStream &out, const ParamSet &set) {
    out << "rate  " << set.rate << '\n' << "start " << set.start << '\n';
    for (int row = 0; row < RegCount; ++row)
        out << qSetFieldWidth(2) << Qt::right << row << qSetFieldWidth(0) << "  "
            << qSetFieldWidth(38) << Qt::left << QString::fromLatin1(RegTable[row].Name)
            << qSetFieldWidth(0) << Word(set.words[row]) << "  " << set.texts[row] << '\n';
}

// Rows whose words differ, then rate and start when their texts differ.
void ShowDiff(QTextStream &out, const ParamSet &from, const ParamSet &to) {
    // Rows are picked by word, not by text: two spellings that encode to the same word don't show
    // up. Both texts and both words are printed for a row that does.
    for (int row : DifferingRows(from, to))
        out << "row " << row << " \"" << RegTable[row].Name << "\": " << from.texts[row] << " ("
            << Word(from.words[row]) << ") -> " << to.texts[row] << " (" << Word(to.words[row])
            << ")\n";
    if (from.rate != to.rate)
        out << "rate: " << from.rate << " -> " << to.rate << '\n';
    if (from.start != to.start)
        out << "start: " << from.start << " -> " << to.start << '\n';
}

} // namespace

// Reads every file before acting, so a diff whose second file is bad prints no partial result. An
// unreadable file and a refused rate both end with ExitInvalid, a wrong call with ExitUsage.
int ParamsCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "show: prints a parameter set, row by row with its word and text.\n"
        "check: exit 0 when the file reads as the console would open it and test would take\n"
        "its rate, else 2 and why.\n"
        "diff: the rows whose words differ from the defaults, or from FILE2."));
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("show, check or diff"));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A parameter set."));
    parser.addPositionalArgument(QStringLiteral("FILE2"),
                                 QStringLiteral("diff only: the set to compare with."),
                                 QStringLiteral("[FILE2]"));
    if (auto done = Parse(parser, args, Usage, ctx))
        return *done;
    const QStringList positional = parser.positionalArguments();
    const QString action = positional.value(0);
    // -1 when no argument was given; value(0) is then an empty action, so the test below refuses
    // it without indexing the list.
    const qsizetype files = positional.size() - 1;
    const bool known = action == u"show" || action == u"check" || action == u"diff";
    // Only diff takes a second file: "params diff A B" has two files and passes, "params check A
    // B" has two against a limit of one and gets the usage text.
    if (!known || files < 1 || files > (action == u"diff" ? 2 : 1))
        return Fail(
            ctx, ExitUsage,
            QStringLiteral("usage: tornavex-cli %1; see 'tornavex-cli params --help'").arg(Usage));

    // The same separator goes to the file reader and to the default set. ShowDiff compares rate
    // and start as texts, so defaults written with another separator could differ from a file in
    // spelling alone.
    const QString separator = QLocale::system().decimalPoint();
    std::vector<ParamSet> sets;
    // positional[0] is the action, so files start at 1 and sets[0] holds FILE, sets[1] FILE2.
    for (qsizetype k = 1; k <= files; ++k) {
        Result<ParamSet> load = ReadParamFile(positional[k], separator);
        if (!load)
            return Fail(ctx, ExitInvalid, OpenFailureText(positional[k], load.Why()));
        sets.push_back(std::move(load).Value());
    }
    if (action == u"show")
        ShowSet(ctx.out, sets[0]);
    else if (action == u"check") {
        // One rule with test --params: a rate it would refuse fails the check too.
        if (const Result<double> rate = ScriptRate(sets[0]); !rate)
            return Fail(ctx, ExitInvalid,
                        QStringLiteral("%1: the console opens it, but tornavex-cli refuses its %2")
                            .arg(positional[1], rate.Why()));
        // Reached when both the file and its rate were accepted.
        ctx.out << positional[1] << ": a valid parameter set\n";
    } else if (sets.size() == 2)
        ShowDiff(ctx.out, sets[0], sets[1]);
    else
        ShowDiff(ctx.out, DefaultParamSet(separator), sets[0]);
    return ExitOk;
}

} // namespace tornavex::cli
