// Help -> About Tornavex names the version, the Qt and the board library that answers.
#include "access/About.h"
#include "console/Console.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

// Triggers the About action, reads the modal box from a queued callback, then checks the title and
// the first three detail lines against values taken from the running program.
class AboutTest : public QObject {
    Q_OBJECT
private slots:
    void aboutBoxNamesTheLoadedBoardLibrary() {
        fake::Reset();
        fake::Fake().boards = {{}};
        Console console;
        QAction *about = console.main.AboutAction;
        QVERIFY(console.main.HelpMenu->actions().contains(about));
        QCOMPARE(about->objectName(), QStringLiteral("AboutAction"));

        QString title;
        QString details;
        // Queued before the trigger, since a modal box holds trigger() until it closes; the zero
        // timer then fires inside the box's own event loop.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // With no message box up, title stays empty and its comparison below fails.
            if (box == nullptr)
                return;
            title = box->windowTitle();
            details = box->informativeText();
            box->button(QMessageBox::Ok)->click();
        });
        about->trigger();
        QCOMPARE(title, QStringLiteral("About Tornavex"));
        const QStringList lines = details.split(u'\n');
        // value() yields an empty string for a missing line, so short details fail the comparison
        // instead of indexing out of range.
        QCOMPARE(lines.value(0), QStringLiteral("Version ") + tornavex::AppVersion());
        QCOMPARE(lines.value(1), QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
        // Linked with the fake, this program itself defines the board calls.
        QCOMPARE(lines.value(2),
                 QStringLiteral("Board library: ") + QCoreApplication::applicationFilePath());
        // An empty version would still pass the first line's comparison, as both sides would
        // match.
        QVERIFY(!tornavex::AppVersion().isEmpty());
    }
};

QTEST_MAIN(AboutTest)
#include "tst_about.moc"
