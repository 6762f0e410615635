/*
 * Turns one command line into a call to one command function and returns its exit code. RunCli
 * picks the function by the first word after the program and passes on the arguments with a shared
 * context of streams and environment. Two helpers serve the commands: Parse reads options and
 * answers --help, and Fail prints a message and returns the code it was given, so a caller can
 * report and return in one statement.
 */
#include "Cli.h"

#include "Commands.h"
#include "access/About.h"

namespace tornavex::cli {

namespace {

const QString Program = QStringLiteral("tornavex-cli");

QString Overview() {
    return QStringLiteral(
        "Usage: tornavex-cli COMMAND [options]\n"
        "Bench-tests data-acquisition boards without a screen.\n"
        "\n"
        "Commands:\n"
        "  list [--json]                  the boards, as the console's device list shows them\n"
        "  test (--seconds S | --samples N) [options]\n"
        "                                 load the parameter set, start, poll and summarise\n"
        "  step --board N --channel 1|2 --low TEXT --high TEXT --dwell S --edges N [options]\n"
        "                                 load as test does, then step a reference and measure\n"
        "                                 each edge beside the twin's prediction\n"
        "  identify RECORDING [--channel N] [--json] [--out PLANT.json] [--accept-poor-fit]\n"
        "                                 the plant identified from a recording of steps\n"
        "  params show|check|diff FILE [FILE2]\n"
        "                                 print, check or compare parameter sets\n"
        "  response [options]             the filter responses as CSV\n"
        "  simulate [options]             the offline step response as CSV\n"
        "  records list|export FILE|sync|push [options]\n"
        "                                 the kept test records: search, export, send\n"
        "  tune --plant PLANT.json --channel 1|2 --out FILE [options]\n"
        "                                 tune a channel's PID in the twin and write the set\n"
        "  spectrum (RECORDING | --board N [options]) [options]\n"
        "                                 each channel's noise spectrum, spurs and band RMS\n"
        "                                 beside the twin's predicted noise\n"
        "\n"
        "  -h, --help                     this text; COMMAND --help for a command's options\n"
        "  -v, --version                  version, Qt version and the board library loaded\n"
        "\n"
        "Exit codes: 0 success, 1 a failure during the run, 2 invalid input, 64 bad usage.\n");
}

} // namespace

int Fail(Context &ctx, int code, const QString &message) {
    ctx.err << Program << ": " << message << '\n';
    // Puts the message out at once instead of leaving it to RunCli's final flush.
    ctx.err.flush();
    return code;
}

// An empty result means carry on; a value is the exit code to return at once, 0 after --help and
// 64 after a parse error. The caller must add its own options first, since parsing happens here.
// args must begin with the command word, which QCommandLineParser takes for the program name and
// so keeps out of the positional arguments.
std::optional<int> Parse(QCommandLineParser &parser, const QStringList &args, const QString &usage,
                         Context &ctx) {
    // Makes -rate mean --rate; by default Qt would read it as the one-letter options r, a, t and
    // e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    // parse returns on an error, where process would end the whole program, so RunCli can still
    // flush and hand back a code.
    if (!parser.parse(args)) {
        return Fail(ctx, ExitUsage,
                    parser.errorText() +
                        QStringLiteral("\nTry 'tornavex-cli %1 --help'.").arg(args.value(0)));
    }
    // Comes after the error check, so an unknown option beside --help is reported as an error.
    if (parser.isSet(help)) {
        // Qt's usage line names whatever program runs; ours names the command.
        QString text = parser.helpText();
        text.replace(0, text.indexOf(u'\n'), QStringLiteral("Usage: tornavex-cli ") + usage);
        ctx.out << text;
        return ExitOk;
    }
    return std::nullopt;
}

int RunCli(const QStringList &args, QTextStream &out, QTextStream &err, const Environment &env) {
    Context ctx{out, err, env};
    // Drops the program name: for "tornavex-cli list --json", rest is "list", "--json" and the
    // command is "list".
    const QStringList rest = args.mid(1);
    const QString command = rest.value(0);
    // Stays at 64 when no command is given. The usage text then goes to err as a complaint, while
    // a requested one goes to out with 0.
    int code = ExitUsage;
    if (command.isEmpty()) {
        err << Overview();
    } else if (command == u"-h" || command == u"--help" || command == u"help") {
        out << Overview();
        code = ExitOk;
    } else if (command == u"-v" || command == u"--version") {
        out << Program << ' ' << AppVersion() << '\n';
        for (const QString &line : AboutLines().mid(1))
            out << line << '\n';
        code = ExitOk;
    } else if (command == u"list") {
        code = ListCommand(rest, ctx);
    } else if (command == u"test") {
        code = TestCommand(rest, ctx);
    } else if (command == u"step") {
        code = StepCommand(rest, ctx);
    } else if (command == u"identify") {
        code = IdentifyCommand(rest, ctx);
    } else if (command == u"params") {
        code = ParamsCommand(rest, ctx);
    } else if (command == u"response") {
        code = ResponseCommand(rest, ctx);
    } else if (command == u"simulate") {
        code = SimulateCommand(rest, ctx);
    } else if (command == u"records") {
        code = RecordsCommand(rest, ctx);
    } else if (command == u"tune") {
        code = TuneCommand(rest, ctx);
    } else if (command == u"spectrum") {
        code = SpectrumCommand(rest, ctx);
    } else {
        code =
            Fail(ctx, ExitUsage,
                 QStringLiteral("unknown command '%1'. Try 'tornavex-cli --help'.").arg(command));
    }
    // QTextStream buffers its output, so whatever a command left unwritten goes out before the
    // code is returned.
    out.flush();
    err.flush();
    return code;
}

} // namespace tornavex::cli
