// Polling: the count, the samples, the list of the newest 256 lines, the tick's budget.
#include "DataLineDelegate.h"
#include "console/Console.h"
#include "params/NumberRules.h"
#include "stream/Poll.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QtTest>

namespace {

// Texts from top to bottom, so the newest sample comes first.
QStringList Lines(const QListWidget *list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// A clock that moves 1 us each time it is read.
std::chrono::steady_clock::time_point SteppingClock() {
    // Static, so that time carries on from one call to the next. Where it begins does not matter,
    // as a budget is a span of time.
    static std::chrono::steady_clock::time_point t{};
    t += std::chrono::microseconds(1);
    return t;
}

// The style's own painting of a data line, at the data window's line height.
class StyleLines : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The list places its rows by this height. With the style's own height the two pictures would
    // differ in layout before any painting was compared.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 13};
    }
};

} // namespace

// Most ticks are made by calling PollTimeTimer directly, which keeps the number of polls exact.
// The fake board hands out samples that count up by one, so a line's text tells which sample it
// shows.
class PollTest : public QObject {
    Q_OBJECT
private slots:
    // Two boards, so that deviceChangeEmptiesAndSwitches has a second one to choose.
    void init() {
        fake::Reset();
        fake::Fake().boards = {{}, {}};
    }

    // Samples 0 to 299 are read and the newest 256 stay, that is 299 (0x12B) down to 44 (0x2C).
    // The 301 reads are one for the count and 300 for the samples: those that scroll out are read
    // too.
    void countOf300KeepsTheNewest256() {
        Console console;
        fake::Fake().count = 300;
        console.main.PollTimeTimer();
        const QStringList lines = Lines(console.data.DataList);
        QCOMPARE(lines.size(), 256);
        QCOMPARE(lines.front(), QStringLiteral("0000012B")); // sample 299, read last
        QCOMPARE(lines.back(), QStringLiteral("0000002C"));
        QCOMPARE(fake::Calls(fake::Fn::In32).size(), size_t(301));
        QVERIFY(console.data.isVisible());
    }

    void nothingToRead_data() {
        QTest::addColumn<uint32_t>("count");
        QTest::newRow("not started") << 0xAA55AA55u;
        QTest::newRow("no board") << 0xFFFFFFFFu;
        QTest::newRow("empty") << 0u;
    }
    // The data window's lines look as the style paints them: plain ones, and the selected,
    // current and too long ones the style paints itself.
    void linesPaintAsTheStyleDoes_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("the window's width") << 136;
        QTest::newRow("narrow: lines elided") << 60;
    }
    // Draws the same list twice, once with the data window's delegate and once with the style's,
    // and compares the pictures pixel by pixel.
    void linesPaintAsTheStyleDoes() {
        QFETCH(int, width);
        const QStringList lines{"0002FFFE", "FFFFFFFF", "00000000", "7FFF8000",
                                "ABCDEF01", "1234ABCD", "0000FFFF"};
        // The delegate is made for its list, which owns it.
        auto picture = [&](auto make) {
            QListWidget list;
            list.setUniformItemSizes(true);
            list.setItemDelegate(make(&list));
            list.addItems(lines);
            list.resize(width, 200);
            list.setCurrentRow(3);
            // A list widget selects one item at a time by default, so the selection moves here
            // while row 3 stays current. The picture thus holds a current line and a selected line
            // apart.
            list.item(5)->setSelected(true);
            return list.grab().toImage();
        };
        const QImage ours =
            picture([](QObject *list) { return new tornavex::DataLineDelegate(list); });
        const QImage style = picture([](QObject *list) { return new StyleLines(list); });
        QCOMPARE(ours.size(), style.size());
        // Two blank pictures would also be equal, so dark pixels are counted to prove that text
        // was drawn.
        int dark = 0;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x)
                dark += qGray(ours.pixel(x, y)) < 100;
        QVERIFY(dark > 100); // text was drawn
        QCOMPARE(ours, style);
    }

    void nothingToRead() {
        QFETCH(uint32_t, count);
        Console console;
        fake::Fake().count = count;
        console.main.PollTimeTimer();
        // The single read is that of the count: none of these values may be taken as a number of
        // samples. The window opens all the same.
        QCOMPARE(fake::Fake().reads, 1u);
        QCOMPARE(console.data.DataList->count(), 0);
        QVERIFY(console.data.isVisible());
    }

    void sampleLine() {
        Console console;
        fake::Fake().count = 1;
        fake::Fake().nextSample = 0x3E0FF;
        console.main.PollTimeTimer();
        QCOMPARE(Lines(console.data.DataList), QStringList{"0003E0FF"});
    }

    // One list update per tick leaves what inserting line by line would.
    void batchMatchesLineByLine_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("count");
        // The counts lie around the limit of 256. From 100 lines, 155 more leave one place free,
        // 156 fill the list exactly and 255 push old lines out; 257 and 1000 are more than the
        // list can hold by themselves.
        for (int before : {0, 100, 256})
            for (int count : {1, 155, 156, 255, 256, 257, 1000})
                QTest::addRow("%d lines, %d samples", before, count) << before << count;
    }
    // Both forms start with the same old lines, numbered from 0xF0000000 so that they cannot be
    // mistaken for new ones. The sample number is then set back to 0 before each way of reading,
    // so both see the same samples.
    void batchMatchesLineByLine() {
        QFETCH(int, before);
        QFETCH(int, count);
        Console console;
        tornavex::TDataForm oneByOne;
        for (tornavex::TDataForm *form : {&console.data, &oneByOne}) {
            fake::Fake().nextSample = 0xF0000000;
            for (int i = 0; i < before; ++i)
                form->ReadSample();
        }
        fake::Fake().nextSample = 0;
        QCOMPARE(console.data.ReadSamples(uint32_t(count), {}), uint64_t(count));
        fake::Fake().nextSample = 0;
        for (int i = 0; i < count; ++i)
            oneByOne.ReadSample();
        QCOMPARE(Lines(console.data.DataList), Lines(oneByOne.DataList));
        QVERIFY(console.data.DataList->count() <= tornavex::MaxDataLines);
    }

    // A screen of new lines relabels every item; the view must still hear of each row.
    void relabelledLinesReachTheView() {
        Console console;
        fake::Fake().nextSample = 0xF0000000;
        console.data.ReadSamples(tornavex::MaxDataLines, {});
        QAbstractItemModel *model = console.data.DataList->model();
        std::vector<bool> told(tornavex::MaxDataLines, false);
        // Connected after the first fill, so just the second batch is recorded. One signal may
        // cover a range of rows, hence the loop from first to last.
        connect(model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &from, const QModelIndex &to) {
                    for (int row = from.row(); row <= to.row(); ++row)
                        told[size_t(row)] = true;
                });
        fake::Fake().nextSample = 0;
        console.data.ReadSamples(tornavex::MaxDataLines, {});
        QCOMPARE(console.data.DataList->item(0)->text(), QStringLiteral("000000FF"));
        QVERIFY(std::all_of(told.begin(), told.end(), [](bool t) { return t; }));
    }

    void uncheckingStopsAndKeepsLines() {
        Console console;
        console.main.PollCheck->setChecked(true);
        QVERIFY(console.main.PollTime->isActive());
        QCOMPARE(console.main.PollTime->interval(), 100);
        fake::Fake().count = 3;
        QTRY_COMPARE(console.data.DataList->count(), 3);
        console.main.PollCheck->setChecked(false);
        QVERIFY(!console.main.PollTime->isActive());
        // Taken after the timer has stopped. The wait of 250 ms is longer than two intervals of
        // 100 ms, so a timer still running would show up as further reads.
        const uint64_t reads = fake::Fake().reads;
        QTest::qWait(250);
        QCOMPARE(fake::Fake().reads, reads);
        QCOMPARE(console.data.DataList->count(), 3);
    }

    void deviceChangeEmptiesAndSwitches() {
        Console console;
        fake::Fake().count = 2;
        console.main.PollTimeTimer();
        QCOMPARE(console.data.DataList->count(), 2);
        console.main.DeviceCombo->setCurrentIndex(1);
        // Changing the index in code does not emit activated, which Qt keeps for a choice by the
        // user, so the test sends it itself.
        emit console.main.DeviceCombo->activated(1);
        QCOMPARE(console.data.DataList->count(), 0);
        // Leaves just the next tick in the log, whose reads, the count included, must all go to
        // device 1.
        fake::Fake().log.clear();
        console.main.PollTimeTimer();
        QCOMPARE(console.data.DataList->count(), 2);
        for (const fake::Call &call : fake::Calls(fake::Fn::In32))
            QCOMPARE(call.device, 1);
    }

    // A board reporting a huge count can't hold the tick past its budget.
    void hugeCountKeepsToTheBudget() {
        Console console;
        fake::Fake().count = 0x7FFFFFFF;
        fake::Fake().logReads = false;
        // At 1 us a reading the budget of 40 ms is used up after about 40000 looks at the clock,
        // however fast the machine is. Reads are not logged, or the log would grow with each one.
        console.main.TickBudget = {std::chrono::milliseconds(40), &SteppingClock};
        console.main.PollTimeTimer();
        const uint64_t first = fake::Fake().reads;
        QVERIFY(first > 1);
        QVERIFY(first < 0x7FFFFFFFu);
        QCOMPARE(console.data.DataList->count(), 256);
        console.main.PollTimeTimer();
        // More than one further read means that the second tick got past the count and took
        // samples as well.
        QVERIFY(fake::Fake().reads > first + 1);
        // Sample numbers go on from where the first tick stopped.
        QCOMPARE(console.data.DataList->item(0)->text(),
                 tornavex::HexText(uint32_t(fake::Fake().nextSample - 1), 8));
    }

    // Slow reads keep the batches small, so the budget holds even then.
    void slowReadsKeepToTheBudget() {
        // Static, so that the two lambdas can use it without capturing it. Time moves just when a
        // register is read.
        static std::chrono::steady_clock::time_point now{};
        fake::Fake().logReads = false;
        fake::Fake().read = [](int64_t, uint32_t) -> uint32_t {
            now += std::chrono::microseconds(700);
            return 1;
        };
        tornavex::SampleStream stream;
        const auto start = now;
        const tornavex::PollBudget budget{std::chrono::milliseconds(40), [] { return now; }};
        const uint64_t read = tornavex::ReadSamples(0, 1000000, stream, budget);
        QVERIFY(read < 1000000);
        QCOMPARE(stream.Next(), read);
        // At 700 us a read, 58 reads take 40.6 ms and are the first to pass the budget; 42 ms
        // allows 60. So the clock has to be looked at every few reads, and a large fixed batch
        // would fail.
        QVERIFY2(now - start <= std::chrono::milliseconds(42), "a tick ran far past its budget");
    }
};

QTEST_MAIN(PollTest)
#include "tst_poll.moc"
