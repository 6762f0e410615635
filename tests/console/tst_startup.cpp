// Start-up: the device list, the register rows and the data window.
#include "console/Console.h"
#include "params/NumberRules.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

using fake::Board;

// Each test sets up the fake board first and then constructs a Console, because the device list
// and register rows are filled during construction. The tests then read the widgets and the fake's
// call log to see what start-up did. Tests that watch a later step clear the log just before it,
// so start-up calls don't count. The deviceList test runs once per row of deviceList_data.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init before every test function and every data row, so board settings made in
    // one case don't reach the next.
    void init() { fake::Reset(); }

    void deviceList_data() {
        QTest::addColumn<std::vector<Board>>("boards");
        QTest::addColumn<QStringList>("expected");
        // A non-zero name status replaces the name with an error text. The identifier is padded to
        // four hex digits, so 0x1A shows as 001A.
        QTest::newRow("name error status")
            << std::vector<Board>{{"X", 5, {}, true, 0x1A}}
            << QStringList{"[0] <Error 5 from BRD_GetName> - DeviceID: 001A"};
        // 0xFFFFFFFF must print as 4294967295; a signed conversion would show -1.
        QTest::newRow("status shown unsigned")
            << std::vector<Board>{{"X", 0xFFFFFFFF, {}, true, 1}}
            << QStringList{"[0] <Error 4294967295 from BRD_GetName> - DeviceID: 0001"};
        // Four digits are a minimum width, so 0x12345ABC keeps all eight. Beta supplies no
        // identifier and shows the one left over from Alpha.
        QTest::newRow("wide identifier, untouched identifier keeps the previous")
            << std::vector<Board>{{"Alpha", 0, {}, true, 0x12345ABC}, {"Beta", 0, {}, true, {}}}
            << QStringList{"[0] Alpha - DeviceID: 12345ABC", "[1] Beta - DeviceID: 12345ABC"};
        // With no earlier board to inherit from, the identifier shows as zero.
        QTest::newRow("untouched identifier on the first board")
            << std::vector<Board>{{"Alpha", 0, {}, true, {}}}
            << QStringList{"[0] Alpha - DeviceID: 0000"};
        // A length of 5 cuts "Board Nine" to "Board".
        QTest::newRow("reported length takes exactly that many characters")
            << std::vector<Board>{{"Board Nine", 0, 5, true, 9}}
            << QStringList{"[0] Board - DeviceID: 0009"};
        // The reported 100000 is cut to the 260-character buffer: ten characters repeated 26
        // times.
        QTest::newRow("over-long reported length stops at the buffer")
            << std::vector<Board>{{"0123456789", 0, 100000, false, 7}}
            << QStringList{"[0] " + QString("0123456789").repeated(26) + " - DeviceID: 0007"};
    }
    // The expected list is compared whole, so a missing, extra or reordered entry fails as well as
    // a wrong text.
    void deviceList() {
        QFETCH(std::vector<Board>, boards);
        QFETCH(QStringList, expected);
        fake::Fake().boards = boards;
        Console console;
        QStringList items;
        for (int i = 0; i < console.main.DeviceCombo->count(); ++i)
            items << console.main.DeviceCombo->itemText(i);
        QCOMPARE(items, expected);
        QCOMPARE(console.main.DeviceCombo->currentIndex(), 0);
        QCOMPARE(console.data.DeviceIndex, 0);
        // The name call gets the buffer's capacity and a length preset to it.
        for (const fake::Call &call : fake::Calls(fake::Fn::GetName))
            QCOMPARE(call.offset, 260u);
    }

    // With a highest index of -1 the main window reports -1 as the selected device, while the data
    // window's DeviceIndex is still 0. The name function must not be called at all.
    void noBoard() {
        fake::Fake().highest = -1;
        Console console;
        QCOMPARE(console.main.DeviceCombo->count(), 0);
        QCOMPARE(console.main.SelectedDevice(), -1);
        QCOMPARE(console.data.DeviceIndex, 0);
        QVERIFY(fake::Calls(fake::Fn::GetName).empty());
    }

    // The log may hold only the three enumeration calls; a reset, a register write or a rate
    // setting during construction fails the test.
    void startupSendsNothingToABoard() {
        fake::Fake().boards = {{}, {}};
        Console console;
        for (const fake::Call &call : fake::Fake().log)
            QVERIFY(call.fn == fake::Fn::HighestIndex || call.fn == fake::Fn::GetName ||
                    call.fn == fake::Fn::GetDeviceId);
    }

    // Ties together the ways a row is found: the object name with its number, the tag property and
    // the pointer in RegTable must all lead to the same edit.
    void registerRows() {
        Console console;
        QWidget *rows = console.main.RegScroll->widget();
        QVERIFY(rows != nullptr);
        // The expected default texts use the system's decimal separator, so the test doesn't
        // depend on the machine's locale.
        const QString separator = QLocale::system().decimalPoint();
        for (int i = 0; i < tornavex::RegCount; ++i) {
            auto *label = rows->findChild<QLabel *>(QStringLiteral("NameLabel%1").arg(i));
            auto *edit = rows->findChild<QLineEdit *>(QStringLiteral("ValueEdit%1").arg(i));
            QVERIFY2(label && edit, qPrintable(QString::number(i)));
            QCOMPARE(label->text(), QString::fromLatin1(tornavex::RegTable[i].Name));
            QCOMPARE(edit->property("tag").toInt(), i);
            QCOMPARE(edit, tornavex::RegTable[i].ValueEdit);
            QCOMPARE(label->buddy(), edit);
            QCOMPARE(edit->text(), tornavex::DefaultText(i, tornavex::DefaultWord(i), separator));
            QVERIFY(tornavex::TMainForm::Valid(edit));
            // Setting the default text read nothing back: the subnormal words survive.
            QCOMPARE(tornavex::RegTable[i].Value, tornavex::DefaultWord(i));
        }
        // Row 5 shows a plain 0, so reading its text back would store the word 0; the Value check
        // in the loop above would notice that.
        QCOMPARE(console.Row(0)->text(), QStringLiteral("3"));
        QCOMPARE(console.Row(5)->text(), QStringLiteral("0"));
        QVERIFY(tornavex::TMainForm::Valid(console.main.RateEdit));
        QVERIFY(tornavex::TMainForm::Valid(console.main.StartEdit));
        QCOMPARE(console.main.RateEdit->text(), QStringLiteral("10"));
        QCOMPARE(console.main.StartEdit->text(), QStringLiteral("3E0FF"));
    }

    // Positions and widths are compared only after the window is exposed, since layouts aren't
    // settled before it is shown.
    void layoutAndTabOrder() {
        Console console;
        tornavex::TMainForm &form = console.main;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Tornavex"));
        QCOMPARE(form.GroupBox2->title(), QStringLiteral("Ostrin Registers"));
        // Rows span the scroll box: no horizontal scrolling, 40 pixels a row.
        QCOMPARE(form.RegScroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(console.Row(1)->y() - console.Row(0)->y(), 40);
        QCOMPARE(console.Row(0)->width(), form.RegScroll->viewport()->width());
        // Bottom-docked parts keep their order.
        QVERIFY(form.GroupBox3->y() < form.GroupBox4->y());
        QVERIFY(form.GroupBox4->y() < form.Panel1->y());
        QVERIFY(form.GroupBox1->y() < form.GroupBox2->y());

        // Collects the Tab order starting at the device list: 1 combo box, 56 rows, the rate, the
        // start word and the Test button make 60 entries.
        QList<QWidget *> order;
        QWidget *w = form.DeviceCombo;
        for (int i = 0; i < 60; ++i) {
            order << w;
            w = w->nextInFocusChain();
            // The focus chain also holds widgets that Tab doesn't stop at, such as labels. The
            // scroll box itself is skipped too, so that Row(0) comes directly after the combo box.
            while (w->focusPolicy() == Qt::NoFocus || w == form.RegScroll)
                w = w->nextInFocusChain();
        }
        QCOMPARE(order[1], console.Row(0));
        QCOMPARE(order[56], console.Row(55));
        QCOMPARE(order[57], form.RateEdit);
        QCOMPARE(order[58], form.StartEdit);
        QCOMPARE(order[59], static_cast<QWidget *>(form.TestButton));
    }

    void dataWindowHiddenAndDeviceChange() {
        fake::Fake().boards = {{}, {}, {}};
        Console console;
        QVERIFY(!console.data.isVisible());
        QCOMPARE(console.data.windowTitle(), QStringLiteral("Data"));
        // Filled by hand so that the device change has something to clear.
        console.data.DataList->addItems({"00000001", "00000002"});
        console.main.DeviceCombo->setCurrentIndex(2);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test emits
        // it itself.
        emit console.main.DeviceCombo->activated(2);
        QCOMPARE(console.data.DataList->count(), 0);
        QCOMPARE(console.data.DeviceIndex, 2);
        // Closing the data window only hides it.
        console.data.show();
        console.data.close();
        QVERIFY(!console.data.isVisible());
        QVERIFY(!console.data.testAttribute(Qt::WA_DeleteOnClose));
    }

    // Closing the main window ends the program even while the data window is open.
    void closingTheMainWindowQuits() {
        Console console;
        console.main.show();
        console.data.show();
        fake::Fake().log.clear();
        // The zero timer fires only once exec() is running, so the close happens inside the event
        // loop that it has to end.
        QTimer::singleShot(0, &console.main, &QWidget::close);
        QTimer stuck;
        stuck.setSingleShot(true);
        // If the close doesn't end the loop, this exits with 2 after five seconds, and the
        // comparison with 0 fails instead of the test hanging.
        connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        stuck.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);
        // The log was cleared after both windows were shown, so any logged call here would come
        // from closing.
        QVERIFY(fake::Fake().log.empty());
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
