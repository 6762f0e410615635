// Both windows built as the program builds them, against the fake board library.
#pragma once

#include "DataUnit.h"
#include "MainUnit.h"
#include "RegTable.h"
#include "fake/FakeQuorlan.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>
#include <optional>

struct Console {
    tornavex::TMainForm main;
    tornavex::TDataForm data;

    // Call after scripting the fake; the table goes back to its defaults first.
    Console() {
        for (int i = 0; i < tornavex::RegCount; ++i)
            tornavex::RegTable[i] =
                tornavex::TRegEntry{tornavex::RegTable[i].Name, tornavex::DefaultWord(i)};
        tornavex::MainForm = &main;
        tornavex::DataForm = &data;
        main.SetupForm();
    }
    ~Console() {
        // The rows' controls go with the main window.
        for (auto &entry : tornavex::RegTable)
            entry = tornavex::TRegEntry{entry.Name, entry.Value};
        tornavex::MainForm = nullptr;
        tornavex::DataForm = nullptr;
    }
    QLineEdit *Row(int i) const { return tornavex::RegTable[i].ValueEdit; }
};

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next message box with OK and keeps what it said.
inline std::shared_ptr<std::optional<SeenBox>> AnswerNextBox() {
    auto seen = std::make_shared<std::optional<SeenBox>>();
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [seen, timer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        *seen = SeenBox{box->windowTitle(), box->text(), box->icon()};
        box->button(QMessageBox::Ok)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
    return seen;
}
