// The Board menu against the fake board: Apply sends exactly the rows that differ, Revert
// sends nothing, rows not on the board are marked, each live write is an event in the
// stream, its scope and a recording's sidecar, and an unstable set is warned of.
#include "access/LiveWrites.h"
#include "access/TestSequence.h"
#include "console/Console.h"
#include "params/NumberRules.h"
#include "scope/ScopeUnit.h"

#include <QAction>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <bit>

using namespace tornavex;
using fake::Call;
using fake::Fn;

namespace {

constexpr int Kp1 = 29, Kd1 = 31, NotchA1 = 41;

std::vector<Call> Writes() {
    std::vector<Call> writes;
    for (const Call &call : fake::Fake().log)
        if (call.fn == Fn::Out32 || call.fn == Fn::Reset || call.fn == Fn::SetRate)
            writes.push_back(call);
    return writes;
}

uint32_t Word(float value) {
    return std::bit_cast<uint32_t>(value);
}

} // namespace

class BoardTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        fake::Reset();
        fake::Fake().boards = {{}, {}};
        fake::Fake().count = 10;
    }

    void applyIsKnownOnlyAfterATest() {
        Console console;
        QVERIFY(!console.main.ApplyAction->isEnabled());
        QVERIFY(!console.main.RevertAction->isEnabled());
        QCOMPARE(console.main.ApplyAction->toolTip(), QStringLiteral("Test loads the board first"));
        console.main.TestButton->click();
        QVERIFY(console.main.ApplyAction->isEnabled() && console.main.RevertAction->isEnabled());
        // Another board: what it holds is unknown again.
        console.main.DeviceCombo->setCurrentIndex(1);
        console.main.DeviceComboChange();
        QVERIFY(!console.main.ApplyAction->isEnabled());
        fake::Fake().log.clear();
        console.main.ApplyAction->trigger();
        QVERIFY(Writes().empty());
    }

    void applySendsExactlyTheChangedRows() {
        Console console;
        console.main.ScopeAction->trigger();
        console.main.TestButton->click();
        console.main.PollTimeTimer();
        console.Row(Kd1)->setText("0.02");
        console.Row(Kp1)->setText("0.006");
        QLabel *label = RegTable[Kp1].NameLabel;
        QVERIFY(label->property("Pending").toBool());
        QVERIFY(console.Row(Kp1)->toolTip().contains("Not on the board yet: Apply (F5) sends it"));
        QVERIFY(!RegTable[Kp1 + 1].NameLabel->property("Pending").toBool());
        QCOMPARE(console.main.ApplyAction->shortcut(), QKeySequence(Qt::Key_F5));

        fake::Fake().log.clear();
        const uint64_t next = console.data.Stream.Next();
        const auto before = std::chrono::steady_clock::now();
        console.main.ApplyAction->trigger();
        const auto after = std::chrono::steady_clock::now();
        // In row order, one write each at the row's offset, nothing else; and at once.
        const std::vector<Call> writes = Writes();
        QCOMPARE(writes.size(), size_t(2));
        QCOMPARE(int(writes[0].fn), int(Fn::Out32));
        QCOMPARE(writes[0].offset, ParamOffset(Kp1));
        QCOMPARE(writes[0].value, Word(0.006f));
        QCOMPARE(writes[1].offset, ParamOffset(Kd1));
        QCOMPARE(writes[1].value, Word(0.02f));
        QVERIFY(writes[0].at >= before && writes[0].at <= after);
        // Each write lies between two reads of the count, which bracket where it took effect.
        std::vector<std::pair<Fn, uint32_t>> calls;
        for (const Call &call : fake::Fake().log)
            calls.emplace_back(call.fn, call.offset);
        const std::vector<std::pair<Fn, uint32_t>> bracketed{
            {Fn::In32, CountOffset}, {Fn::Out32, ParamOffset(Kp1)}, {Fn::In32, CountOffset},
            {Fn::In32, CountOffset}, {Fn::Out32, ParamOffset(Kd1)}, {Fn::In32, CountOffset}};
        QVERIFY(calls == bracketed);
        QVERIFY(!label->property("Pending").toBool());
        // Polling goes on with the same run.
        console.main.PollTimeTimer();
        QCOMPARE(console.data.Stream.Next(), next + 10);

        // Each write is an event of the stream, drawn by the scope.
        const auto &events = console.main.History->Events();
        QCOMPARE(events.size(), size_t(2));
        // The board said 10 samples waited before and after: the write reached the 11th.
        QCOMPARE(events[0].sample, next + 10);
        QCOMPARE(events[0].sampleLast, next + 10);
        QCOMPARE(events[0].row, Kp1);
        QCOMPARE(events[0].oldWord, DefaultWord(Kp1));
        QCOMPARE(events[0].text, QStringLiteral("Kp1 .004 \u2192 .006"));
        // Two words that read alike are told apart by the words themselves.
        QCOMPARE(EventText(5, 0x00307333, 0),
                 QStringLiteral("Reference Input 1 0 (0x00307333) \u2192 0 (0x00000000)"));

        // Again: nothing differs, nothing goes out, and the open scope says so.
        console.main.ScopeAction->trigger();
        fake::Fake().log.clear();
        console.main.ApplyAction->trigger();
        QVERIFY(Writes().empty());
        QVERIFY(console.main.ScopeForm->ScopeStatus->text().contains("Nothing to apply"));
    }

    void invalidFieldGetsTheTestsMessage() {
        Console console;
        console.main.TestButton->click();
        console.Row(Kp1)->setText("0.006");
        console.Row(3)->setText("x");
        fake::Fake().log.clear();
        auto seen = AnswerNextBox();
        console.main.ApplyAction->trigger();
        QVERIFY(seen->has_value());
        QCOMPARE((*seen)->title, QStringLiteral("Invalid Entry"));
        QCOMPARE((*seen)->text, InvalidEntryText(1));
        QVERIFY(Writes().empty());
    }

    void revertShowsTheBoardsWordsAndSendsNothing() {
        Console console;
        console.main.TestButton->click();
        console.Row(Kp1)->setText("0.5");
        console.Row(Kd1)->setText("junk");
        fake::Fake().log.clear();
        console.main.RevertAction->trigger();
        QVERIFY(Writes().empty());
        QCOMPARE(console.Row(Kp1)->text(), QStringLiteral(".004"));
        QCOMPARE(RegTable[Kp1].Value, DefaultWord(Kp1));
        QVERIFY(TMainForm::Valid(console.Row(Kd1)));
        QVERIFY(!RegTable[Kp1].NameLabel->property("Pending").toBool());
        // Rows 5 and 6 keep their subnormal default words, shown as "0".
        QCOMPARE(RegTable[5].Value, DefaultWord(5));
    }

    void unstableSetIsWarnedOf() {
        Console console;
        QVERIFY(console.main.UnstableLabel->isHidden());
        // a1 of the notch far off: a pole outside the unit circle.
        console.Row(NotchA1)->setText("5");
        QVERIFY(!console.main.UnstableLabel->isHidden());
        QVERIFY2(console.main.UnstableLabel->text().startsWith(
                     "Sends an unstable notch filter (pole at |z| = "),
                 qPrintable(console.main.UnstableLabel->text()));
        // Test still sends as it always has: the warning asks nothing.
        fake::Fake().log.clear();
        console.main.TestButton->click();
        QCOMPARE(Writes().size(), size_t(2 + RegCount + 2));
        console.Row(NotchA1)->setText("3.4253");
        QVERIFY(console.main.UnstableLabel->isHidden());
    }

    void rateAndStartSayTestSendsThem() {
        Console console;
        console.main.TestButton->click();
        QVERIFY(console.main.RateEdit->toolTip().isEmpty());
        console.main.RateEdit->setText("1000");
        QVERIFY(console.main.RateEdit->toolTip().startsWith("Test sends the rate; Apply does not"));
        console.main.StartEdit->setText("3E0FE");
        QVERIFY(console.main.StartEdit->toolTip().startsWith("Test sends the start command"));
    }

    void recordingListsEventsAndTheTestsPlace() {
        Console console;
        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        console.main.PollTimeTimer(); // 10 samples before the recording
        QTemporaryDir dir;
        const QString path = dir.filePath("run.csv");
        QVERIFY(console.main.StartRecording(path));
        console.main.PollTimeTimer();
        console.main.PollTimeTimer();
        console.Row(Kp1)->setText("0.006");
        console.main.ApplyAction->trigger();
        console.main.PollTimeTimer();
        console.main.StopRecording();
        console.main.WaitForRecordings();
        QFile file(path + ".json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject sidecar = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(sidecar["tests"][0]["testSample"].toInt(), -10);
        const QJsonArray events = sidecar["events"].toArray();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0]["sample"].toInt(), 30);
        QCOMPARE(events[0]["sampleLast"].toInt(), 30);
        QCOMPARE(events[0]["row"].toInt(), Kp1);
        QCOMPARE(events[0]["name"].toString(), QStringLiteral("PID Control Kp1"));
        QCOMPARE(events[0]["oldWord"].toString(), HexText(DefaultWord(Kp1), 8));
        QCOMPARE(events[0]["newWord"].toString(), HexText(Word(0.006f), 8));
    }
};

QTEST_MAIN(BoardTest)
#include "tst_board.moc"
