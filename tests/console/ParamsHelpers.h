// Shared by the parameter-set tests: answering boxes, and the window's fields in one place.
#pragma once

#include "console/Console.h"
#include "params/ParamFile.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTemporaryDir>

// Answers the next message box with `button` and keeps what it said.
inline std::shared_ptr<std::optional<SeenBox>>
AnswerNextBoxWith(QMessageBox::StandardButton button) {
    auto seen = std::make_shared<std::optional<SeenBox>>();
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [seen, timer, button] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        *seen = SeenBox{box->windowTitle(), box->text(), box->icon()};
        box->button(button)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
    return seen;
}

// Everything a set can restore: texts and looks of the 58 fields, the words, the title.
struct WindowState {
    tornavex::ParamSet set;
    std::array<bool, tornavex::RegCount> valid{};
    bool rateValid = false;
    bool startValid = false;
    QString title;
    bool modified = false;

    bool operator==(const WindowState &) const = default;
};

inline WindowState StateOf(const Console &console) {
    WindowState state;
    state.set = console.main.CurrentParamSet();
    for (int row = 0; row < tornavex::RegCount; ++row)
        state.valid[row] = tornavex::TMainForm::Valid(console.Row(row));
    state.rateValid = tornavex::TMainForm::Valid(console.main.RateEdit);
    state.startValid = tornavex::TMainForm::Valid(console.main.StartEdit);
    state.title = console.main.windowTitle();
    state.modified = console.main.isWindowModified();
    return state;
}

// Reset to Defaults, discarding unsaved changes or answering its question with Yes.
inline void ResetToDefaults(Console &console) {
    auto seen = AnswerNextBoxWith(console.main.HasUnsavedChanges() ? QMessageBox::Discard
                                                                   : QMessageBox::Yes);
    console.main.ResetParamsAction->trigger();
}
