/*
 * Builds the version texts from a compile-time macro, the Qt library loaded at run time and the
 * path of the board library.
 */
#include "access/About.h"

#include "access/BoardLibrary.h"

#include <QtGlobal>

namespace tornavex {

QString AppVersion() {
    return QStringLiteral(TORNAVEX_VERSION);
}

// An empty library path is shown as "unknown".
QStringList AboutLines() {
    const QString library = BoardLibraryPath();
    return {QStringLiteral("Version %1").arg(AppVersion()),
            QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())),
            QStringLiteral("Board library: %1")
                .arg(library.isEmpty() ? QStringLiteral("unknown") : library)};
}

} // namespace tornavex
