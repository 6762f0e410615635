// Tornavex: bench-tests a data-acquisition board through the board-access library.
#include "DataUnit.h"
#include "MainUnit.h"
#include "common/ErrorBox.h"
#include "common/ProgramFont.h"
#include "common/ProgramSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <thread>

#include <fontconfig/fontconfig.h>

int main(int argc, char *argv[]) {
    // Reading the font configuration is the longest single step before the window shows; it
    // needs nothing from Qt, so it runs on another core while the application connects.
    std::jthread fontConfig([] { FcInit(); });
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tornavex::AppTitle));
    tornavex::UseProgramFont();
    tornavex::IgnoreFileSizeSignal();

    // One optional argument: a parameter set to open. Anything else is a usage error.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Bench-tests a data-acquisition board."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("A parameter set to open (docs/parameters.md)."),
                                 QStringLiteral("[FILE]"));
    const bool parsed = parser.parse(QApplication::arguments());
    if (parsed && parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (!parsed || parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "%s\n%s",
                     qPrintable(parsed ? QStringLiteral("Only one file can be opened.")
                                       : parser.errorText()),
                     qPrintable(parser.helpText()));
        return 64;
    }

    fontConfig.join();
    tornavex::TMainForm mainForm;
    tornavex::MainForm = &mainForm;
    auto dataForm = std::make_unique<tornavex::TDataForm>();
    tornavex::DataForm = dataForm.get();
    mainForm.SetupForm();
    if (const QScreen *screen = mainForm.screen())
        mainForm.move(screen->availableGeometry().center() - mainForm.rect().center());
    mainForm.show();
    if (!parser.positionalArguments().isEmpty())
        mainForm.OpenParamsFile(parser.positionalArguments().front());
    // Once the window shows: a damaged records store is reported, not fatal.
    QTimer::singleShot(0, &mainForm, [&mainForm] { mainForm.CheckRecordsStore(); });
    const int result = app.exec();
    tornavex::DataForm = nullptr;
    tornavex::MainForm = nullptr;
    return result;
}
