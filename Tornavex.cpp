// Tornavex: bench-tests a data-acquisition board through the board-access library.
#include "DataUnit.h"
#include "ErrorBox.h"
#include "MainUnit.h"

#include <QApplication>
#include <QFont>
#include <QScreen>

#include <memory>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tornavex::AppTitle));
    // An 8-point sans-serif face, so the designed sizes fit.
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    QApplication::setFont(font);

    tornavex::TMainForm mainForm;
    tornavex::MainForm = &mainForm;
    auto dataForm = std::make_unique<tornavex::TDataForm>();
    tornavex::DataForm = dataForm.get();
    mainForm.SetupForm();
    if (const QScreen *screen = mainForm.screen())
        mainForm.move(screen->availableGeometry().center() - mainForm.rect().center());
    mainForm.show();
    const int result = app.exec();
    tornavex::DataForm = nullptr;
    tornavex::MainForm = nullptr;
    return result;
}
