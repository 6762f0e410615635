// Entries are read again on every change of their text; a row stores the word it read.
#include "console/Console.h"

#include <QLineEdit>
#include <QtTest>

#include <bit>

namespace {

// Gives the bits that a float row stores; 2.5f gives 0x40200000.
uint32_t Word(float f) {
    return std::bit_cast<uint32_t>(f);
}

// Needs both colours, dark red base and light red text; one alone doesn't count as the invalid
// look.
bool LooksInvalid(const QLineEdit *edit) {
    return edit->palette().color(QPalette::Base) == QColor(128, 0, 0) &&
           edit->palette().color(QPalette::Text) == QColor(255, 128, 128);
}

} // namespace

// Puts text into entry fields, both from code and by key events, and checks three results
// together: the Valid flag, the colours and the word in RegTable. An unreadable text must change
// the first two and leave the stored word alone. Every test builds its own Console and expects the
// rows to start from their default words.
class ValidationTest : public QObject {
    Q_OBJECT
private slots:
    void init() { fake::Reset(); }

    // A change from code runs the same handler as typing does.
    void fields_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Signed 64-bit, so that the real word 0xFFFFFFFF stays distinct from the marker -1.
        QTest::addColumn<qint64>("word"); // the row's Value afterwards; -1: the default stays

        QTest::newRow("start lower case") << "start"
                                          << "3e0ff" << true << -1ll;
        QTest::newRow("start leading blank") << "start"
                                             << " 3E0FF" << false << -1ll;
        QTest::newRow("start prefix") << "start"
                                      << "0x3E0FF" << false << -1ll;
        // Nine digits with a leading 1 need 33 bits, one more than the start word holds.
        QTest::newRow("start nine digits") << "start"
                                           << "1FFFFFFFF" << false << -1ll;
        QTest::newRow("start empty") << "start"
                                     << "" << false << -1ll;
        // The rate may exceed the largest float, about 3.4e38, while row 1 below refuses the same
        // text.
        QTest::newRow("rate beyond single range") << "rate"
                                                  << "1e39" << true << -1ll;
        QTest::newRow("rate lone sign") << "rate"
                                        << "-" << false << -1ll;
        QTest::newRow("row 0 FFFFFFFF") << "row0"
                                        << "FFFFFFFF" << true << 0xFFFFFFFFll;
        // Ten digits are accepted here because the value, 0xA, still fits in 32 bits.
        QTest::newRow("row 0 leading zeros") << "row0"
                                             << "000000000A" << true << 0xAll;
        QTest::newRow("row 0 sign") << "row0"
                                    << "-1" << false << -1ll;
        QTest::newRow("row 1 beyond single range") << "row1"
                                                   << "1e39" << false << -1ll;
        // Too small for a float, whose least positive value is about 1.4e-45, so it is stored as
        // zero and not refused.
        QTest::newRow("row 1 tiny") << "row1"
                                    << "1e-50" << true << 0x0ll;
        // Float rows accept blanks around the number, unlike the start entry above.
        QTest::newRow("row 1 between blanks") << "row1"
                                              << "  2.5e  " << true << qint64(Word(2.5f));
        QTest::newRow("row 1 lone separator") << "row1"
                                              << "." << true << 0x0ll;
        // An explicit zero is a real edit and stores the word 0, unlike the junk in the next case,
        // which leaves the default word.
        QTest::newRow("row 5 zero replaces the default") << "row5"
                                                         << "0.0" << true << 0x0ll;
        QTest::newRow("row 5 junk keeps the default") << "row5"
                                                      << "0x1" << false << -1ll;
        QTest::newRow("row 29 tenfold") << "row29"
                                        << "0.04" << true << qint64(Word(0.04f));
    }
    void fields() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, word);
        Console console;
        // Any name other than rate or start is a row: mid(3) drops "row", so "row29" gives 29.
        QLineEdit *edit = field == "rate"    ? console.main.RateEdit
                          : field == "start" ? console.main.StartEdit
                                             : console.Row(field.mid(3).toInt());
        edit->setText(text);
        QCOMPARE(tornavex::TMainForm::Valid(edit), valid);
        QCOMPARE(LooksInvalid(edit), !valid);
        // The handler must leave the text as entered, including blanks and leading zeros.
        QCOMPARE(edit->text(), text);
        // Checks every row, so a word stored in the wrong row fails too. With word -1, or with the
        // rate or start field, no row counts as edited and all must hold their defaults.
        for (int i = 0; i < tornavex::RegCount; ++i) {
            const bool edited = field == QStringLiteral("row%1").arg(i) && word >= 0;
            QCOMPARE(tornavex::RegTable[i].Value,
                     edited ? uint32_t(word) : tornavex::DefaultWord(i));
        }
    }

    // Real key events: red while unreadable, the last good word kept, the look restored.
    void typingTurnsRedAndBack() {
        Console console;
        console.main.show();
        QLineEdit *edit = console.Row(29);
        // Never edited, so its palette shows the normal look to compare with later.
        QLineEdit *untouched = console.Row(30);
        const QPalette normal = untouched->palette();
        edit->setFocus();
        // With the default text selected, the first key replaces it instead of adding to it.
        edit->selectAll();

        QTest::keyClicks(edit, "0.05");
        QCOMPARE(tornavex::RegTable[29].Value, Word(0.05f));
        QVERIFY(!LooksInvalid(edit));

        // "0.05x" can't be read, so the row must keep the word for 0.05.
        QTest::keyClicks(edit, "x");
        QVERIFY(!tornavex::TMainForm::Valid(edit));
        QVERIFY(LooksInvalid(edit));
        QCOMPARE(tornavex::RegTable[29].Value, Word(0.05f));

        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(tornavex::TMainForm::Valid(edit));
        QCOMPARE(edit->palette().color(QPalette::Base), normal.color(QPalette::Base));
        QCOMPARE(edit->palette().color(QPalette::Text), normal.color(QPalette::Text));
        // Colours that merely match aren't enough: the field must have no palette of its own left,
        // so that it follows the inherited one again.
        QVERIFY(!edit->testAttribute(Qt::WA_SetPalette));

        // Deleting everything leaves nothing to read.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QVERIFY(!tornavex::TMainForm::Valid(edit));
        QCOMPARE(tornavex::RegTable[29].Value, Word(0.05f));
        // A lone minus sign is an unavoidable step in typing -2. It turns the field invalid for a
        // moment, and the next digit makes it readable.
        QTest::keyClicks(edit, "-");
        QVERIFY(!tornavex::TMainForm::Valid(edit));
        QTest::keyClicks(edit, "2");
        QCOMPARE(tornavex::RegTable[29].Value, Word(-2.0f));
        QVERIFY(tornavex::TMainForm::Valid(edit));
    }

    // Row 5 already shows 0, yet typing 0 over it must replace its default word with a true zero.
    // Row 6 is left alone and keeps 0x00318CCC, a subnormal float because its exponent bits are
    // all zero.
    void subnormalDefaultLastsUntilEdited() {
        Console console;
        QLineEdit *edit = console.Row(5);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "0");
        QCOMPARE(tornavex::RegTable[5].Value, 0u);
        QCOMPARE(tornavex::RegTable[6].Value, 0x00318CCCu);
    }
};

QTEST_MAIN(ValidationTest)
#include "tst_validation.moc"
