// Table tests of the number rules: what the operator may type, which word each text stores,
// and the texts the register rows show at start-up.
#include "RegTable.h"
#include "params/NumberRules.h"

#include <QTest>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

// Lets long double be a column type for addColumn and QFETCH. The macro specialises a Qt template,
// so it has to stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(long double)

using namespace tornavex;

namespace {

// Bit-exact, so that 0 and -0 differ; only the 10 bytes of the x87 format carry the value.
bool SameBits(long double a, long double b) {
    // Comparing sizeof(long double) bytes would take in the padding too, whose content is
    // unspecified, so equal values could differ.
    return std::memcmp(&a, &b, 10) == 0;
}

// Text for failure messages. 21 significant digits tell any two x87 values apart, and the
// hexadecimal form beside them shows the exact mantissa and the sign of a zero.
QByteArray Show(long double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.21Lg (%La)", v, v);
    return text;
}

// Folds validity and value into one text, so a single QCOMPARE checks both and a failure prints
// readable words. "invalid" can't equal a word's text: 3 becomes 0x00000003.
QByteArray ShowWord(std::optional<uint32_t> word) {
    return word ? "0x" + QByteArray::number(*word, 16).toUpper().rightJustified(8, '0')
                : QByteArray("invalid");
}

} // namespace

// QTest fills a table from each _data slot and then runs the slot of the same name once per row,
// so a new case is a new row and the checking code stays as it is. In the tables with a valid or
// overflows column, the expected value of a refused row is only a filler that the check ignores.
class NumberRulesTest : public QObject {
    Q_OBJECT

private slots:
    void readHex_data();
    void readHex();
    void readDecimal_data();
    void readDecimal();
    void readSingleWord_data();
    void readSingleWord();
    void rateToDouble_data();
    void rateToDouble();
    void hexText_data();
    void hexText();
    void fixedText_data();
    void fixedText();
    void trimZeros_data();
    void trimZeros();
    void defaultTexts_data();
    void defaultTexts();
};

void NumberRulesTest::readHex_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("word");

    QTest::newRow("start command") << "3E0FF" << true << 0x3E0FFu;
    QTest::newRow("lower case") << "3e0ff" << true << 0x3E0FFu;
    QTest::newRow("mixed case") << "aBcDeF" << true << 0xABCDEFu;
    QTest::newRow("zero") << "0" << true << 0u;
    // Sixteen characters pass because leading zeros don't count; the limit is on significant
    // digits, not on the length of the text.
    QTest::newRow("leading zeros") << "0000000000000003" << true << 3u;
    QTest::newRow("largest") << "FFFFFFFF" << true << 0xFFFFFFFFu;
    QTest::newRow("top bit kept as pattern") << "80000000" << true << 0x80000000u;
    QTest::newRow("8 digits behind zeros") << "000FFFFFFFF" << true << 0xFFFFFFFFu;
    // A digit may still follow 0x0FFFFFFF, but not 0x10000000.
    QTest::newRow("digit after 0FFFFFFF") << "FFFFFFF0" << true << 0xFFFFFFF0u;
    // After eight digits the value is 0x10000000, and a ninth would push the leading 1 out of the
    // 32 bits.
    QTest::newRow("nine significant digits") << "100000000" << false << 0u;
    QTest::newRow("nine behind zeros") << "00123456789" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
    // Hex texts get no trimming at all, unlike decimal texts, where blanks around the number are
    // accepted.
    QTest::newRow("leading blank") << " 1" << false << 0u;
    QTest::newRow("trailing blank") << "1 " << false << 0u;
    QTest::newRow("tab") << "\t1" << false << 0u;
    QTest::newRow("0x prefix") << "0x10" << false << 0u;
    QTest::newRow("dollar prefix") << "$10" << false << 0u;
    QTest::newRow("minus") << "-1" << false << 0u;
    QTest::newRow("plus") << "+1" << false << 0u;
    QTest::newRow("letter past F") << "1G" << false << 0u;
    QTest::newRow("h suffix") << "10h" << false << 0u;
    // U+FF11 is a digit 1 to Unicode-aware tests such as QChar::isDigit, so this row holds the
    // reader to ASCII digits.
    QTest::newRow("fullwidth digit") << QStringView(u"\uFF11").toString() << false << 0u;
}

void NumberRulesTest::readHex() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(uint, word);
    const std::optional<uint32_t> read = ReadHex(text);
    QCOMPARE(ShowWord(read), ShowWord(valid ? std::optional<uint32_t>(word) : std::nullopt));
}

// Expected values are long double literals, since the result is compared bit for bit in extended
// precision. The separator is a column because ReadDecimal takes it as an argument.
void NumberRulesTest::readDecimal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<long double>("value");

    const QString dot = QStringLiteral(".");
    const QString comma = QStringLiteral(",");
    QTest::newRow("rate") << "10" << dot << true << 10.0L;
    QTest::newRow("fraction") << "12.5" << dot << true << 12.5L;
    QTest::newRow("between blanks") << "   12.5  " << dot << true << 12.5L;
    QTest::newRow("plus") << "+3" << dot << true << 3.0L;
    QTest::newRow("minus exponent") << "-1.5e+2" << dot << true << -150.0L;
    QTest::newRow("capital E") << "1E3" << dot << true << 1000.0L;
    QTest::newRow("negative exponent") << "25e-1" << dot << true << 2.5L;
    QTest::newRow("no whole part") << ".5" << dot << true << 0.5L;
    QTest::newRow("no fraction") << "5." << dot << true << 5.0L;
    // A separator alone is enough of a mantissa and reads as zero, with or without a sign before
    // it. With neither digit nor separator the text is refused, as the "lone minus" and "exponent
    // alone" rows show.
    QTest::newRow("lone separator") << "." << dot << true << 0.0L;
    QTest::newRow("signed lone separator") << "-." << dot << true << -0.0L;
    QTest::newRow("negative zero keeps sign") << "-0" << dot << true << -0.0L;
    // An exponent letter with no digits after it, signed or not, counts as exponent 0. The
    // operator passes through such texts while typing 2.5e3.
    QTest::newRow("bare exponent letter") << "2.5e" << dot << true << 2.5L;
    QTest::newRow("exponent sign alone") << "2.5e-" << dot << true << 2.5L;
    QTest::newRow("separator then exponent") << ".e7" << dot << true << 0.0L;
    // Fails for a reader that goes through double: 0.1 rounded to 53 bits and then widened has
    // other low bits than 0.1L.
    QTest::newRow("correctly rounded") << "0.1" << dot << true << 0.1L;
    QTest::newRow("long mantissa") << "3.14159265358979323846264338327950288" << dot << true
                                   << 3.14159265358979323846264338327950288L;
    // Too large for a float but fine here; the same text is refused in the readSingleWord table,
    // where the value has to fit a single.
    QTest::newRow("beyond single") << "1e39" << dot << true << 1e39L;
    // The extended maximum is about 1.1897e4932, so this just fits, while -1.2e4932 among the
    // refused rows is just past it.
    QTest::newRow("near extended max") << "1.18e4932" << dot << true << 1.18e4932L;
    QTest::newRow("extended subnormal") << "1e-4940" << dot << true << 1e-4940L;
    // Underflow is accepted and keeps the sign, so the negative row expects -0; overflow is
    // refused.
    QTest::newRow("underflow to zero") << "1e-5000" << dot << true << 0.0L;
    QTest::newRow("negative underflow") << "-1e-5000" << dot << true << -0.0L;
    // The exponent doesn't fit a 32-bit integer, yet a zero mantissa must still give zero instead
    // of an overflow.
    QTest::newRow("huge exponent digits") << "0e999999999999999999999" << dot << true << 0.0L;

    QTest::newRow("extended overflow") << "1e5000" << dot << false << 0.0L;
    QTest::newRow("negative overflow") << "-1.2e4932" << dot << false << 0.0L;
    QTest::newRow("empty") << "" << dot << false << 0.0L;
    QTest::newRow("blanks only") << "   " << dot << false << 0.0L;
    QTest::newRow("lone minus") << "-" << dot << false << 0.0L;
    QTest::newRow("lone plus") << "+" << dot << false << 0.0L;
    QTest::newRow("exponent alone") << "e5" << dot << false << 0.0L;
    QTest::newRow("sign then exponent") << "-e5" << dot << false << 0.0L;
    QTest::newRow("blank after sign") << "- 1" << dot << false << 0.0L;
    // Blanks are dropped only at the two ends, never between the parts of a number.
    QTest::newRow("blank before exponent") << "1 e5" << dot << false << 0.0L;
    QTest::newRow("double sign") << "--1" << dot << false << 0.0L;
    QTest::newRow("two separators") << "1.2.3" << dot << false << 0.0L;
    QTest::newRow("fractional exponent") << "1e2.5" << dot << false << 0.0L;
    QTest::newRow("two exponents") << "1e2e3" << dot << false << 0.0L;
    // The C library's strtold would take the inf, nan and hex rows, so the reader's own grammar
    // has to rule them out.
    QTest::newRow("inf") << "inf" << dot << false << 0.0L;
    QTest::newRow("infinity") << "-Infinity" << dot << false << 0.0L;
    QTest::newRow("nan") << "nan" << dot << false << 0.0L;
    QTest::newRow("hex integer") << "0x10" << dot << false << 0.0L;
    QTest::newRow("hex float") << "0x1p3" << dot << false << 0.0L;
    QTest::newRow("thousands comma") << "1,000" << dot << false << 0.0L;
    QTest::newRow("thousands blank") << "1 000" << dot << false << 0.0L;
    // Only the plain blank may surround a number. QString::trimmed would also strip the tab, the
    // newline and the no-break space of the rows from here on.
    QTest::newRow("leading tab") << "\t1" << dot << false << 0.0L;
    QTest::newRow("trailing tab") << "1\t" << dot << false << 0.0L;
    QTest::newRow("trailing newline") << "1\n" << dot << false << 0.0L;
    QTest::newRow("no-break space") << QStringView(u"\u00A01").toString() << dot << false << 0.0L;
    QTest::newRow("type suffix") << "1f" << dot << false << 0.0L;
    QTest::newRow("d exponent") << "1d5" << dot << false << 0.0L;
    QTest::newRow("arabic-indic digit")
        << QStringView(u"\u0661").toString() << dot << false << 0.0L;

    QTest::newRow("comma reads") << "1,5" << comma << true << 1.5L;
    QTest::newRow("comma with exponent") << " -1,5e1 " << comma << true << -15.0L;
    QTest::newRow("lone comma") << "," << comma << true << 0.0L;
    // The given separator replaces the full stop and is no second choice beside it, so 1.5 isn't
    // silently read under a comma locale.
    QTest::newRow("dot under comma") << "1.5" << comma << false << 0.0L;
    // U+066B lies outside Latin-1, so narrowing the text or the separator to 8 bits would lose it.
    QTest::newRow("wide separator")
        << QStringView(u"2\u066B5").toString() << QStringView(u"\u066B").toString() << true << 2.5L;
}

void NumberRulesTest::readDecimal() {
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(bool, valid);
    QFETCH(long double, value);
    const std::optional<long double> read = ReadDecimal(text, separator);
    // QCOMPARE leaves the function on a mismatch, so below this line a valid row is sure to hold a
    // value and *read may be used.
    QCOMPARE(read.has_value(), valid);
    if (valid)
        QVERIFY2(SameBits(*read, value), Show(*read) + " instead of " + Show(value));
}

// Words are the IEEE single bit patterns of the values. The rows concentrate on the places where
// rounding decides: the last mantissa bit, the smallest subnormal and the step to infinity.
void NumberRulesTest::readSingleWord_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("word");

    const QString dot = QStringLiteral(".");
    QTest::newRow("one") << "1" << dot << true << 0x3F800000u;
    // 0.1 is 1.6 x 2^-4, and 0.6 x 2^23 = 5033164.8 rounds up to 5033165, which is 4CCCCD in the
    // mantissa; cutting off would give 4CCCCC.
    QTest::newRow("tenth rounds to nearest") << "0.1" << dot << true << 0x3DCCCCCDu;
    QTest::newRow("Kp1 default") << ".004" << dot << true << 0x3B83126Fu;
    QTest::newRow("gain default") << ".0003125" << dot << true << 0x39A3D70Au;
    QTest::newRow("negative") << "-0.1855" << dot << true << 0xBE3DF3B6u;
    QTest::newRow("2.5e") << "2.5e" << dot << true << 0x40200000u;
    QTest::newRow("zero") << "0" << dot << true << 0x00000000u;
    QTest::newRow("negative zero") << "-0" << dot << true << 0x80000000u;
    QTest::newRow("lone separator") << "." << dot << true << 0x00000000u;
    QTest::newRow("1e-50 underflows") << "1e-50" << dot << true << 0x00000000u;
    // The smallest subnormal is about 1.4013e-45 and half of it about 7.006e-46, so 7e-46 falls to
    // zero and 7.1e-46 rises to word 1.
    QTest::newRow("smallest subnormal") << "1.4e-45" << dot << true << 0x00000001u;
    QTest::newRow("below half the smallest") << "7e-46" << dot << true << 0x00000000u;
    QTest::newRow("above half the smallest") << "7.1e-46" << dot << true << 0x00000001u;
    QTest::newRow("subnormal default of row 5") << "4.4494295e-39" << dot << true << 0x00307333u;
    QTest::newRow("largest") << "3.4028235e38" << dot << true << 0x7F7FFFFFu;
    // This is 2^128 - 2^103 - 2^80, a little below the midpoint between the largest float, 2^128 -
    // 2^104, and 2^128, so it still rounds down.
    QTest::newRow("just below the rounding edge")
        << "340282356779732452711719780828967862272" << dot << true << 0x7F7FFFFFu;
    // Exactly the midpoint, 2^128 - 2^103. The tie goes to the even neighbour, which is 2^128 and
    // no longer a finite float, so the text is refused.
    QTest::newRow("rounding edge to infinity")
        << "340282356779733661637539395458142568448" << dot << false << 0u;
    QTest::newRow("1e39 overflows single") << "1e39" << dot << false << 0u;
    QTest::newRow("-1e39 overflows single") << "-1e39" << dot << false << 0u;
    QTest::newRow("extended overflow") << "1e5000" << dot << false << 0u;
    QTest::newRow("grammar still applies") << "1.5x" << dot << false << 0u;
    QTest::newRow("comma") << "1,5" << QStringLiteral(",") << true << 0x3FC00000u;
    QTest::newRow("dot under comma") << "1.5" << QStringLiteral(",") << false << 0u;
}

void NumberRulesTest::readSingleWord() {
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(bool, valid);
    QFETCH(uint, word);
    const std::optional<uint32_t> read = ReadSingleWord(text, separator);
    QCOMPARE(ShowWord(read), ShowWord(valid ? std::optional<uint32_t>(word) : std::nullopt));
}

void NumberRulesTest::rateToDouble_data() {
    QTest::addColumn<long double>("value");
    QTest::addColumn<bool>("overflows");
    QTest::addColumn<double>("expected");

    constexpr double max = std::numeric_limits<double>::max();
    QTest::newRow("rate") << 10.0L << false << 10.0;
    QTest::newRow("rounded to double") << 0.1L << false << 0.1;
    QTest::newRow("largest double") << static_cast<long double>(max) << false << max;
    // The largest double is 2^1024 - 2^971, and the midpoint above it 2^1024 - 2^970. Taking off
    // 2^960, the last mantissa bit an extended value has in this range, gives the nearest value
    // below that midpoint.
    QTest::newRow("rounds down to largest") << 0x1p1024L - 0x1p970L - 0x1p960L << false << max;
    // On the midpoint itself the tie goes to even, hence to 2^1024, which a double can't hold.
    QTest::newRow("tie rounds to infinity") << 0x1p1024L - 0x1p970L << true << 0.0;
    QTest::newRow("1e400") << 1e400L << true << 0.0;
    QTest::newRow("-1e400") << -1e400L << true << 0.0;
    QTest::newRow("underflow is no error") << 1e-400L << false << 0.0;
}

void NumberRulesTest::rateToDouble() {
    QFETCH(long double, value);
    QFETCH(bool, overflows);
    QFETCH(double, expected);
    try {
        const double rate = RateToDouble(value);
        // Reached only when nothing was thrown, so a row that should overflow fails here instead
        // of comparing its filler value.
        QVERIFY2(!overflows, "no overflow_error thrown");
        QCOMPARE(rate, expected);
    } catch (const std::overflow_error &e) {
        // A throw on a row that should convert fails with the exception's own text; on an overflow
        // row the exact wording is then checked as well.
        QVERIFY2(overflows, e.what());
        QCOMPARE(QByteArray(e.what()), QByteArray("Floating point overflow"));
    }
}

void NumberRulesTest::hexText_data() {
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("minDigits");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0u << 1 << "0";
    QTest::newRow("no leading zeros") << 3u << 1 << "3";
    QTest::newRow("upper case") << 0x3E0FFu << 1 << "3E0FF";
    QTest::newRow("all bits") << 0xFFFFFFFFu << 1 << "FFFFFFFF";
    QTest::newRow("padded sample") << 0xABu << 8 << "000000AB";
    // minDigits only pads and never cuts: five digits stay five under a minimum of 2. Zero still
    // shows one digit under a minimum of 0.
    QTest::newRow("wider than minimum") << 0x12345u << 2 << "12345";
    QTest::newRow("no minimum") << 0u << 0 << "0";
}

void NumberRulesTest::hexText() {
    QFETCH(uint, value);
    QFETCH(int, minDigits);
    QFETCH(QString, text);
    QCOMPARE(HexText(value, minDigits), text);
}

// Two limits apply together: at most seven significant digits and at most ten decimals, with zeros
// filling up to ten decimals. Values with more than seven digits before the separator switch to an
// exponent form.
void NumberRulesTest::fixedText_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");

    const QString dot = QStringLiteral(".");
    QTest::newRow("zero") << 0.0f << dot << "0.0000000000";
    // Nothing that shows as zero carries a sign, be it -0 or a small negative value that rounds
    // away, such as -4e-11 further down.
    QTest::newRow("negative zero") << -0.0f << dot << "0.0000000000";
    // The float nearest to -0.1855 is about -0.185499996; rounding to seven digits first restores
    // 0.1855000, where ten plain decimals would show the error.
    QTest::newRow("seven digits") << -0.1855f << dot << "-0.1855000000";
    QTest::newRow("rounded at 7th digit") << 0.030517578125f << dot << "0.0305175800";
    QTest::newRow("whole number") << 1000.0f << dot << "1000.0000000000";
    QTest::newRow("seven digits before separator") << 9999999.0f << dot << "9999999.0000000000";
    // Ties on the exact value round away from zero, not to even.
    QTest::newRow("tie at 7th digit") << 1234566.5f << dot << "1234567.0000000000";
    QTest::newRow("negative tie") << -1234566.5f << dot << "-1234567.0000000000";
    // 2^-11 is exactly 0.00048828125. The seventh digit and the tenth decimal are the same place
    // here, and rounding to even would end in 2812.
    QTest::newRow("tie at 10th decimal") << 0x1p-11f << dot << "0.0004882813";
    QTest::newRow("just below one") << std::bit_cast<float>(0x3F7FFFFFu) << dot << "0.9999999000";
    // 0.000000099999 has its tenth decimal at the third 9, and rounding there carries through all
    // of them to 0.0000001000.
    QTest::newRow("carry into new digit") << 9.9999e-8f << dot << "0.0000001000";
    // The tenth decimal comes before the seventh digit, so only five significant digits are left:
    // 0.0000012345678 becomes 0.0000012346.
    QTest::newRow("10 decimals cap digits") << 1.2345678e-6f << dot << "0.0000012346";
    QTest::newRow("rounds up to last decimal") << 6e-11f << dot << "0.0000000001";
    QTest::newRow("rounds down to zero") << 4e-11f << dot << "0.0000000000";
    QTest::newRow("negative rounds to unsigned 0") << -4e-11f << dot << "0.0000000000";
    QTest::newRow("subnormal") << std::bit_cast<float>(0x00307333u) << dot << "0.0000000000";
    QTest::newRow("8 digits: general form") << 12345678.0f << dot << "1.234568E7";
    QTest::newRow("general form, whole") << 1e10f << dot << "1E10";
    // The value is about 3.40282347E38, so seven digits end in 823. Rounding its usual short text
    // 3.4028235E38 a second time would wrongly give 824.
    QTest::newRow("largest float") << std::numeric_limits<float>::max() << dot << "3.402823E38";
    QTest::newRow("infinity") << -std::numeric_limits<float>::infinity() << dot << "-INF";
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << dot << "NAN";
    QTest::newRow("comma") << 1.5f << QStringLiteral(",") << "1,5000000000";
    QTest::newRow("comma, general form") << 12345678.0f << QStringLiteral(",") << "1,234568E7";
}

void NumberRulesTest::fixedText() {
    QFETCH(float, value);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QCOMPARE(FixedText(value, separator), text);
}

void NumberRulesTest::trimZeros_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("trimmed");

    const QString dot = QStringLiteral(".");
    const QString comma = QStringLiteral(",");
    QTest::newRow("leading and trailing") << "0.0003125000" << dot << ".0003125";
    QTest::newRow("whole number") << "1000.0000000000" << dot << "1000";
    // Stripping the zeros on both sides would leave nothing, so a single 0 stands in; an empty
    // text gives 0 as well.
    QTest::newRow("zero") << "0.0000000000" << dot << "0";
    // Zeros are stripped only from the very start, and here the minus comes first. So negative
    // fractions keep their 0 while positive ones lose it.
    QTest::newRow("sign stops leading strip") << "-0.1855000000" << dot << "-0.1855";
    QTest::newRow("comma whole number") << "1000,0000000000" << comma << "1000";
    QTest::newRow("comma zero") << "0,0000000000" << comma << "0";
    QTest::newRow("comma fraction") << "0,5000000000" << comma << ",5";
    // A trailing full stop goes even when the separator is a comma.
    QTest::newRow("full stop under comma") << "12." << comma << "12";
    QTest::newRow("empty") << "" << dot << "0";
}

void NumberRulesTest::trimZeros() {
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QString, trimmed);
    QCOMPARE(TrimZeros(text, separator), trimmed);
}

void NumberRulesTest::defaultTexts_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("shown");

    // Indexed by register row, so the order matters. More than RegCount entries don't compile,
    // while a missing one is a null pointer and makes its row expect an empty text.
    static const char *const shown[RegCount] = {
        "3",         ".0003125", "0",         ".0003125", "0",        "0",          "0",
        ".03051758", "1000",     ".03051758", "1000",     ".2809",    "-0.1855",    ".2261",
        ".4523",     ".2261",    "1000",      "100",      "0",        "0",          "1000",
        "100",       "0",        "0",         "1",        "0",        "0",          "1",
        ".01",       ".004",     ".00027",    ".01",      ".01",      ".004",       ".00027",
        ".01",       "1000000",  "1000000",   ".9802",    ".1980198", "-0.1980198", "3.4253",
        "-4.8977",   "3.365",    "-0.9651",   ".9824",    "-3.395",   "4.8982",     "-3.395",
        ".9824",     "3276.75",  "0",         "3276.75",  "0",        "10",         "-10",
    };
    for (int row = 0; row < RegCount; ++row)
        QTest::newRow(qPrintable(QStringLiteral("row %1").arg(row)))
            << row << QStringLiteral(".") << QString::fromLatin1(shown[row]);
    // Under a comma locale the separator follows, and a trailing one is trimmed too.
    for (int row : {1, 2, 5, 8, 12, 36, 50})
        QTest::newRow(qPrintable(QStringLiteral("row %1, comma").arg(row)))
            << row << QStringLiteral(",") << QString::fromLatin1(shown[row]).replace(u'.', u',');
}

void NumberRulesTest::defaultTexts() {
    QFETCH(int, row);
    QFETCH(QString, separator);
    QFETCH(QString, shown);
    // The word is formatted and the text then read back, but only for being accepted. The word
    // itself need not survive, since a very small default is shown as 0.
    const QString text = DefaultText(row, DefaultWord(row), separator);
    QCOMPARE(text, shown);
    // No field may start out red: every default text must read back under its own rule.
    if (row == 0)
        QVERIFY(ReadHex(text).has_value());
    else
        QVERIFY(ReadSingleWord(text, separator).has_value());
}

// Runs without a GUI application, so no display is needed. The moc output is included after it
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(NumberRulesTest)
#include "NumberRulesTest.moc"
