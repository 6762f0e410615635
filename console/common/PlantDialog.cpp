/*
 * Lets the user pick a file, has ReadPlantFile read it, and names the path and the reason in an
 * error box when that fails.
 */
#include "common/PlantDialog.h"

#include "common/ErrorBox.h"

#include <QDir>
#include <QFileDialog>

namespace tornavex {

std::optional<IdentifiedPlant> OpenPlantFile(QWidget *parent) {
    const QString path =
        QFileDialog::getOpenFileName(parent, QStringLiteral("Open Plant"), QString(),
                                     QStringLiteral("Plant files (*.json);;All files (*)"));
    // A cancelled dialog gives an empty path, so nothing is reported.
    if (path.isEmpty())
        return std::nullopt;
    Result<IdentifiedPlant> load = ReadPlantFile(path);
    if (!load)
        ShowErrorBox(QStringLiteral("Cannot use the plant file \"%1\": %2.")
                         .arg(QDir::toNativeSeparators(path), load.Why()));
    return std::move(load).Value();
}

} // namespace tornavex
