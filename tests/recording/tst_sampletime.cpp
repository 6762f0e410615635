// The CSV time column's quick path writes exactly what std::to_chars writes for
// sample / rate: same digits, same choice of fixed or scientific notation.
#include "recording/ConsecutiveSampleText.h"
#include "recording/SampleTimeText.h"

#include <QtTest>

#include <charconv>
#include <random>
#include <string>

using tornavex::ConsecutiveSampleText;
using tornavex::SampleTimeText;

namespace {

// The reference for one time. Converting to double comes first and rounds indices above 2^53, so
// 9007199254740993 divides as 9007199254740992, and the quick path must show the same rounding.
std::string Reference(uint64_t index, double rate) {
    char text[64];
    return {text, std::to_chars(text, text + sizeof text, static_cast<double>(index) / rate).ptr};
}

std::string Ours(const SampleTimeText &time, uint64_t index) {
    char text[64];
    // Write returns the end of what it wrote, so the string is built from the pointer pair and
    // needs no terminator.
    return {text, time.Write(text, text + sizeof text, index)};
}

QString Mismatch(uint64_t index, double rate, const std::string &ours,
                 const std::string &reference) {
    return QStringLiteral("sample %1 at %2 Hz: %3, not %4")
        .arg(index)
        .arg(rate)
        .arg(QString::fromStdString(ours), QString::fromStdString(reference));
}

} // namespace

class SampleTimeTest : public QObject {
    Q_OBJECT
private slots:
    void consecutiveSameAsToChars_data();
    void consecutiveSameAsToChars();
    void sameAsToChars_data() {
        QTest::addColumn<double>("rate");
        // Dividing by 3 or 44100 gives decimals that do not end, the powers of ten ones that do.
        for (double rate : {500000.0, 1000.0, 1e6, 8.0, 1.0, 2e8, 1e9, 10.0, 3.0, 44100.0, 2.5})
            QTest::newRow(std::to_string(rate).c_str()) << rate;
    }
    void sameAsToChars() {
        QFETCH(double, rate);
        const SampleTimeText time(rate);
        std::vector<uint64_t> indices;
        for (uint64_t i = 0; i < 200000; ++i)
            indices.push_back(i);
        // Round ones, where trailing zeros go and notation may turn scientific.
        for (uint64_t p = 10; p < uint64_t{1} << 62; p *= 10)
            for (uint64_t k : {uint64_t{1}, uint64_t{2}, uint64_t{5}, uint64_t{25}, uint64_t{99}})
                for (uint64_t d : {p - 1, p, p + 1})
                    indices.push_back(k * d);
        std::mt19937_64 random(7);
        // The shift of 0 to 62 bits spreads the indices over all magnitudes; unshifted, half of
        // them would be 2^63 or more. The fixed seed repeats the same ones on every run.
        for (int i = 0; i < 200000; ++i)
            indices.push_back(random() >> (random() % 63));
        for (uint64_t index : indices) {
            const std::string ours = Ours(time, index), reference = Reference(index, rate);
            if (ours != reference)
                QFAIL(qPrintable(Mismatch(index, rate, ours, reference)));
        }
    }
};

void SampleTimeTest::consecutiveSameAsToChars_data() {
    sameAsToChars_data();
    // Only here, since sameAsToChars would divide by zero for its reference.
    QTest::newRow("no rate") << 0.0;
}

// Counted up row by row, through carries, whole seconds, the switch to scientific notation
// and the end of exact decimals, and after jumps.
void SampleTimeTest::consecutiveSameAsToChars() {
    QFETCH(double, rate);
    // One object writes all the runs, so the start of a run is a jump from the end of the one
    // before.
    ConsecutiveSampleText text(rate);
    // Each end is exclusive. At 1 Hz the second run goes from 999999 to 1e+06, which is shorter
    // than 1000000, and back to 1000001.
    std::vector<std::pair<uint64_t, uint64_t>> runs{{0, 300000}, {999'990, 1'000'020}};
    for (uint64_t p = 100; p < uint64_t{1} << 62; p *= 10)
        runs.push_back({p - 1200, p + 1200});
    // The last index tried is 2^64 - 2; with an inclusive end the counter would wrap to 0 and
    // never stop.
    runs.push_back({~uint64_t{0} - 100, ~uint64_t{0}});
    for (auto [from, to] : runs)
        for (uint64_t index = from; index < to; ++index) {
            char text1[96];
            const std::string ours{text1, text.Write(text1, text1 + sizeof text1, index)};
            // At 1000 Hz index 1500 gives "1500,1.5"; without a rate the time stays empty, as in
            // "1500,".
            const std::string reference =
                std::to_string(index) + "," + (rate > 0 ? Reference(index, rate) : std::string());
            if (ours != reference)
                QFAIL(qPrintable(Mismatch(index, rate, ours, reference)));
        }
}

QTEST_GUILESS_MAIN(SampleTimeTest)
#include "tst_sampletime.moc"
