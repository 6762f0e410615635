/*
 * Shows an error text in a modal box over the active window, holding the caller until the user has
 * closed it.
 */
#include "common/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace tornavex {

void ShowErrorBox(const QString &text) {
    QString shown = text;
    if (!shown.endsWith(QLatin1Char('.')))
        shown += QLatin1Char('.');
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(AppTitle), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

} // namespace tornavex
