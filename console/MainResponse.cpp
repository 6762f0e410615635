// The main window's View -> Filter Response: the response window, made when first shown.
#include "MainUnit.h"

#include "ErrorBox.h"
#include "ResponseUnit.h"

#include <QAction>
#include <QMenu>

namespace tornavex {

void TMainForm::CreateResponseAction() {
    ResponseAction = ViewMenu->addAction(QStringLiteral("&Filter Response"));
    ResponseAction->setObjectName(QStringLiteral("ResponseAction"));
    ResponseAction->setShortcut(QKeySequence(Qt::Key_F4));
    connect(ResponseAction, &QAction::triggered, this, &TMainForm::ResponseActionClick);
}

void TMainForm::ResponseActionClick() {
    Guarded([&] {
        // Made here, not at start-up: it follows the register rows, which exist by now.
        if (ResponseForm == nullptr) {
            ResponseForm = new TResponseForm(this);
            if (Plant)
                ResponseForm->SetPlant(*Plant);
            for (int channel = 0; channel < 2; ++channel)
                if (const auto &m = MeasuredEdges[size_t(channel)])
                    ResponseForm->SetMeasuredEdges(channel, m->edges, m->rateHz);
        }
        ResponseForm->show();
        ResponseForm->raise();
        ResponseForm->activateWindow();
    });
}

void TMainForm::EdgesMeasured(int channel, const std::vector<EdgeCodes> &edges, double rateHz) {
    if (channel < 0 || channel > 1)
        return;
    MeasuredEdges[size_t(channel)] = StepEdgeCodes{edges, rateHz};
    if (ResponseForm != nullptr)
        ResponseForm->SetMeasuredEdges(channel, edges, rateHz);
}

} // namespace tornavex
