// A reference trace's columns: each column's extent and end points are those of the
// samples it covers, whether it spans a few samples or many blocks, and nothing is drawn
// outside the trace.
#include "plot/TraceColumns.h"

#include <QtTest>

#include <cmath>
#include <random>

using namespace tornavex;

class TraceColumnsTest : public QObject {
    Q_OBJECT
private slots:
    void columnsMatchTheirSamples_data();
    void columnsMatchTheirSamples();
};

void TraceColumnsTest::columnsMatchTheirSamples_data() {
    QTest::addColumn<double>("samplesPerColumn");
    QTest::newRow("sparse") << 0.3;
    QTest::newRow("a few") << 7.0;
    QTest::newRow("blocks and their ends") << 1000.5;
}

void TraceColumnsTest::columnsMatchTheirSamples() {
    QFETCH(double, samplesPerColumn);
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> code(-32768, 32767);
    std::vector<int32_t> codes(20000);
    for (int32_t &c : codes)
        c = code(random);
    const uint64_t offset = 500;
    const auto trace = std::make_shared<const CodeTrace>(codes, offset);
    const ChannelScale scale{2, 1};
    // Columns from before the trace to past its end; x counts samples (samplesPerX 1).
    std::vector<double> edges;
    for (double x = 0; x < offset + codes.size() + 3 * samplesPerColumn; x += samplesPerColumn)
        edges.push_back(x);
    std::vector<ColumnExtent> extents(edges.size() - 1);
    TraceColumns(trace, 1, scale)(edges, extents);
    int drawn = 0;
    for (size_t i = 0; i < extents.size(); ++i) {
        const auto from = static_cast<uint64_t>(std::ceil(edges[i]));
        const auto to = static_cast<uint64_t>(std::ceil(edges[i + 1]));
        const uint64_t lo = std::max(from, offset), hi = std::min(to, offset + codes.size());
        if (lo >= hi) {
            QVERIFY2(std::isnan(extents[i].min), qPrintable(QString::number(i)));
            continue;
        }
        ++drawn;
        const auto first = codes.begin() + std::ptrdiff_t(lo - offset);
        const auto last = codes.begin() + std::ptrdiff_t(hi - offset);
        const auto [mn, mx] = std::minmax_element(first, last);
        QCOMPARE(extents[i].min, scale(*mn));
        QCOMPARE(extents[i].max, scale(*mx));
        QCOMPARE(extents[i].first, scale(*first));
        QCOMPARE(extents[i].last, scale(*(last - 1)));
    }
    QVERIFY(drawn > 10);
}

QTEST_APPLESS_MAIN(TraceColumnsTest)
#include "TraceColumnsTest.moc"
