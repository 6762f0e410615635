// The main window's View -> Tune Loop...: the tune window, made when first shown; and the
// plant the step window identifies, handed to the windows that tune and draw with it.
#include "MainUnit.h"

#include "ErrorBox.h"
#include "ResponseUnit.h"
#include "TuneUnit.h"

#include <QAction>
#include <QMenu>

namespace tornavex {

void TMainForm::CreateTuneAction() {
    TuneAction = ViewMenu->addAction(QStringLiteral("Tune Loop..."));
    TuneAction->setObjectName(QStringLiteral("TuneAction"));
    TuneAction->setShortcut(QKeySequence(Qt::Key_F9));
    connect(TuneAction, &QAction::triggered, this, &TMainForm::TuneActionClick);
}

void TMainForm::TuneActionClick() {
    Guarded([&] {
        if (TuneForm == nullptr) {
            TuneForm = new TTuneForm(this);
            if (Plant)
                TuneForm->SetPlant(*Plant);
        }
        TuneForm->show();
        TuneForm->raise();
        TuneForm->activateWindow();
    });
}

void TMainForm::PlantIdentified(const IdentifiedPlant &plant) {
    Guarded([&] {
        Plant = plant;
        if (TuneForm != nullptr)
            TuneForm->SetPlant(plant);
        if (ResponseForm != nullptr)
            ResponseForm->SetPlant(plant);
    });
}

} // namespace tornavex
