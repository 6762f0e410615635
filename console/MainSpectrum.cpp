// The main window's View -> Spectrum: the spectrum window, made when first shown, reading the
// scope's history, the scope's paused span and the plant the step window identified.
#include "MainUnit.h"

#include "common/ErrorBox.h"
#include "scope/ScopeUnit.h"
#include "spectrum/SpectrumUnit.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

namespace tornavex {

void TMainForm::CreateSpectrumAction() {
    SpectrumAction = ViewMenu->addAction(QStringLiteral("S&pectrum"));
    SpectrumAction->setObjectName(QStringLiteral("SpectrumAction"));
    SpectrumAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    connect(SpectrumAction, &QAction::triggered, this, &TMainForm::SpectrumActionClick);
}

void TMainForm::SpectrumActionClick() {
    Guarded([&] {
        if (SpectrumForm == nullptr && History != nullptr) {
            SpectrumContext context;
            context.pausedSpan = [this]() -> std::optional<std::pair<uint64_t, uint64_t>> {
                if (ScopeForm == nullptr || !ScopeForm->PauseButton->isChecked())
                    return std::nullopt;
                return std::pair(ScopeForm->ShownFrom(), ScopeForm->ShownTo());
            };
            context.plant = [this] { return Plant; };
            SpectrumForm = new TSpectrumForm(*History, std::move(context), this);
        }
        if (SpectrumForm == nullptr)
            return;
        SpectrumForm->show();
        SpectrumForm->raise();
        SpectrumForm->activateWindow();
    });
}

} // namespace tornavex
