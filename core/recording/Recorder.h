// Records every sample of a stream into a CSV, WAV or FLAC file, with its sidecar beside
// it (RecordingSidecar.h). The stream's thread only copies each block into a bounded queue;
// a writer thread of the recorder's own formats and writes them.
//
// Indices in the file count from 0 at the start of the recording and run on across the
// stream's restarts. A Test while recording goes on in the same file when it keeps the rate
// (a CSV gets a "#" line, the sidecar an entry in "tests"); a Test that changes the rate, a
// change of sample format or of device ends the recording, since one file holds one rate
// and one layout. So do a disk failure and a writer that can't keep up; Ended() then tells
// the owner to Stop() and show Failure().
#pragma once

#include "params/ParamFile.h"
#include "recording/RecordOutput.h"
#include "recording/RecordingSidecar.h"
#include "recording/SampleFileWriter.h"
#include "stream/SampleStream.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tornavex {

struct RecordingStats {
    double elapsedSeconds = 0;
    uint64_t samplesWritten = 0; // whole rows or frames handed to the system
    uint64_t bytes = 0;          // the file's length so far
};

struct RecorderOptions {
    // Samples waiting for the writer beyond this end the recording.
    size_t queueLimitBytes = size_t{256} << 20;
    // When stopping, how long a pipe's reader may take nothing before the rest is dropped.
    std::chrono::milliseconds pipeStallLimit{5000};
};

class Recorder final : public SampleSink {
public:
    // Starts recording the stream's samples from its next one: checks that the run fits
    // the file type (by the extension), creates the file, attaches to the stream. Throws
    // RecordError with a sentence naming the file. The writer thread writes the sidecar
    // first; when it can't, the recording ends by itself.
    Recorder(SampleStream &stream, const QString &path, const ParamSet &parameters,
             RecorderOptions options = {});
    ~Recorder() override;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Ends the recording: takes no more samples and has the writer write every queued
    // block, close the file and complete the sidecar. Returns at once; Finished() tells
    // when the writer is done. Safe to call again.
    void RequestStop();
    bool Finished() const { return finished_.load(); }
    // RequestStop(), then waits until the writer is done.
    void Stop();
    bool Stopped() const { return stopped_; }
    // The recording ended by itself; the owner should Stop() and show Failure().
    bool Ended() const { return ended_.load(); }
    // Why it ended by itself or what went wrong while stopping, a sentence naming the file;
    // empty while all is well.
    QString Failure() const;
    RecordingStats Stats() const;
    const QString &Path() const { return path_; }

    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    void Restart(const RunInfo &run) override;
    void Event(const StreamEvent &event) override;
    void StreamGone() override;

private:
    struct Item {
        std::vector<uint32_t> words; // samples, or empty for a note or a rate
        uint64_t first = 0;
        QString note;
        std::optional<double> rateHz;
    };

    void Push(Item item, size_t bytes);
    void EndSelf(const QString &reason);
    void WriterLoop(const RecordingSummary &first);
    void WriteItem(Item &item);
    RecordingSummary Summary() const;

    SampleStream *stream_;
    const QString path_;
    const RecordFileType type_;
    const RecorderOptions options_;
    RecordingSummary summary_;
    std::unique_ptr<RecordOutput> output_;
    std::unique_ptr<SampleFileWriter> writer_;
    std::chrono::steady_clock::time_point startedAt_;
    std::chrono::steady_clock::time_point stoppedAt_{};
    // The next sample's index in the file, counted on the stream's thread.
    uint64_t next_ = 0;
    // The recording's rate, once known.
    std::optional<double> rateHz_;
    bool stopped_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    size_t queuedBytes_ = 0;
    bool stopRequested_ = false;
    QString failure_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> samplesWritten_{0};
    std::atomic<uint64_t> bytes_{0};
    std::thread thread_;
};

} // namespace tornavex
