// The floor the console's start-up is held to: a window with only the controls the console
// must show (the device box listing the boards from the board library, the 56 named rows in
// a scroll box, rate, start command, Test and the poll box, a hidden data list), laid out at
// the same sizes in the same font and started the same way, with none of the instrument
// around them.
#include "Quorlan.h"
#include "RegTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QGroupBox *EditBox(const QString &title, const QString &text, QWidget *parent) {
    auto *box = new QGroupBox(title, parent);
    box->setFixedHeight(38);
    auto *edit = new QLineEdit(text, box);
    edit->setGeometry(8, 16, 240, 21);
    return box;
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    QApplication::setFont(font);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Tornavex"));
    window.resize(264, 539);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *device = new QGroupBox(QStringLiteral("Device"), &window);
    device->setFixedHeight(38);
    auto *combo = new QComboBox(device);
    combo->setGeometry(8, 16, 240, 21);
    const int32_t highest = BRD_GetHighestBoardIndex();
    for (int32_t k = 0; k <= highest; ++k) {
        char name[260] = {};
        uint32_t length = sizeof name;
        uint32_t id = 0;
        BRD_GetNameA(k, sizeof name, name, &length);
        BRD_GetDeviceID(k, &id);
        combo->addItem(QStringLiteral("[%1] %2 - DeviceID: %3")
                           .arg(k)
                           .arg(QString::fromLatin1(name, std::min<int>(length, sizeof name)))
                           .arg(id, 4, 16, QLatin1Char('0')));
    }
    layout->addWidget(device);

    auto *registers = new QGroupBox(QStringLiteral("Ostrin Registers"), &window);
    auto *registersLayout = new QVBoxLayout(registers);
    auto *scroll = new QScrollArea(registers);
    auto *rows = new QWidget;
    rows->resize(256, 40 * tornavex::RegCount);
    for (int i = 0; i < tornavex::RegCount; ++i) {
        auto *label = new QLabel(QString::fromLatin1(tornavex::RegTable[i].Name), rows);
        label->setGeometry(0, 40 * i, 256, 16);
        label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        auto *edit = new QLineEdit(QString::number(tornavex::RegTable[i].Value, 16), rows);
        edit->setGeometry(0, 40 * i + 16, 256, 24);
        label->setBuddy(edit);
    }
    scroll->setWidget(rows);
    registersLayout->addWidget(scroll);
    layout->addWidget(registers, 1);

    layout->addWidget(EditBox(QStringLiteral("Rate(Hz)"), QStringLiteral("10"), &window));
    layout->addWidget(EditBox(QStringLiteral("A/D Start Command"), QStringLiteral("3E0FF"), &window));
    auto *panel = new QWidget(&window);
    panel->setFixedHeight(40);
    (new QPushButton(QStringLiteral("Test"), panel))->setGeometry(8, 8, 80, 24);
    (new QCheckBox(QStringLiteral("Poll For Data"), panel))->setGeometry(96, 8, 152, 24);
    layout->addWidget(panel);
    QTimer poll;
    poll.setInterval(100);

    QWidget data;
    data.setWindowTitle(QStringLiteral("Data"));
    data.resize(136, 411);
    auto *dataLayout = new QVBoxLayout(&data);
    dataLayout->setContentsMargins(0, 0, 0, 0);
    dataLayout->addWidget(new QListWidget(&data));

    window.show();
    return app.exec();
}
