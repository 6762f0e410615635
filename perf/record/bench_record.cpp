// The recording writers against their floors, side by side, per sample:
// - CSV: the recorder's row writer against std::to_chars of the same numbers into a buffer
//   and one write() per block, both into /dev/null;
// - WAV: the recorder's libsndfile writer against fwrite() of the same PCM bytes, both into
//   a file in the temporary folder that starts over every 64 MiB.
#include "recording/CsvSampleWriter.h"
#include "recording/RecordOutput.h"
#include "recording/SoundSampleWriter.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <unistd.h>

using namespace tornavex;

namespace {

constexpr size_t Block = 65536; // what one hand-over from the poll holds at most
constexpr double Rate = 500000;
// Blocks written before a file starts over (64 MiB of 16-bit stereo).
constexpr int64_t BlocksPerFile = 256;

std::vector<uint32_t> Words() {
    std::vector<uint32_t> words(Block);
    for (size_t i = 0; i < Block; ++i)
        words[i] = static_cast<uint32_t>(i * 2654435761u) ^ static_cast<uint32_t>(i >> 3);
    return words;
}

RunInfo Run() {
    RunInfo run;
    run.device = 0;
    run.rateHz = Rate;
    run.startCommand = 0x3E0FF;
    return run;
}

const std::atomic<bool> NotStopping{false};

void CsvFloor(benchmark::State &state) {
    const std::vector<uint32_t> words = Words();
    std::vector<char> buffer(Block * 128);
    std::FILE *null = std::fopen("/dev/null", "wb");
    uint64_t first = 0;
    for (auto _ : state) {
        char *p = buffer.data();
        char *const end = p + buffer.size();
        for (size_t i = 0; i < Block; ++i) {
            const uint64_t index = first + i;
            const uint32_t word = words[i];
            p = std::to_chars(p, end, index).ptr;
            *p++ = ',';
            p = std::to_chars(p, end, static_cast<double>(index) / Rate).ptr;
            *p++ = ',';
            p = std::to_chars(p, end, word, 16).ptr;
            *p++ = ',';
            p = std::to_chars(p, end, static_cast<int16_t>(word >> 16)).ptr;
            *p++ = ',';
            p = std::to_chars(p, end, static_cast<int16_t>(word & 0xFFFF)).ptr;
            *p++ = '\n';
        }
        benchmark::DoNotOptimize(
            ::write(fileno(null), buffer.data(), static_cast<size_t>(p - buffer.data())));
        first += Block;
    }
    std::fclose(null);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Block));
}

void CsvWriter(benchmark::State &state) {
    const std::vector<uint32_t> words = Words();
    // Opened as a pipe is: /dev/null can be neither locked nor emptied as a file is.
    RecordOutput out(QStringLiteral("/dev/null"), OutputKind::Pipe);
    out.Open(NotStopping);
    CsvSampleWriter writer(out, NotStopping);
    writer.Begin(Run(), QDateTime::currentDateTimeUtc());
    uint64_t first = 0;
    for (auto _ : state) {
        writer.Write(first, words);
        // As the recorder does each time its queue runs dry.
        writer.Flush();
        first += Block;
    }
    writer.Finish();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Block));
}

std::string TempFile(const char *name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

void WavFloor(benchmark::State &state) {
    const std::vector<uint32_t> words = Words();
    std::vector<int16_t> pcm(2 * Block);
    for (size_t i = 0; i < Block; ++i) {
        pcm[2 * i] = static_cast<int16_t>(words[i] >> 16);
        pcm[2 * i + 1] = static_cast<int16_t>(words[i] & 0xFFFF);
    }
    const std::string path = TempFile("tornavex-bench-floor.wav");
    std::FILE *file = std::fopen(path.c_str(), "wb");
    int64_t blocks = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), file));
        if (++blocks % BlocksPerFile == 0) {
            state.PauseTiming();
            std::fclose(file);
            file = std::fopen(path.c_str(), "wb");
            state.ResumeTiming();
        }
    }
    std::fclose(file);
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Block));
}

void WavWriter(benchmark::State &state) {
    const std::vector<uint32_t> words = Words();
    const QString path = QString::fromStdString(TempFile("tornavex-bench-writer.wav"));
    auto out = std::make_unique<RecordOutput>(path, OutputKind::NewOrRegular);
    auto writer = std::make_unique<SoundSampleWriter>(RecordFileType::Wav, *out);
    writer->Begin(Run(), QDateTime::currentDateTimeUtc());
    int64_t blocks = 0;
    for (auto _ : state) {
        writer->Write(0, words);
        writer->Flush();
        if (++blocks % BlocksPerFile == 0) {
            state.PauseTiming();
            writer->Finish();
            out = std::make_unique<RecordOutput>(path, OutputKind::NewOrRegular);
            writer = std::make_unique<SoundSampleWriter>(RecordFileType::Wav, *out);
            writer->Begin(Run(), QDateTime::currentDateTimeUtc());
            state.ResumeTiming();
        }
    }
    writer->Finish();
    std::filesystem::remove(path.toStdString());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Block));
}

} // namespace

BENCHMARK(CsvFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(CsvWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK(WavFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(WavWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
