// Decoding, the stream into the history (blocks, ticks, restarts) and the pyramid against
// a brute-force look at every sample.
#include "fake/FakeQuorlan.h"
#include "stream/Poll.h"
#include "stream/SampleHistory.h"

#include <QtTest>

#include <random>

using namespace tornavex;

namespace {
// A loaded machine must not cut a tick short here.
const PollBudget Unlimited{std::chrono::hours(1)};
} // namespace

namespace {

// The fake's data register counts up from nextSample.
uint32_t FakeWord(uint64_t index) {
    return static_cast<uint32_t>(index);
}

} // namespace

class HistoryTest : public QObject {
    Q_OBJECT
private slots:
    void decode_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<uint32_t>("word");
        QTest::addColumn<qint64>("ch1");
        QTest::addColumn<qint64>("ch2");
        const int s = int(SampleFormat::Signed16x2), u = int(SampleFormat::Unsigned16x2),
                  w = int(SampleFormat::Unsigned32);
        QTest::newRow("signed edges") << s << 0x80007FFFu << qint64(-32768) << qint64(32767);
        QTest::newRow("signed edges swapped")
            << s << 0x7FFF8000u << qint64(32767) << qint64(-32768);
        QTest::newRow("signed minus one, zero") << s << 0xFFFF0000u << qint64(-1) << qint64(0);
        QTest::newRow("unsigned edges") << u << 0x80007FFFu << qint64(32768) << qint64(32767);
        QTest::newRow("unsigned top") << u << 0xFFFF0000u << qint64(65535) << qint64(0);
        QTest::newRow("one channel") << w << 0xFFFF0000u << qint64(0xFFFF0000) << qint64(0);
    }
    void decode() {
        QFETCH(int, format);
        QFETCH(uint32_t, word);
        QFETCH(qint64, ch1);
        QFETCH(qint64, ch2);
        const ChannelCodes codes = Decode(SampleFormat(format), word);
        QCOMPARE(codes.ch1, ch1);
        QCOMPARE(codes.ch2, ch2);
        // The history keeps and reports the same values, also through its pyramid.
        SampleHistory history(6);
        RunInfo run;
        run.format = SampleFormat(format);
        history.Restart(run);
        history.Consume(0, std::vector<uint32_t>(64, word));
        QCOMPARE(history.Code(0, 63), ch1);
        QCOMPARE(history.Range(0, 0, 64)->min, ch1);
        QCOMPARE(history.Range(0, 0, 64)->max, ch1);
        QCOMPARE(history.MomentsOf(0, 0, 64).mean, double(ch1));
        if (ChannelCount(run.format) == 2)
            QCOMPARE(history.Range(1, 0, 64)->max, ch2);
        else
            QVERIFY(!history.Range(1, 0, 64));
    }

    void pyramidMatchesBruteForce_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("attachedAt");
        QTest::newRow("signed") << int(SampleFormat::Signed16x2) << 0;
        QTest::newRow("unsigned") << int(SampleFormat::Unsigned16x2) << 0;
        QTest::newRow("one channel") << int(SampleFormat::Unsigned32) << 0;
        // Joining a running stream: the ring wraps before it is first full.
        QTest::newRow("signed, joined late") << int(SampleFormat::Signed16x2) << 3000;
    }
    void pyramidMatchesBruteForce() {
        QFETCH(int, format);
        QFETCH(int, attachedAt);
        // A history of 2^12 fed in uneven blocks, wrapping round three times.
        std::mt19937 random(7);
        SampleStream stream;
        RunInfo run;
        run.format = SampleFormat(format);
        stream.Restart(run);
        std::vector<uint32_t> all(size_t(attachedAt), 0x7FFF8000u);
        stream.Feed(all);
        SampleHistory history(12);
        history.AttachTo(stream);
        while (all.size() < 3 * 4096 + 1234) {
            std::vector<uint32_t> block(random() % 700 + 1);
            for (auto &w : block)
                w = random() % 5 == 0 ? random() : 0x12340000u + random() % 4096;
            stream.Feed(block);
            all.insert(all.end(), block.begin(), block.end());
        }
        QCOMPARE(history.End(), uint64_t(all.size()));
        QCOMPARE(history.Begin(), uint64_t(all.size() - 4096));
        QVERIFY(history.Begin() > uint64_t(attachedAt));
        for (int trial = 0; trial < 300; ++trial) {
            const uint64_t from = history.Begin() + random() % 4096;
            const uint64_t to = from + 1 + random() % (history.End() - from);
            for (int ch = 0; ch < history.Channels(); ++ch) {
                int64_t lo = INT64_MAX, hi = INT64_MIN;
                double sum = 0;
                for (uint64_t i = from; i < to; ++i) {
                    const ChannelCodes c = Decode(run.format, all[i]);
                    const int64_t v = ch == 0 ? c.ch1 : c.ch2;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    sum += double(v);
                }
                const double mean = sum / double(to - from);
                double sq = 0;
                for (uint64_t i = from; i < to; ++i) {
                    const ChannelCodes c = Decode(run.format, all[i]);
                    const double d = double(ch == 0 ? c.ch1 : c.ch2) - mean;
                    sq += d * d;
                }
                const auto range = history.Range(ch, from, to);
                QVERIFY(range);
                QCOMPARE(range->min, lo);
                QCOMPARE(range->max, hi);
                const auto m = history.MomentsOf(ch, from, to);
                QCOMPARE(m.count, to - from);
                QVERIFY(std::abs(m.mean - mean) <= 1e-9 * std::max(1.0, std::abs(mean)));
                const double variance = sq / double(to - from);
                QVERIFY2(std::abs(m.variance - variance) <= 1e-6 * std::max(1.0, variance),
                         qPrintable(QString("%1 vs %2").arg(m.variance).arg(variance)));
            }
        }
        // Before the oldest kept sample there is nothing.
        QVERIFY(!history.Range(0, 0, history.Begin()));
    }

    // The vector path against the plain one, on every edge a half has, both alignments of
    // the copy's target.
    void blockExtentsAgree_data() {
        QTest::addColumn<bool>("signedHalves");
        QTest::addColumn<int>("misalign");
        QTest::newRow("signed, aligned") << true << 0;
        QTest::newRow("unsigned, aligned") << false << 0;
        QTest::newRow("signed, misaligned") << true << 1;
        QTest::newRow("unsigned, misaligned") << false << 1;
    }
    void blockExtentsAgree() {
        QFETCH(bool, signedHalves);
        QFETCH(int, misalign);
        constexpr size_t Blocks = 37;
        const uint32_t edges[] = {0x80007FFFu, 0x7FFF8000u, 0xFFFF0000u, 0x0000FFFFu, 0, ~0u};
        std::mt19937 random(3);
        std::vector<uint32_t> words(Blocks << ExtentBlockShift);
        for (auto &w : words)
            w = random() % 3 == 0 ? edges[random() % std::size(edges)] : uint32_t(random());
        // Some blocks hold one value only, so lo equals hi.
        std::fill_n(words.begin() + (5 << ExtentBlockShift), 64, 0x80008000u);
        alignas(64) static uint32_t best[(Blocks << ExtentBlockShift) + 16];
        std::vector<uint32_t> plain(words.size());
        std::vector<Extent> bestHigh(Blocks), bestLow(Blocks), plainHigh(Blocks), plainLow(Blocks);
        CopyBlockExtents(words.data(), best + misalign, Blocks, signedHalves, bestHigh.data(),
                         bestLow.data());
        CopyBlockExtents(words.data(), plain.data(), Blocks, signedHalves, plainHigh.data(),
                         plainLow.data(), ExtentPath::Portable);
        QVERIFY(std::equal(words.begin(), words.end(), best + misalign));
        QVERIFY(plain == words);
        for (size_t b = 0; b < Blocks; ++b) {
            uint32_t lo = 0xFFFF, hi = 0;
            for (size_t k = 0; k < 64; ++k) {
                lo = std::min(lo, HighKey(words[(b << ExtentBlockShift) + k], signedHalves));
                hi = std::max(hi, HighKey(words[(b << ExtentBlockShift) + k], signedHalves));
            }
            QCOMPARE(plainHigh[b].lo, lo);
            QCOMPARE(plainHigh[b].hi, hi);
            QCOMPARE(bestHigh[b].lo, plainHigh[b].lo);
            QCOMPARE(bestHigh[b].hi, plainHigh[b].hi);
            QCOMPARE(bestLow[b].lo, plainLow[b].lo);
            QCOMPARE(bestLow[b].hi, plainLow[b].hi);
        }
        QCOMPARE(bestHigh[5].lo, bestHigh[5].hi);
    }

    void blockLargerThanTheHistory() {
        SampleStream stream;
        SampleHistory history(10);
        history.AttachTo(stream);
        std::vector<uint32_t> block(5000);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint32_t(i) << 16;
        stream.Feed(block);
        QCOMPARE(history.End(), uint64_t(5000));
        QCOMPARE(history.Begin(), uint64_t(5000 - 1024));
        QCOMPARE(history.Code(0, 4999), int64_t(int16_t(4999)));
        QCOMPARE(history.Range(0, 0, 5000)->min, int64_t(5000 - 1024));
        QCOMPARE(history.Range(0, 0, 5000)->max, int64_t(4999));
    }

    void ticksThroughThePoll() {
        // Ticks of 256, of 1, and one larger than a stream block: indices run on, every
        // sample arrives once and in order, and the tick's count is kept.
        fake::Reset();
        fake::Fake().boards = {{}};
        fake::Fake().logReads = false;
        SampleStream stream;
        SampleHistory history;
        history.AttachTo(stream);
        uint64_t expected = 0;
        for (uint32_t count : {256u, 1u, 256u, uint32_t(StreamBlock) + 3, 7u}) {
            ReadSamples(0, count, stream, Unlimited);
            stream.EndTick(count);
            expected += count;
            QCOMPARE(history.End(), expected);
            QCOMPARE(history.LastCount(), count);
        }
        for (uint64_t i = 0; i < expected; i += 997)
            QCOMPARE(history.Code(1, i), int64_t(int16_t(FakeWord(i) & 0xFFFF)));
        QCOMPARE(history.Code(1, 255), int64_t(255));
        QCOMPARE(history.Code(1, 256), int64_t(256));
    }

    void restartDropsTheHistory() {
        SampleStream stream;
        SampleHistory history;
        history.AttachTo(stream);
        const uint64_t before = history.Generation();
        // Memory follows what is kept, not the capacity.
        std::vector<uint32_t> block(100000, 0x00010002);
        stream.Feed(block);
        QVERIFY(history.Bytes() < 2 * 1024 * 1024);
        QVERIFY(history.Bytes() > 100000 * 4);
        stream.SetFormat(SampleFormat::Unsigned32);
        QCOMPARE(history.Generation(), before + 1);
        QCOMPARE(history.Size(), uint64_t(0));
        QCOMPARE(history.Bytes(), size_t(0));
        QCOMPARE(history.Run().format, SampleFormat::Unsigned32);
        stream.Feed(block);
        QCOMPARE(history.Code(0, 0), int64_t(0x00010002));
        QCOMPARE(history.Channels(), 1);
    }

    void streamGoesFirst() {
        // The history outlives its stream without touching it.
        auto history = std::make_unique<SampleHistory>(8);
        {
            SampleStream stream;
            history->AttachTo(stream);
        }
        history.reset();
    }
};

QTEST_GUILESS_MAIN(HistoryTest)
#include "HistoryTest.moc"
