#include "MainUnit.h"

#include "DataUnit.h"
#include "RegTable.h"
#include "access/Devices.h"
#include "access/TestSequence.h"
#include "common/ErrorBox.h"
#include "common/FieldLook.h"
#include "params/NumberRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace tornavex {

TMainForm *MainForm = nullptr;

namespace {

constexpr int GroupHeight = 38;
constexpr int EditHeight = 21;
constexpr int LabelHeight = 16;
constexpr int RowEditHeight = 24;

QString DecimalSeparator() {
    return QLocale::system().decimalPoint();
}

template <class W> W *Named(W *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QGroupBox *GroupBox(const char *name, const char *caption, QWidget *parent) {
    auto *box = Named(new QGroupBox(QLatin1String(caption), parent), name);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    return box;
}

// Makes a control span its group box, taking the height the caption leaves.
void Docked(QWidget *widget, QGroupBox *box) {
    widget->setMinimumHeight(0);
    widget->setMaximumHeight(EditHeight);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    box->layout()->addWidget(widget);
}

} // namespace

TMainForm::TMainForm(QWidget *parent)
    : QWidget(parent), Board(session_.Board()), Plant(session_.Plant()), Recording{&session_} {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromLatin1(AppTitle));

    MenuBar = Named(new QMenuBar(this), "MenuBar");
    FileMenu = Named(MenuBar->addMenu(QStringLiteral("&File")), "FileMenu");
    BoardMenu = Named(MenuBar->addMenu(QStringLiteral("&Board")), "BoardMenu");
    ViewMenu = Named(MenuBar->addMenu(QStringLiteral("&View")), "ViewMenu");
    HelpMenu = Named(MenuBar->addMenu(QStringLiteral("&Help")), "HelpMenu");
    CreateParamsActions();
    CreateRecordActions();
    CreateBoardActions();
    CreateScopeAction();
    CreateSpectrumAction();
    CreateResponseAction();
    CreateHistoryAction();
    CreateTuneAction();
    CreateAboutAction();

    GroupBox1 = GroupBox("GroupBox1", "Device", this);
    GroupBox1->setFixedHeight(GroupHeight);
    DeviceCombo = Named(new QComboBox(GroupBox1), "DeviceCombo");
    DeviceCombo->setEditable(false);

    GroupBox2 = GroupBox("GroupBox2", "Ostrin Registers", this);
    RegScroll = Named(new QScrollArea(GroupBox2), "RegScroll");
    RegScroll->setWidgetResizable(true);
    RegScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RegScroll->verticalScrollBar()->setTracking(true);
    GroupBox2->layout()->addWidget(RegScroll);

    GroupBox3 = GroupBox("GroupBox3", "Rate(Hz)", this);
    GroupBox3->setFixedHeight(GroupHeight);
    RateEdit = Named(new QLineEdit(QStringLiteral("10"), GroupBox3), "RateEdit");

    GroupBox4 = GroupBox("GroupBox4", "A/D Start Command", this);
    GroupBox4->setFixedHeight(GroupHeight);
    StartEdit = Named(new QLineEdit(QStringLiteral("3E0FF"), GroupBox4), "StartEdit");

    Panel1 = Named(new QWidget(this), "Panel1");
    Panel1->setFixedHeight(40);
    TestButton = Named(new QPushButton(QStringLiteral("Test"), Panel1), "TestButton");
    TestButton->setFixedSize(80, 24);
    PollCheck = Named(new QCheckBox(QStringLiteral("Poll For Data"), Panel1), "PollCheck");
    PollCheck->setFixedHeight(24);
    auto *panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(8, 8, 8, 8);
    panelLayout->setSpacing(8);
    panelLayout->addWidget(TestButton);
    panelLayout->addWidget(PollCheck, 1);

    PollTime = Named(new QTimer(this), "PollTime");
    PollTime->setInterval(100);
    // A coarse timer may fire 5 ms late; at 500 kHz the board's FIFO outlasts a tick by
    // only about 30 ms.
    PollTime->setTimerType(Qt::PreciseTimer);

    // GroupBox1 on top, the registers take what the bottom three leave.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MenuBar);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox2, 1);
    layout->addWidget(GroupBox3);
    layout->addWidget(GroupBox4);
    // Hidden unless the fields would send an unstable set, so the designed layout holds.
    layout->addWidget(UnstableLabel);
    layout->addWidget(Panel1);

    // activated, not currentIndexChanged: choosing from code must fire nothing.
    connect(DeviceCombo, &QComboBox::activated, this, &TMainForm::DeviceComboChange);
    connect(RateEdit, &QLineEdit::textChanged, this, &TMainForm::RateEditChange);
    connect(StartEdit, &QLineEdit::textChanged, this, &TMainForm::StartEditChange);
    // After their own handlers: whether they still match what the last Test sent.
    for (QLineEdit *edit : {RateEdit, StartEdit})
        connect(edit, &QLineEdit::textChanged, this,
                [this] { Guarded([&] { ShowBoardState(); }); });
    // toggled fires for a click and for a change of state from code, never otherwise.
    connect(PollCheck, &QCheckBox::toggled, this, &TMainForm::PollCheckClick);
    connect(PollTime, &QTimer::timeout, this, &TMainForm::PollTimeTimer);
    connect(TestButton, &QPushButton::clicked, this, &TMainForm::TestButtonClick);
    // Live writes and a step run's row written back change what the board holds.
    connect(&session_, &BoardSession::BoardChanged, this,
            [this] { Guarded([&] { ShowBoardState(); }); });

    SetValid(RateEdit, true);
    SetValid(StartEdit, true);
    resize(264, 539);
}

void TMainForm::SetupForm() {
    if (DataForm != nullptr)
        DataForm->Show(session_);
    History = std::make_unique<SampleHistory>();
    History->AttachTo(session_.Stream());
    const QString separator = DecimalSeparator();
    auto *rows = Named(new QWidget, "RegRows");
    auto *rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    RegScroll->setWidget(rows);
    QWidget *previous = DeviceCombo;
    for (int i = 0; i < RegCount; ++i) {
        TRegEntry &entry = RegTable[i];
        auto *label = new QLabel(QString::fromLatin1(entry.Name), rows);
        label->setObjectName(QStringLiteral("NameLabel%1").arg(i));
        label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        label->setFixedHeight(LabelHeight);
        auto *edit = new QLineEdit(rows);
        edit->setObjectName(QStringLiteral("ValueEdit%1").arg(i));
        edit->setProperty("tag", i);
        edit->setFixedHeight(RowEditHeight);
        edit->setText(DefaultText(i, entry.Value, separator));
        SetValid(edit, true);
        // Attached after the text is set, so a default is never read back into Value.
        if (i == 0)
            connect(edit, &QLineEdit::textChanged, this, &TMainForm::RegHexEditChange);
        else
            connect(edit, &QLineEdit::textChanged, this, &TMainForm::RegFloatEditChange);
        label->setBuddy(edit);
        rowsLayout->addWidget(label);
        rowsLayout->addWidget(edit);
        setTabOrder(previous, edit);
        previous = edit;
        entry.NameLabel = label;
        entry.ValueEdit = edit;
    }
    rowsLayout->addStretch(1);
    WatchParamFields();

    Docked(RateEdit, GroupBox3);
    Docked(StartEdit, GroupBox4);
    Docked(DeviceCombo, GroupBox1);
    setTabOrder(previous, RateEdit);
    setTabOrder(RateEdit, StartEdit);
    setTabOrder(StartEdit, TestButton);
    setTabOrder(TestButton, PollCheck);

    DeviceCombo->clear();
    Boards = ListBoards();
    for (const BoardEntry &board : Boards)
        DeviceCombo->addItem(board.text);
    if (DeviceCombo->count() > 0) {
        DeviceCombo->setCurrentIndex(0);
        DeviceComboChange();
    }
}

int64_t TMainForm::SelectedDevice() const {
    return DeviceCombo->currentIndex();
}

RunInfo TMainForm::BoardRun() const {
    RunInfo run;
    run.device = SelectedDevice();
    if (run.device >= 0 && run.device < Boards.size()) {
        run.boardText = Boards[run.device].text;
        run.deviceId = Boards[run.device].id;
    }
    run.format = session_.Stream().Run().format;
    return run;
}

bool TMainForm::Valid(const QLineEdit *edit) {
    return FieldValid(edit);
}

void TMainForm::SetValid(QLineEdit *edit, bool valid) {
    SetFieldValid(edit, valid);
}

QLineEdit *TMainForm::SenderEdit() const {
    return qobject_cast<QLineEdit *>(sender());
}

void TMainForm::DeviceComboChange() {
    Guarded([&] {
        StopRecording();
        // The board the run stepped is still reachable: its row goes back before the switch.
        EndStepRun(QStringLiteral("another board was chosen"), true);
        DataForm->ClearData();
        // Another board: what it holds is not known until it is tested.
        session_.SelectDevice(SelectedDevice(), BoardRun());
        ShowBoardState();
    });
}

void TMainForm::RateEditChange() {
    Guarded(
        [&] { SetValid(RateEdit, ReadDecimal(RateEdit->text(), DecimalSeparator()).has_value()); });
}

void TMainForm::StartEditChange() {
    Guarded([&] { SetValid(StartEdit, ReadHex(StartEdit->text()).has_value()); });
}

void TMainForm::RegHexEditChange() {
    Guarded([&] {
        QLineEdit *edit = SenderEdit();
        const auto word = ReadHex(edit->text());
        SetValid(edit, word.has_value());
        if (word)
            RegTable.at(edit->property("tag").toInt()).Value = *word;
    });
}

void TMainForm::RegFloatEditChange() {
    Guarded([&] {
        QLineEdit *edit = SenderEdit();
        const auto word = ReadSingleWord(edit->text(), DecimalSeparator());
        SetValid(edit, word.has_value());
        if (word)
            RegTable.at(edit->property("tag").toInt()).Value = *word;
    });
}

void TMainForm::PollCheckClick() {
    Guarded([&] {
        if (PollCheck->isChecked())
            PollTime->start();
        else
            PollTime->stop();
    });
}

void TMainForm::PollTimeTimer() {
    Guarded([&] {
        if (!DataForm->isVisible()) {
            DataForm->show();
            DataForm->raise();
        }
        session_.Tick(TickBudget);
    });
}

void TMainForm::TestButtonClick() {
    Guarded([&] {
        if (WarnIfInvalid())
            return;
        const auto rate = ReadDecimal(RateEdit->text(), DecimalSeparator());
        const auto start = ReadHex(StartEdit->text());
        // Both were read when typed; a failure now means the look and the text disagree.
        if (!rate || !start)
            throw std::logic_error("An entry changed without being checked");
        const double rateHz = RateToDouble(*rate);
        // A step run ends in the Test without writing its row back: the Test loads every row.
        EndStepRun(QStringLiteral("a Test loads every row"), false);
        // A board chosen from code, without the list's signal, is the one the Test loads: the
        // session goes over to it as for a choice, keeping the data lines.
        if (SelectedDevice() != session_.Device()) {
            StopRecording();
            session_.SelectDevice(SelectedDevice(), BoardRun());
        }
        session_.Test(WordsOf(RegTable), rateHz, *start, BoardRun());
        TestRateText = RateEdit->text();
        TestStartText = StartEdit->text();
        ShowBoardState();
        PollCheck->setChecked(true);
    });
}

} // namespace tornavex
