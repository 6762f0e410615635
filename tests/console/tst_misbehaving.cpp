// A board library that misbehaves: the console lists, tests and polls it without
// reading past a buffer, freezing the window or growing without bound.
#include "console/Console.h"
#include "params/NumberRules.h"
#include "stream/Poll.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <random>
#include <thread>

class MisbehavingBoardTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        fake::Reset();
        fake::Fake().logReads = false;
    }

    void listsWhateverItIsTold_data() {
        QTest::addColumn<std::vector<fake::Board>>("boards");
        QTest::addColumn<int>("highest");
        QTest::addColumn<QString>("first");
        const QString full = QString("Qx").repeated(130); // 260 characters
        QTest::newRow("length far above the capacity")
            << std::vector<fake::Board>{{"Qx", 0, 0xFFFFFFFF, false, 1}} << 0
            << "[0] " + full + " - DeviceID: 0001";
        QTest::newRow("no terminator, length = capacity")
            << std::vector<fake::Board>{{"Qx", 0, 260, false, 1}} << 0
            << "[0] " + full + " - DeviceID: 0001";
        QTest::newRow("a thousand boards it can't name")
            << std::vector<fake::Board>{{"Real", 0, {}, true, 0xBEEF}} << 1000
            << "[0] Real - DeviceID: BEEF";
    }
    void listsWhateverItIsTold() {
        QFETCH(std::vector<fake::Board>, boards);
        QFETCH(int, highest);
        QFETCH(QString, first);
        fake::Fake().boards = boards;
        fake::Fake().highest = highest;
        Console console;
        QCOMPARE(console.main.DeviceCombo->count(), highest + 1);
        QCOMPARE(console.main.DeviceCombo->itemText(0), first);
        if (highest > 0)
            QCOMPARE(console.main.DeviceCombo->itemText(highest),
                     QStringLiteral("[1000] <Error 2 from BRD_GetName> - DeviceID: BEEF"));
        // Test and a poll go through against it.
        console.main.DeviceCombo->setCurrentIndex(highest);
        fake::Fake().count = 5;
        console.main.TestButton->click();
        QCOMPARE(fake::Calls(fake::Fn::Reset).size(), size_t(2));
        QCOMPARE(fake::Calls(fake::Fn::Reset).front().device, highest);
        console.main.PollTimeTimer();
        QCOMPARE(console.data.DataList->count(), 5);
    }

    // Counts jump about between ticks, special values among them; the list only
    // ever shows the newest samples read and never holds more than 256.
    void countsThatChangeBetweenTicks() {
        fake::Fake().boards = {{}};
        Console console;
        std::mt19937 random(7);
        const uint32_t counts[] = {0, 1, 3, 255, 256, 257, 5000, 0xAA55AA55, 0xFFFFFFFF};
        uint32_t expectedTop = 0;
        bool any = false;
        for (int tick = 0; tick < 200; ++tick) {
            fake::Fake().count = counts[random() % std::size(counts)];
            console.main.PollTimeTimer();
            if (!tornavex::NothingToRead(fake::Fake().count)) {
                expectedTop = fake::Fake().nextSample - 1;
                any = true;
            }
            QVERIFY(console.data.DataList->count() <= tornavex::MaxDataLines);
        }
        QVERIFY(any);
        QCOMPARE(console.data.DataList->item(0)->text(), tornavex::HexText(expectedTop, 8));
    }

    // A count of 0x7FFFFFFF with slow reads, polled by the real timer: other events
    // still get through between ticks and the operator can uncheck the box.
    void hugeCountWithSlowReadsStaysResponsive() {
        fake::Fake().boards = {{}};
        fake::Fake().read = [](int64_t, uint32_t offset) -> uint32_t {
            if (offset == tornavex::CountOffset)
                return 0x7FFFFFFF;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            return 0x12345678;
        };
        Console console;
        console.main.show();
        QTest::mouseClick(console.main.PollCheck, Qt::LeftButton);
        QVERIFY(console.main.PollTime->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(fake::Fake().reads > 1000, 5000);
        bool delivered = false;
        QTimer::singleShot(0, this, [&delivered] { delivered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(delivered, 5000);
        QTest::mouseClick(console.main.PollCheck, Qt::LeftButton);
        QVERIFY(!console.main.PollCheck->isChecked());
        QVERIFY(!console.main.PollTime->isActive());
        QCOMPARE(console.data.DataList->count(), tornavex::MaxDataLines);
    }
};

QTEST_MAIN(MisbehavingBoardTest)
#include "tst_misbehaving.moc"
