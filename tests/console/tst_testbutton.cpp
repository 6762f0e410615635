// Test: refuse on invalid entries, else reset, load, set the rate, start, poll.
#include "console/Console.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <bit>

namespace {

using fake::Call;
using fake::Fn;

// The calls a test run must make, in order, for the given device and words.
void VerifySequence(const std::vector<Call> &log, int64_t device, double rate, uint32_t start,
                    const std::array<uint32_t, tornavex::RegCount> &words) {
    // 2 resets, 56 register writes, the rate and the start word make 60 calls. The count is
    // checked first because a failed QCOMPARE returns from this helper, which keeps the indexes
    // below within the log.
    QCOMPARE(log.size(), size_t(2 + tornavex::RegCount + 2));
    QCOMPARE(int(log[0].fn), int(Fn::Reset));
    QCOMPARE(int(log[1].fn), int(Fn::Reset));
    for (int i = 0; i < tornavex::RegCount; ++i) {
        // Rows go out in table order at consecutive 32-bit offsets: row 0 at 0x80, row 1 at 0x84,
        // row 55 at 0x15C.
        const Call &call = log[2 + i];
        QCOMPARE(int(call.fn), int(Fn::Out32));
        QCOMPARE(call.offset, 0x80u + 4u * uint32_t(i));
        QCOMPARE(call.value, words[i]);
    }
    const Call &setRate = log[2 + tornavex::RegCount];
    QCOMPARE(int(setRate.fn), int(Fn::SetRate));
    QCOMPARE(setRate.value, 0u); // the reserved argument
    QCOMPARE(setRate.rate, rate);
    // The start word must come last, after every register and the rate have been set.
    const Call &startCall = log.back();
    QCOMPARE(int(startCall.fn), int(Fn::Out32));
    QCOMPARE(startCall.offset, 0x38u);
    QCOMPARE(startCall.value, start);
    for (const Call &call : log)
        QCOMPARE(call.device, device);
    // The board settles at least 1 ms after each reset.
    QVERIFY(log[1].at - log[0].at >= std::chrono::milliseconds(1));
    QVERIFY(log[2].at - log[1].at >= std::chrono::milliseconds(1));
}

// Returns a fresh copy, so a test can change one word and still have the other 55 checked against
// their defaults.
std::array<uint32_t, tornavex::RegCount> Defaults() {
    std::array<uint32_t, tornavex::RegCount> words{};
    for (int i = 0; i < tornavex::RegCount; ++i)
        words[i] = tornavex::DefaultWord(i);
    return words;
}

} // namespace

// Each test prepares a Console, clears the call log to drop the start-up calls, presses Test and
// examines what was logged. Successful runs go through VerifySequence, which fixes the complete
// order of calls. Refused runs must show a message box, leave the log empty and leave polling off.
class TestButtonTest : public QObject {
    Q_OBJECT
private slots:
    // Two boards let a test select index 1. Reads are kept out of the log because VerifySequence
    // expects an exact number of calls.
    void init() {
        fake::Reset();
        fake::Fake().boards = {{}, {}};
        fake::Fake().logReads = false;
    }

    void defaultsAfterStartUp() {
        Console console;
        // Picks the second board without emitting activated; the calls must still go to device 1.
        console.main.DeviceCombo->setCurrentIndex(1);
        fake::Fake().log.clear();
        console.main.TestButton->click();
        VerifySequence(fake::Fake().log, 1, 10.0, 0x3E0FF, Defaults());
        QVERIFY(console.main.PollCheck->isChecked());
        QVERIFY(console.main.PollTime->isActive());
    }

    // Covers an exponent in the rate and lower-case hex at the full 32 bits in the start word.
    // Only word 29 may differ from the defaults.
    void editedRowChangesExactlyItsWord() {
        Console console;
        console.Row(29)->setText(QStringLiteral("0.04"));
        console.main.RateEdit->setText(QStringLiteral("1e3"));
        console.main.StartEdit->setText(QStringLiteral("ffffffff"));
        fake::Fake().log.clear();
        console.main.TestButtonClick();
        auto words = Defaults();
        // A float row is sent as its IEEE 754 bit pattern: 0.04f becomes 0x3D23D70A.
        words[29] = std::bit_cast<uint32_t>(0.04f);
        VerifySequence(fake::Fake().log, 0, 1000.0, 0xFFFFFFFF, words);
    }

    // Covers the singular and plural wording; 58 is all 56 rows plus the rate and start entries.
    void invalidEntriesSendNothing_data() {
        QTest::addColumn<int>("invalid");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1 << "1 entry is invalid(red). Please correct and try again.";
        QTest::newRow("two") << 2 << "2 entries are invalid(red). Please correct and try again.";
        QTest::newRow("all") << 58 << "58 entries are invalid(red). Please correct and try again.";
    }
    void invalidEntriesSendNothing() {
        QFETCH(int, invalid);
        QFETCH(QString, text);
        Console console;
        QList<QLineEdit *> fields{console.main.RateEdit, console.main.StartEdit};
        for (int i = 0; i < tornavex::RegCount; ++i)
            fields << console.Row(i);
        // Spoils fields from the end of the list: 1 hits row 55, 2 adds row 54, and 58 reaches the
        // rate and start entries too.
        for (int i = 0; i < invalid; ++i)
            fields[fields.size() - 1 - i]->setText(QStringLiteral("?"));
        fake::Fake().log.clear();
        // Set up before the click because the message box opens during it.
        auto seen = AnswerNextBox();
        console.main.TestButton->click();
        QVERIFY(seen->has_value());
        QCOMPARE((*seen)->title, QStringLiteral("Invalid Entry"));
        QCOMPARE((*seen)->text, text);
        QCOMPARE((*seen)->icon, QMessageBox::Warning);
        QVERIFY(fake::Fake().log.empty());
        QVERIFY(!console.main.PollCheck->isChecked());
    }

    // 1e309 is well-formed, so the field counts as valid, but it exceeds the largest double, about
    // 1.8e308. The error therefore appears only when Test is pressed, and it must come before the
    // first board call.
    void rateBeyondDoubleRange() {
        Console console;
        console.main.RateEdit->setText(QStringLiteral("1e309"));
        QVERIFY(tornavex::TMainForm::Valid(console.main.RateEdit));
        fake::Fake().log.clear();
        auto seen = AnswerNextBox();
        console.main.TestButtonClick();
        QVERIFY(seen->has_value());
        QCOMPARE((*seen)->title, QStringLiteral("Tornavex"));
        QCOMPARE((*seen)->text, QStringLiteral("Floating point overflow."));
        QCOMPARE((*seen)->icon, QMessageBox::Critical);
        QVERIFY(fake::Fake().log.empty());
        QVERIFY(!console.main.PollCheck->isChecked());
    }

    // The missing board doesn't stop the run: the full sequence is issued with device -1.
    void noBoardRunsWithMinusOne() {
        fake::Fake().boards.clear();
        Console console;
        fake::Fake().log.clear();
        console.main.TestButtonClick();
        VerifySequence(fake::Fake().log, -1, 10.0, 0x3E0FF, Defaults());
    }

    void againWhilePolling() {
        Console console;
        console.main.TestButtonClick();
        QVERIFY(console.main.PollTime->isActive());
        // Attached after the first run, so it counts only toggles from the second. None are
        // allowed: the box stays checked while the board is reset and loaded again.
        QSignalSpy toggles(console.main.PollCheck, &QCheckBox::toggled);
        fake::Fake().log.clear();
        console.main.TestButtonClick();
        VerifySequence(fake::Fake().log, 0, 10.0, 0x3E0FF, Defaults());
        QCOMPARE(toggles.count(), 0);
        QVERIFY(console.main.PollTime->isActive());
    }
};

QTEST_MAIN(TestButtonTest)
#include "tst_testbutton.moc"
