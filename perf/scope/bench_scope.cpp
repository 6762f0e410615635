// The scope's costs against their floors, side by side in one binary:
// - Feed: decoding, history and pyramid for a poll's block, against a bare copy of the
//   same words into a ring of the history's size (per sample);
// - Fill: the worst single block while a history fills from empty, against the worst block
//   of a bare copy into fresh memory;
// - Table: the table's figures for both channels over the default 1 s span at 500 kHz, after
//   the quarter second of new samples the scope sees between two updates, the frequency
//   from the newest 2^16 samples as the scope asks (channel 1 a settled loop's noise,
//   channel 2 a swing), against one bare pass over the same words for each channel's min,
//   max, sum and sum of squares;
// - LiveFrame: one frame of the scope's roll at 500 kHz over a 1 s span, 720 x 400, the
//   newest thirtieth of a second arriving before each, against blitting a picture of the
//   plot's size;
// - Frame: one picture of "All" over a full history of 2^25 samples, 1000 px wide,
//   against QPainter drawing the same number of line segments into the same image.
#include "analysis/Measurements.h"
#include "plot/HistoryColumns.h"
#include "plot/PlotView.h"
#include "stream/Poll.h"
#include "stream/SampleHistory.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

using namespace tornavex;

namespace {

constexpr size_t Block = StreamBlock;
constexpr int PlotWidth = 1000;
constexpr uint64_t Full = uint64_t{1} << SampleHistory::DefaultCapacityLog2;

// Blocks that look like the loop's samples: two slow sines with noise.
std::vector<uint32_t> Blocks(size_t count) {
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 3);
    std::vector<uint32_t> words(count * Block);
    for (size_t i = 0; i < words.size(); ++i) {
        const auto a = static_cast<int16_t>(12000 * std::sin(i * 1e-3) + noise(random));
        const auto b = static_cast<int16_t>(-8000 * std::sin(i * 3e-4) + noise(random));
        words[i] = uint32_t(uint16_t(a)) << 16 | uint16_t(b);
    }
    return words;
}

const std::vector<uint32_t> &Words() {
    static const std::vector<uint32_t> words = Blocks(8);
    return words;
}

void FeedFloor(benchmark::State &state) {
    std::vector<uint32_t> ring(Full, 1); // touched, as a full history is
    const auto &words = Words();
    uint64_t next = 0;
    for (auto _ : state) {
        const uint32_t *src = words.data() + (next / Block % 8) * Block;
        std::memcpy(ring.data() + (next & (Full - 1)), src, Block * sizeof(uint32_t));
        next += Block;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Block));
}

void Feed(benchmark::State &state) {
    SampleStream stream;
    SampleHistory history;
    history.AttachTo(stream);
    const auto &words = Words();
    // Full already, as it is after a minute at 500 kHz.
    for (uint64_t i = 0; i < Full / Block; ++i)
        stream.Feed({words.data() + (i % 8) * Block, Block});
    uint64_t i = 0;
    for (auto _ : state) {
        stream.Feed({words.data() + (i++ % 8) * Block, Block});
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(Block));
}

// The worst single block while a history fills from empty to full, with the scope's
// measurements asked after each: growing must never move or fault in megabytes in one
// step, which would hold up a poll tick. Against the worst block of a bare copy into fresh
// memory of the same size. Reported as the counter worst_us; the time is the whole fill.
template <class Start, class FeedBlock>
void WorstBlock(benchmark::State &state, Start &&start, FeedBlock &&feed) {
    const auto &words = Words();
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        start();
        state.ResumeTiming();
        for (uint64_t i = 0; i < Full / Block; ++i) {
            const auto start = std::chrono::steady_clock::now();
            feed(i, std::span<const uint32_t>(words.data() + (i % 8) * Block, Block));
            const std::chrono::duration<double, std::micro> took =
                std::chrono::steady_clock::now() - start;
            worst = std::max(worst, took.count());
        }
    }
    state.counters["worst_us"] = worst;
    state.SetItemsProcessed(state.iterations() * int64_t(Full));
}

void FillFloor(benchmark::State &state) {
    std::unique_ptr<uint32_t[]> ring;
    WorstBlock(
        state,
        [&] {
            ring.reset();
            ring.reset(new uint32_t[Full]); // fresh, untouched
        },
        [&](uint64_t i, std::span<const uint32_t> block) {
            std::memcpy(ring.get() + i * Block, block.data(), block.size_bytes());
            benchmark::ClobberMemory();
        });
}

void Fill(benchmark::State &state) {
    std::unique_ptr<SampleStream> stream;
    std::unique_ptr<SampleHistory> history;
    WorstBlock(
        state,
        [&] {
            history.reset(); // the one before gives its memory back
            stream = std::make_unique<SampleStream>();
            history = std::make_unique<SampleHistory>();
            history->AttachTo(*stream);
        },
        [&](uint64_t, std::span<const uint32_t> block) {
            stream->Feed(block);
            const uint64_t end = history->End();
            benchmark::DoNotOptimize(history->MomentsOf(0, 0, end));
            benchmark::DoNotOptimize(history->Range(1, end - end / 2, end));
        });
}

constexpr uint64_t TableSpan = 500000;
// What arrives between two updates of the table, at 500 kHz.
constexpr uint64_t TableStep = TableSpan / 4;

struct RatedHistory {
    SampleStream stream;
    SampleHistory history;
    std::vector<uint32_t> words;
    uint64_t next = 0;
    RatedHistory() : words(4 * TableSpan) { // whole periods of the swing
        history.AttachTo(stream);
        RunInfo run;
        run.rateHz = 500000;
        stream.Restart(run);
        // A settled loop's noise about its level on channel 1, a 1 kHz swing on channel 2.
        std::mt19937 random(2);
        std::normal_distribution<double> noise(0, 3);
        for (size_t i = 0; i < words.size(); ++i) {
            const double phase = 2 * M_PI * double(i) / 500;
            const auto a = static_cast<int16_t>(std::lround(1200 + noise(random)));
            const auto b = static_cast<int16_t>(-4000 * std::cos(phase) + noise(random));
            words[i] = uint32_t(uint16_t(a)) << 16 | uint16_t(b);
        }
        Feed(TableSpan);
    }
    void Feed(uint64_t count) {
        for (; count > 0;) {
            const uint64_t at = next % words.size();
            const uint64_t n = std::min({count, uint64_t(Block), words.size() - at});
            stream.Feed({words.data() + at, n});
            next += n;
            count -= n;
        }
    }
};

// Each iteration: a quarter second of new samples, then figures(history, from, to) over the
// newest second.
template <class Figures> void EachUpdate(benchmark::State &state, Figures &&figures) {
    RatedHistory rated;
    for (auto _ : state) {
        state.PauseTiming();
        rated.Feed(TableStep);
        state.ResumeTiming();
        const uint64_t end = rated.history.End();
        figures(rated.history, end - TableSpan, end);
    }
}

void TableFloor(benchmark::State &state) {
    EachUpdate(state, [](const SampleHistory &h, uint64_t from, uint64_t to) {
        for (int ch = 0; ch < 2; ++ch) {
            int64_t lo = INT64_MAX, hi = INT64_MIN, sum = 0;
            double sq = 0;
            h.ForEachCode(ch, from, to, [&](int64_t code) {
                lo = std::min(lo, code);
                hi = std::max(hi, code);
                sum += code;
                sq += double(code) * double(code);
            });
            benchmark::DoNotOptimize(lo + hi + sum + sq);
        }
    });
}

void Table(benchmark::State &state) {
    bool found = true;
    EachUpdate(state, [&](const SampleHistory &h, uint64_t from, uint64_t to) {
        for (int ch = 0; ch < 2; ++ch) {
            const Measurement m = Measure(h, ch, from, to, {}, uint64_t{1} << 16);
            found = found && (ch == 0 || m.frequencyHz.has_value());
            benchmark::DoNotOptimize(m);
        }
    });
    if (!found)
        state.SkipWithError("no frequency found: the benchmark would not time its search");
}

// One frame of a live roll: what the scope's window paints thirty times a second.
void LiveFrame(benchmark::State &state) {
    constexpr double Rate = 500000;
    SampleStream stream;
    SampleHistory history;
    history.AttachTo(stream);
    RunInfo run;
    run.rateHz = Rate;
    stream.Restart(run);
    PlotView view;
    view.resize(720, 400);
    for (int ch = 0; ch < 2; ++ch)
        view.AddSeries(QStringLiteral("Channel %1").arg(ch + 1),
                       ch ? QColor(0xE6, 0x9F, 0x00) : QColor(0x00, 0x72, 0xB2),
                       [&history, ch](std::span<const double> edges, std::span<ColumnExtent> out) {
                           HistoryColumns(history, ch, Rate, {}, history.End())(edges, out);
                       });
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // A settled loop's noise on channel 1, a 1 kHz swing on channel 2, cycled every 2^20
    // samples.
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 3);
    std::vector<uint32_t> signal(1 << 20);
    for (size_t i = 0; i < signal.size(); ++i) {
        const auto a = static_cast<int16_t>(std::lround(1200 + noise(random)));
        const auto b =
            static_cast<int16_t>(-4000 * std::cos(2 * M_PI * double(i) / 500) + noise(random));
        signal[i] = uint32_t(uint16_t(a)) << 16 | uint16_t(b);
    }
    uint64_t next = 0;
    auto feed = [&](uint64_t count) {
        while (count > 0) {
            const uint64_t at = next % signal.size();
            const uint64_t n = std::min(count, signal.size() - at);
            stream.Feed({signal.data() + at, n});
            next += n;
            count -= n;
        }
    };
    auto frame = [&] {
        const double end = std::max(double(history.End()) / Rate, 1.0);
        view.SetXWindow(1.0, end);
        view.SetDataEnd((double(history.End()) - 0.5) / Rate);
        QPainter painter(&image);
        view.Draw(painter);
    };
    feed(uint64_t(Rate)); // a full span first
    frame();
    for (auto _ : state) {
        state.PauseTiming();
        feed(uint64_t(Rate / 30));
        state.ResumeTiming();
        frame();
    }
}

void LiveFrameFloor(benchmark::State &state) {
    QImage image(720, 400, QImage::Format_ARGB32_Premultiplied);
    QImage picture(720, 400, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.drawImage(0, 0, picture);
    }
}

struct FullPlot {
    SampleStream stream;
    SampleHistory history;
    PlotView plot;
    QImage image;
    FullPlot() {
        history.AttachTo(stream);
        const auto &words = Words();
        for (uint64_t i = 0; i < Full / Block; ++i)
            stream.Feed({words.data() + (i % 8) * Block, Block});
        plot.AddSeries("Channel 1", QColor(0x00, 0x72, 0xB2), HistoryColumns(history, 0, 1, {}));
        plot.AddSeries("Channel 2", QColor(0xE6, 0x9F, 0x00), HistoryColumns(history, 1, 1, {}));
        plot.SetXRange(double(history.Begin()), double(history.End()));
        plot.resize(PlotWidth, 400);
        plot.resize(2 * PlotWidth - plot.PlotArea().width(), 400);
        image = QImage(plot.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        plot.Draw(painter); // settles the autoscaled y range the floor maps with
    }
};

FullPlot *Plot = nullptr;

void Frame(benchmark::State &state) {
    for (auto _ : state) {
        QPainter painter(&Plot->image);
        Plot->plot.Draw(painter);
    }
    state.counters["columns"] = Plot->plot.PlotArea().width();
}

// The frame's own strokes and joins, from the same columns, drawn alone.
void FrameFloor(benchmark::State &state) {
    PlotView &plot = Plot->plot;
    const QRect area = plot.PlotArea();
    std::vector<double> edges(size_t(area.width()) + 1);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = plot.XLo() + (plot.XHi() - plot.XLo()) * double(i) / area.width();
    std::vector<QLine> lines;
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<ColumnExtent> ext(static_cast<size_t>(area.width()));
        HistoryColumns(Plot->history, ch, 1, {})(edges, ext);
        auto y = [&](double v) {
            return int(area.bottom() -
                       (v - plot.YLo()) / (plot.YHi() - plot.YLo()) * area.height());
        };
        int prevTop = 0, prevBottom = 0;
        for (int i = 0; i < area.width(); ++i) {
            const int top = y(ext[size_t(i)].max), bottom = y(ext[size_t(i)].min);
            const int x = area.left() + i;
            if (i > 0 && bottom < prevTop)
                lines.emplace_back(x - 1, prevTop, x, bottom);
            else if (i > 0 && top > prevBottom)
                lines.emplace_back(x - 1, prevBottom, x, top);
            lines.emplace_back(x, top, x, bottom);
            prevTop = top;
            prevBottom = bottom;
        }
    }
    for (auto _ : state) {
        QPainter painter(&Plot->image);
        painter.setPen(QPen(QColor(0x00, 0x72, 0xB2), 0));
        painter.drawLines(lines.data(), int(lines.size()));
    }
    state.counters["segments"] = double(lines.size());
}

// The columns alone: two channels' min/max pairs from the pyramid.
void FrameColumns(benchmark::State &state) {
    PlotView &plot = Plot->plot;
    const int width = plot.PlotArea().width();
    std::vector<double> edges(size_t(width) + 1);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = plot.XLo() + (plot.XHi() - plot.XLo()) * double(i) / width;
    std::vector<ColumnExtent> ext(static_cast<size_t>(width));
    const ColumnSource sources[2] = {HistoryColumns(Plot->history, 0, 1, {}),
                                     HistoryColumns(Plot->history, 1, 1, {})};
    for (auto _ : state)
        for (const auto &source : sources) {
            source(edges, ext);
            benchmark::DoNotOptimize(ext.data());
        }
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RegisterBenchmark("FeedFloor", FeedFloor);
    benchmark::RegisterBenchmark("Feed", Feed);
    benchmark::RegisterBenchmark("FillFloor", FillFloor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Fill", Fill)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TableFloor", TableFloor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Table", Table)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LiveFrameFloor", LiveFrameFloor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LiveFrame", LiveFrame)->Unit(benchmark::kMicrosecond);
    auto plot = std::make_unique<FullPlot>();
    Plot = plot.get();
    benchmark::RegisterBenchmark("FrameFloor", FrameFloor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Frame", Frame)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FrameColumns", FrameColumns)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
