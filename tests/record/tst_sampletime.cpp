// The CSV time column's quick path writes exactly what std::to_chars writes for
// sample / rate: same digits, same choice of fixed or scientific notation.
#include "SampleTimeText.h"

#include <QtTest>

#include <charconv>
#include <random>
#include <string>

using tornavex::SampleTimeText;

namespace {

// Without a format argument std::to_chars writes the shortest text that reads back as the same
// double. That fits well within 64 characters, so the error code is not looked at; ptr is the end
// of the text.
std::string Reference(uint64_t index, double rate) {
    char text[64];
    return {text, std::to_chars(text, text + sizeof text, static_cast<double>(index) / rate).ptr};
}

// Write returns the end of what it wrote, just as to_chars does through ptr.
std::string Ours(const SampleTimeText &time, uint64_t index) {
    char text[64];
    return {text, time.Write(text, text + sizeof text, index)};
}

} // namespace

class SampleTimeTest : public QObject {
    Q_OBJECT
private slots:
    void sameAsToChars_data() {
        QTest::addColumn<double>("rate");
        // Rates such as 3 and 44100 give quotients that don't end in decimal; powers of ten give
        // short ones.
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
        // A fixed seed gives the same indices on each run, so a failure can be repeated. The
        // random shift of 0 to 62 bits below spreads them over small and huge values.
        std::mt19937_64 random(7);
        for (int i = 0; i < 200000; ++i)
            indices.push_back(random() >> (random() % 63));
        // Both writers get the same index, so one that wrapped in the products above, as 99 *
        // 10^18 does past 2^64, still compares fairly.
        for (uint64_t index : indices) {
            const std::string ours = Ours(time, index), reference = Reference(index, rate);
            if (ours != reference)
                QFAIL(qPrintable(
                    QStringLiteral("sample %1 at %2 Hz: %3, not %4")
                        .arg(index)
                        .arg(rate)
                        .arg(QString::fromStdString(ours), QString::fromStdString(reference))));
        }
    }
};

QTEST_GUILESS_MAIN(SampleTimeTest)
#include "tst_sampletime.moc"
