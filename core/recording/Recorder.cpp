#include "recording/Recorder.h"

#include "params/NumberRules.h"

#include <QFileInfo>

#include <algorithm>
#include <csignal>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tornavex {

namespace {

constexpr int WriterNice = 10;

QString Named(const QString &path) {
    return QStringLiteral("\"%1\"").arg(QFileInfo(path).fileName());
}

QString RateText(double rateHz) {
    return QString::number(rateHz, 'g', 15) + QStringLiteral(" Hz");
}

// Runs first on the writer thread.
void PrepareWriterThread() {
    // A closed pipe or a file-size limit must end the recording with an error, not the
    // program.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // On a busy machine the poll must win: the board's FIFO holds a fraction of a second,
    // the queue minutes. Linux gives each thread its own nice value.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), WriterNice);
}

} // namespace

Recorder::Recorder(SampleStream &stream, const QString &path, const ParamSet &parameters,
                   RecorderOptions options)
    : stream_(&stream), path_(path), type_([&] {
          const auto type = RecordFileTypeOf(path);
          if (!type)
              throw RecordError(QStringLiteral("Cannot record to %1: the name must end in .csv, "
                                               ".wav or .flac")
                                    .arg(Named(path)));
          return *type;
      }()),
      options_(options) {
    const RunInfo &run = stream.Run();
    try {
        const OutputKind kind = CheckOutputPath(path);
        if (const Outcome recordable = CheckRecordable(type_, run, kind); !recordable)
            throw RecordError(recordable.Why());
        // Both targets are checked before either is touched: a sidecar that can't be
        // written must not cost the file of its name an earlier recording.
        const QString sidecar = SidecarPathFor(path);
        try {
            if (CheckOutputPath(sidecar) != OutputKind::NewOrRegular)
                throw RecordError(QStringLiteral("It is a named pipe"));
        } catch (const RecordError &e) {
            throw RecordError(QStringLiteral("its sidecar %1 can't be written: %2")
                                  .arg(Named(sidecar), e.Text().toLower()));
        }
        output_ = std::make_unique<RecordOutput>(path, kind);
        output_->StallLimit = options_.pipeStallLimit;
    } catch (const RecordError &e) {
        throw RecordError(QStringLiteral("Cannot record to %1: %2").arg(Named(path), e.Text()));
    }
    summary_.path = path;
    summary_.type = type_;
    summary_.parameters = parameters;
    // The run's first sample came Next() samples before this file's first.
    summary_.tests.push_back(
        RecordedTest{0, -static_cast<int64_t>(stream.Next()), std::nullopt, run});
    summary_.startedUtc = QDateTime::currentDateTimeUtc();
    startedAt_ = std::chrono::steady_clock::now();
    rateHz_ = run.rateHz;
    writer_ = MakeSampleFileWriter(type_, *output_, stopping_);
    thread_ = std::thread([this, first = summary_] { WriterLoop(first); });
    stream.Attach(this);
}

Recorder::~Recorder() {
    Stop();
}

void Recorder::Consume(uint64_t, std::span<const uint32_t> words) {
    if (ended_.load() || stopped_)
        return;
    Item item;
    item.first = next_;
    item.words.assign(words.begin(), words.end());
    next_ += words.size();
    Push(std::move(item), words.size_bytes());
}

void Recorder::Push(Item item, size_t bytes) {
    std::unique_lock lock(mutex_);
    if (queuedBytes_ + bytes > options_.queueLimitBytes) {
        lock.unlock();
        EndSelf(QStringLiteral("writing could not keep up: %1 MiB of samples were waiting")
                    .arg(queuedBytes_ >> 20));
        return;
    }
    queuedBytes_ += bytes;
    queue_.push_back(std::move(item));
    lock.unlock();
    wake_.notify_one();
}

void Recorder::Restart(const RunInfo &run) {
    if (ended_.load() || stopped_)
        return;
    const RunInfo &current = summary_.tests.back().run;
    if (run.device != current.device)
        return EndSelf(QStringLiteral("the device changed"));
    if (run.format != current.format)
        return EndSelf(QStringLiteral("the sample format changed to \"%1\"; one recording "
                                      "holds one format")
                           .arg(SampleFormatName(run.format)));
    if (rateHz_ && run.rateHz && *rateHz_ != *run.rateHz)
        return EndSelf(QStringLiteral("a Test changed the rate from %1 to %2; one recording "
                                      "holds one rate")
                           .arg(RateText(*rateHz_), RateText(*run.rateHz)));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        std::lock_guard lock(mutex_);
        summary_.tests.push_back(RecordedTest{next_, static_cast<int64_t>(next_), now, run});
    }
    Item note;
    note.note = QStringLiteral("test at sample %1, %2: rate_hz %3, start_command %4")
                    .arg(next_)
                    .arg(now.toString(Qt::ISODateWithMs))
                    .arg(run.rateHz ? QString::number(*run.rateHz, 'g', 17) : QString())
                    .arg(run.startCommand ? QStringLiteral("0x") + HexText(*run.startCommand, 8)
                                          : QString());
    if (!rateHz_ && run.rateHz) {
        // A recording started before the first Test takes the rate that Test set.
        rateHz_ = run.rateHz;
        note.rateHz = run.rateHz;
    }
    Push(std::move(note), 0);
}

void Recorder::Event(const StreamEvent &event) {
    if (ended_.load() || stopped_)
        return;
    // The file counts from the recording's first sample; the bracket keeps its place
    // relative to the next sample read.
    const uint64_t next = stream_ != nullptr ? stream_->Next() : event.sample;
    StreamEvent inFile = event;
    inFile.sample = next_ + (event.sample - std::min(event.sample, next));
    inFile.sampleLast = next_ + (event.sampleLast - std::min(event.sampleLast, next));
    std::lock_guard lock(mutex_);
    summary_.events.push_back(std::move(inFile));
}

void Recorder::StreamGone() {
    stream_ = nullptr;
    Stop();
}

void Recorder::EndSelf(const QString &reason) {
    {
        std::lock_guard lock(mutex_);
        // One full stop, whether or not the library's reason brings its own.
        QString why = reason;
        while (why.endsWith(u'.'))
            why.chop(1);
        if (failure_.isEmpty())
            failure_ = QStringLiteral("Recording to %1 stopped: %2.").arg(Named(path_), why);
        if (summary_.endReason.isEmpty())
            summary_.endReason = reason;
    }
    ended_.store(true);
}

void Recorder::WriterLoop(const RecordingSummary &first) {
    PrepareWriterThread();
    // The run and the parameter set go beside the file before any sample does; here, as
    // the sync to disk may take longer than the board's FIFO lasts.
    const Outcome sidecarFirst = WriteSidecar(first, /*reserve*/ true);
    try {
        if (!sidecarFirst)
            throw RecordError(QStringLiteral("cannot write %1 beside it: %2")
                                  .arg(Named(SidecarPathFor(path_)), sidecarFirst.Why()));
        output_->Open(stopping_);
        writer_->Begin(first.tests.front().run, first.startedUtc);
        for (;;) {
            std::deque<Item> items;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopRequested_ || !queue_.empty(); });
                if (queue_.empty())
                    break;
                items.swap(queue_);
            }
            for (Item &item : items) {
                WriteItem(item);
                std::lock_guard lock(mutex_);
                queuedBytes_ -= item.words.size() * sizeof(uint32_t);
            }
            // Each time the queue runs dry, so that a reader of the file is never far behind.
            writer_->Flush();
            samplesWritten_.store(writer_->Samples());
            bytes_.store(writer_->Bytes());
        }
        writer_->Finish();
    } catch (const RecordError &e) {
        EndSelf(e.Text());
        try {
            writer_->Finish();
        } catch (const RecordError &) {
            // The first failure is the one worth telling.
        }
    }
    samplesWritten_.store(writer_->Samples());
    bytes_.store(writer_->Bytes());
    // After a failure the sidecar waits for the stop, so that it holds the stop's time.
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopRequested_; });
    }
    if (!sidecarFirst) {
        finished_.store(true);
        return; // already told
    }
    if (const Outcome written = WriteSidecar(Summary()); !written) {
        std::lock_guard lock(mutex_);
        const QString text = QStringLiteral("Cannot complete %1 beside the recording: %2.")
                                 .arg(Named(SidecarPathFor(path_)), written.Why());
        failure_ = failure_.isEmpty() ? text : failure_ + u' ' + text;
    }
    finished_.store(true);
}

void Recorder::WriteItem(Item &item) {
    if (item.rateHz)
        writer_->SetRate(*item.rateHz);
    if (!item.note.isEmpty())
        writer_->Note(item.note);
    if (item.words.empty())
        return;
    writer_->Write(item.first, item.words);
    samplesWritten_.store(writer_->Samples());
    bytes_.store(writer_->Bytes());
}

void Recorder::RequestStop() {
    if (stopped_)
        return;
    stopped_ = true;
    if (stream_ != nullptr)
        stream_->Detach(this);
    stream_ = nullptr;
    stoppedAt_ = std::chrono::steady_clock::now();
    stopping_.store(true);
    {
        std::lock_guard lock(mutex_);
        summary_.stoppedUtc = QDateTime::currentDateTimeUtc();
        stopRequested_ = true;
    }
    wake_.notify_one();
}

void Recorder::Stop() {
    RequestStop();
    if (thread_.joinable())
        thread_.join();
}

QString Recorder::Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

RecordingStats Recorder::Stats() const {
    const auto end = stopped_ ? stoppedAt_ : std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - startedAt_).count(), samplesWritten_.load(),
            bytes_.load()};
}

RecordingSummary Recorder::Summary() const {
    RecordingSummary summary;
    {
        std::lock_guard lock(mutex_);
        summary = summary_;
    }
    const RecordingStats stats = Stats();
    summary.elapsedSeconds = stats.elapsedSeconds;
    summary.samplesWritten = stats.samplesWritten;
    summary.bytes = stats.bytes;
    summary.samplesRead = next_;
    return summary;
}

} // namespace tornavex
