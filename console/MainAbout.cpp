// Help -> About Tornavex: the version, the Qt it runs on, and which board library answers,
// so an operator can tell the vendor's library from the simulated one.
#include "MainUnit.h"
#include "access/About.h"
#include "common/ErrorBox.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

namespace tornavex {

void TMainForm::CreateAboutAction() {
    AboutAction = new QAction(QStringLiteral("&About Tornavex"), this);
    AboutAction->setObjectName(QStringLiteral("AboutAction"));
    AboutAction->setMenuRole(QAction::AboutRole);
    HelpMenu->addAction(AboutAction);
    connect(AboutAction, &QAction::triggered, this, &TMainForm::AboutActionClick);
}

void TMainForm::AboutActionClick() {
    Guarded([&] {
        QMessageBox box(QMessageBox::Information, QStringLiteral("About Tornavex"),
                        QString::fromLatin1(AppTitle), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("AboutBox"));
        box.setInformativeText(AboutLines().join(u'\n'));
        // The library's path is there to be copied into a report.
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
        box.exec();
    });
}

} // namespace tornavex
