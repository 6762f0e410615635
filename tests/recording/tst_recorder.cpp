// The recorder without windows: file contents for every type and sample format, what is
// refused, what ends a recording, a full disk, a named pipe, a writer that can't keep up.
#include "params/ParamFile.h"
#include "recording/RecordChecks.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tornavex;
// These must stand outside any namespace and before the first use, or the types can't be columns
// of a test table.
Q_DECLARE_METATYPE(tornavex::SampleFormat)
Q_DECLARE_METATYPE(tornavex::RunInfo)

using namespace record_checks;

// The tests drive a SampleStream by hand, let a Recorder write what it is fed, and read the file
// back with ReadCsv, ReadSound and ReadJson. They share one temporary folder, so each test needs
// file names of its own.
class RecorderTest : public QObject {
    Q_OBJECT
private slots:
    // Qt runs this first and skips the other tests if it fails, so they may rely on the folder.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void content_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<SampleFormat>("format");
        for (const char *ext : {"csv", "wav", "flac"})
            for (SampleFormat format : SampleFormats) {
                // FLAC is tried with signed 16-bit pairs only; refused_data has the other formats,
                // which the recorder turns down.
                if (QLatin1String(ext) == QLatin1String("flac") &&
                    format != SampleFormat::Signed16x2)
                    continue;
                // The format's key is part of the name, so no data row writes over the file of
                // another.
                const QString name =
                    QStringLiteral("rec-%1.%2").arg(SampleFormatKey(format), QLatin1String(ext));
                QTest::addRow("%s", qPrintable(name)) << name << format;
            }
    }
    // Every sample once, in order, across blocks of every size and a Test that keeps the
    // rate (the stream's own index restarts there; the file's must not).
    void content() {
        QFETCH(QString, name);
        QFETCH(SampleFormat, format);
        const QString path = dir_.filePath(name);
        SampleStream stream;
        // The first Test comes before the recorder: a WAV or FLAC file needs a rate when it is
        // opened.
        stream.Restart(TestRun(format));
        const ParamSet params = DefaultParamSet(u".");
        Recorder recorder(stream, path, params);
        // One single sample, then 66313 as a full block of 65536 and a rest of 777. The Test
        // therefore falls at sample 66314, which is no block boundary.
        Feed(stream, 0, 1);
        Feed(stream, 1, 65536 + 777, 65536);
        const uint64_t beforeTest = 1 + 65536 + 777;
        // Device, format and rate stay the same and only the start command changes, so the
        // recording has to go on.
        stream.Restart(TestRun(format, 1000.0, 0x3E0FC));
        QCOMPARE(stream.Next(), uint64_t{0});
        // The first argument only picks the words from WordAt; the stream itself counts from 0
        // again. 4000 samples in blocks of 999 end with one of 4, for a total of 70314.
        Feed(stream, beforeTest, 4000, 999);
        const uint64_t total = beforeTest + 4000;
        // Stop lets the queue run out and finishes the file and its sidecar, so both can be read
        // only after it.
        recorder.Stop();
        QCOMPARE(recorder.Failure(), QString());
        // Ended is for a recording that stopped by itself; a Stop from outside doesn't count.
        QVERIFY(!recorder.Ended());
        const RecordingStats stats = recorder.Stats();
        QCOMPARE(stats.samplesWritten, total);
        // The byte count covers the header and comment lines as well, not just the samples.
        QCOMPARE(stats.bytes, static_cast<uint64_t>(QFileInfo(path).size()));

        if (RecordFileTypeOf(path) == RecordFileType::Csv) {
            const CsvFile csv = ReadCsv(path);
            QCOMPARE(csv.header, QStringLiteral("sample,time_s,word,ch1,ch2"));
            QCOMPARE(CheckCsvRows(csv, format, 1000.0), QString());
            QCOMPARE(csv.rows.size(), total);
            // Only the century of the start time is compared, since the rest changes with each
            // run.
            const QString header = csv.comments.join(u'\n');
            for (const char *expected :
                 {"# tornavex-recording-csv 1", "# board: [0] Fake Board - DeviceID: 51A0",
                  "# device_id: 0x000051A0", "# rate_hz: 1000", "# start_command: 0x0003E0FF",
                  "# started_utc: 20"})
                QVERIFY2(header.contains(QLatin1String(expected)), expected);
            QVERIFY(header.contains(SampleFormatKey(format)));
            // The Test is noted at 66314, the file's own count, although the stream was back at 0
            // by then.
            QVERIFY(header.contains(QStringLiteral("# test at sample %1,").arg(beforeTest)));
            // The script turns both halves of the word into signed numbers, so it fits this format
            // only.
            if (format == SampleFormat::Signed16x2)
                CheckWithPython(path, total);
        } else {
            const SoundFile sound = ReadSound(path);
            QCOMPARE(sound.rate, 1000);
            QCOMPARE(sound.channels, ChannelCount(format));
            QCOMPARE(CheckSoundFrames(sound, format, total), QString());
            if (RecordFileTypeOf(path) == RecordFileType::Wav)
                CheckPlainWav(path, total, ChannelCount(format));
        }

        const QJsonObject sidecar = ReadJson(SidecarPathFor(path));
        QCOMPARE(sidecar.value(u"format").toString(), QStringLiteral("tornavex-recording"));
        // JSON numbers are doubles, which hold whole numbers of this size exactly, so comparing
        // with == is fine.
        QCOMPARE(sidecar.value(u"samplesWritten").toDouble(), static_cast<double>(total));
        QCOMPARE(sidecar.value(u"samplesRead").toDouble(), static_cast<double>(total));
        QCOMPARE(sidecar.value(u"rate").toDouble(), 1000.0);
        QCOMPARE(sidecar.value(u"start").toString(), QStringLiteral("0003E0FC")); // the last Test's
        QCOMPARE(sidecar.value(u"deviceId").toString(), QStringLiteral("000051A0"));
        QCOMPARE(sidecar.value(u"sampleFormat").toString(), SampleFormatKey(format));
        QVERIFY(sidecar.value(u"stopped").isString());
        QVERIFY(sidecar.value(u"samplesReadPerSecond").toDouble() > 0);
        const QJsonArray tests = sidecar.value(u"tests").toArray();
        // The Test that was already running when the recording began counts as the first, so there
        // are two entries.
        QCOMPARE(tests.size(), 2);
        QCOMPARE(tests[1].toObject().value(u"firstSample").toDouble(),
                 static_cast<double>(beforeTest));
        // TestRun mixes the start command into each register word with XOR. The two Tests
        // therefore have different words, and an entry that held the other Test's words would
        // show.
        for (int t = 0; t < 2; ++t) {
            const QJsonArray words = tests[t].toObject().value(u"words").toArray();
            const uint32_t start = t == 0 ? 0x3E0FF : 0x3E0FC;
            QCOMPARE(words.size(), RegCount);
            for (int row = 0; row < RegCount; ++row)
                QCOMPARE(words[row].toString().toUInt(nullptr, 16), DefaultWord(row) ^ start);
        }
        // The sidecar's parameters go through the same reader as a parameter file and must give
        // back the set the recorder was handed.
        const Result<ParamSet> load =
            ParamSetFromJson(sidecar.value(u"parameters").toObject(), u".");
        QVERIFY2(load.Ok(), qPrintable(load.Why()));
        QVERIFY(*load == params);
    }

    void refused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<SampleFormat>("format");
        QTest::addColumn<double>("rate"); // 0: no Test yet
        QTest::addColumn<QString>("reason");
        const auto s16 = SampleFormat::Signed16x2;
        QTest::newRow("unknown extension") << "rec.txt" << s16 << 1000.0 << ".csv, .wav or .flac";
        QTest::newRow("FLAC of unsigned channels")
            << "rec.flac" << SampleFormat::Unsigned16x2 << 1000.0 << "32-bit integers";
        QTest::newRow("FLAC of a 32-bit channel")
            << "rec.flac" << SampleFormat::Unsigned32 << 1000.0 << "32-bit integers";
        QTest::newRow("WAV before any Test") << "rec.wav" << s16 << 0.0 << "press Test";
        // Refusing has to look at the rate itself: 0.4 would round to 0, but 0.5 rounds to 1 and
        // would slip past a check on the rounded number.
        QTest::newRow("WAV under 1 Hz") << "rec.wav" << s16 << 0.4 << "under 1 Hz";
        // Not rounded up into a file that states 1 Hz.
        QTest::newRow("WAV at half a hertz") << "rec.wav" << s16 << 0.5 << "under 1 Hz";
        QTest::newRow("FLAC beyond its rates") << "rec.flac" << s16 << 1e6 << "1000000 Hz";
        QTest::newRow("a folder") << "folder.csv" << s16 << 1000.0 << "folder";
        QTest::newRow("no such folder") << "missing/rec.csv" << s16 << 1000.0 << "No such file";
        QTest::newRow("WAV into a pipe") << "pipe.wav" << s16 << 1000.0 << "pipe";
    }
    void refused() {
        QFETCH(QString, name);
        QFETCH(SampleFormat, format);
        QFETCH(double, rate);
        QFETCH(QString, reason);
        // The folder and the pipe have names with accepted extensions, so the refusal must come
        // from what they are. Both are made for every data row; from the second on they exist
        // already, and the results are ignored.
        QDir(dir_.path()).mkpath(QStringLiteral("folder.csv"));
        ::mkfifo(QFile::encodeName(dir_.filePath(QStringLiteral("pipe.wav"))).constData(), 0600);
        SampleStream stream;
        // The table's 0 becomes an empty rate, as a stream has it before its first Test.
        stream.Restart(TestRun(format, rate > 0 ? std::optional<double>(rate) : std::nullopt));
        QString message;
        // The constructor refuses by throwing. If it doesn't, message stays empty and the checks
        // below fail.
        try {
            Recorder recorder(stream, dir_.filePath(name), DefaultParamSet(u"."));
        } catch (const RecordError &e) {
            message = e.Text();
        }
        QVERIFY2(message.contains(QFileInfo(name).fileName()), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        // A refused recording must leave no sidecar behind that describes a file nobody wrote.
        QVERIFY(!QFileInfo::exists(SidecarPathFor(dir_.filePath(name))));
    }

    void endsAtAChange_data() {
        QTest::addColumn<RunInfo>("next");
        QTest::addColumn<QString>("reason");
        // TestRun's defaults match the run that is being recorded, so each row changes one thing
        // only.
        RunInfo other = TestRun(SampleFormat::Signed16x2);
        other.device = 1;
        QTest::newRow("device") << other << "the device changed";
        QTest::newRow("sample format")
            << TestRun(SampleFormat::Unsigned16x2) << "sample format changed";
        QTest::newRow("rate") << TestRun(SampleFormat::Signed16x2, 500.0)
                              << "from 1000 Hz to 500 Hz";
    }
    // The samples before the change are all there, none after it.
    void endsAtAChange() {
        QFETCH(RunInfo, next);
        QFETCH(QString, reason);
        const QString path = dir_.filePath(QStringLiteral("change.csv"));
        SampleStream stream;
        stream.Restart(TestRun(SampleFormat::Signed16x2));
        Recorder recorder(stream, path, DefaultParamSet(u"."));
        Feed(stream, 0, 5000);
        // The change ends the recording inside this call, so Ended is checked with no wait.
        stream.Restart(next);
        QVERIFY(recorder.Ended());
        // These words carry on from WordAt(5000), so wrongly recorded ones would look like good
        // rows. Only the row count of 5000 shows that they were left out.
        Feed(stream, 5000, 100);
        recorder.Stop();
        QVERIFY2(recorder.Failure().contains(reason), qPrintable(recorder.Failure()));
        QVERIFY(recorder.Failure().contains(QStringLiteral("\"change.csv\"")));
        const CsvFile csv = ReadCsv(path);
        QCOMPARE(CheckCsvRows(csv, SampleFormat::Signed16x2, 1000.0), QString());
        QCOMPARE(csv.rows.size(), size_t{5000});
        // The same reason goes into the sidecar, so the file explains its early end without the
        // program.
        QVERIFY(ReadJson(SidecarPathFor(path)).value(u"endReason").toString().contains(reason));
    }

    // A sidecar that can't be written (here a folder has its name) refuses the recording
    // before anything is written: an earlier recording of that name stays whole.
    void sidecarRefused() {
        const QString path = dir_.filePath(QStringLiteral("blocked.csv"));
        // A folder named blocked.csv.json stands where the sidecar would go.
        QVERIFY(QDir(dir_.path()).mkpath(QFileInfo(SidecarPathFor(path)).fileName()));
        {
            // The block closes the file, which puts its 21 bytes on disk before the recorder looks
            // at it.
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier recording\n");
        }
        SampleStream stream;
        stream.Restart(TestRun(SampleFormat::Signed16x2));
        QString message;
        try {
            Recorder recorder(stream, path, DefaultParamSet(u"."));
        } catch (const RecordError &e) {
            message = e.Text();
        }
        // The message has to name the recording, the sidecar that blocks it and the cause.
        QVERIFY2(message.contains(QStringLiteral("\"blocked.csv\"")) &&
                     message.contains(QStringLiteral("\"blocked.csv.json\"")) &&
                     message.contains(QStringLiteral("folder")),
                 qPrintable(message));
        // Still 21 bytes: the recorder tried the sidecar before it emptied the recording.
        QCOMPARE(QFileInfo(path).size(), qint64(21));
    }

    // A file another recording writes is refused before it is emptied; the first goes on.
    void secondRecordingToTheSameFileIsRefused() {
        const QString path = dir_.filePath(QStringLiteral("twice.csv"));
        // Two separate streams, so the refusal can only come from the shared file name.
        SampleStream first, second;
        first.Restart(TestRun(SampleFormat::Signed16x2));
        second.Restart(TestRun(SampleFormat::Signed16x2));
        Recorder recorder(first, path, DefaultParamSet(u"."));
        Feed(first, 0, 1000);
        QString message;
        try {
            Recorder again(second, path, DefaultParamSet(u"."));
        } catch (const RecordError &e) {
            message = e.Text();
        }
        QVERIFY2(message.contains(QStringLiteral("Another recording is writing it")),
                 qPrintable(message));
        // The first recorder goes on after the refused attempt. If that had emptied the file, the
        // rows would no longer run from 0 to 1499.
        Feed(first, 1000, 500);
        recorder.Stop();
        QCOMPARE(recorder.Failure(), QString());
        const CsvFile csv = ReadCsv(path);
        QCOMPARE(CheckCsvRows(csv, SampleFormat::Signed16x2, 1000.0), QString());
        QCOMPARE(csv.rows.size(), size_t{1500});
        // Once it is done, the name is free again.
        Recorder after(second, path, DefaultParamSet(u"."));
        // The first recorder still exists here, so it is Stop and not its destruction that frees
        // the name. Stopping without a single sample is no failure either. This recording replaces
        // the file, which is why the rows are checked before it.
        after.Stop();
        QCOMPARE(after.Failure(), QString());
    }

    // Started before the first Test: no time until that Test gives the rate.
    void rateFromTheFirstTest() {
        const QString path = dir_.filePath(QStringLiteral("norate.csv"));
        SampleStream stream;
        // CSV can start without a rate and leaves the time empty, while WAV is refused in the same
        // state.
        stream.Restart(TestRun(SampleFormat::Signed16x2, std::nullopt));
        Recorder recorder(stream, path, DefaultParamSet(u"."));
        Feed(stream, 0, 10);
        // Going from no rate to 250 Hz is not a change of rate that ends the recording.
        stream.Restart(TestRun(SampleFormat::Signed16x2, 250.0));
        Feed(stream, 10, 10);
        recorder.Stop();
        QCOMPARE(recorder.Failure(), QString());
        const CsvFile csv = ReadCsv(path);
        QCOMPARE(csv.rows.size(), size_t{20});
        QVERIFY(csv.rows[9].time.isEmpty());
        // Time counts from the file's first sample, not from the Test: 10 / 250 is 0.04 and 19 /
        // 250 is 0.076.
        QCOMPARE(csv.rows[10].time, QStringLiteral("0.04"));
        QCOMPARE(csv.rows[19].time, QStringLiteral("0.076"));
    }

    void fullDisk_data() {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<QString>("name");
        // Two ways to run out of room: a limit on file size, which needs no rights, and a tiny
        // file system, which needs root and is skipped without it.
        for (bool tmpfs : {false, true})
            for (const char *name : {"full.csv", "full.wav"})
                QTest::addRow("%s %s", tmpfs ? "64 KiB tmpfs" : "file size limit", name)
                    << tmpfs << QString::fromLatin1(name);
    }
    // The recording stops with the system's reason, and the file ends at a whole row or
    // frame with a header that tells the truth.
    void fullDisk() {
        QFETCH(bool, tmpfs);
        QFETCH(QString, name);
        const QString folder = dir_.filePath(QStringLiteral("small"));
        QDir().mkpath(folder);
        rlimit saved{};
        // Read before anything changes it, since the limit holds for the whole process and would
        // hit the later tests too.
        getrlimit(RLIMIT_FSIZE, &saved);
        // Undone however the test ends.
        struct Restore {
            QString folder;
            rlimit limit;
            bool mounted = false;
            // A failed QVERIFY and QSKIP both return from the test, and this still runs. The
            // unmount has to come before the removal, because a folder can't be removed while
            // something is mounted on it.
            ~Restore() {
                setrlimit(RLIMIT_FSIZE, &limit);
                std::signal(SIGXFSZ, SIG_DFL);
                if (mounted)
                    QProcess::execute(QStringLiteral("umount"), {folder});
                QDir(folder).removeRecursively();
            }
        } restore{folder, saved};
        if (tmpfs) {
            // True only if mount exits with 0, so the destructor never unmounts something this
            // test did not mount.
            restore.mounted = QProcess::execute(QStringLiteral("mount"),
                                                {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                 QStringLiteral("-o"), QStringLiteral("size=64k"),
                                                 QStringLiteral("tmpfs"), folder}) == 0;
            if (!restore.mounted)
                QSKIP("No tmpfs can be mounted here (needs root)");
        } else {
            // By default SIGXFSZ kills the process at the limit. Ignored, the write fails with the
            // error "File too large" instead, which is what the recorder has to report.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit low = saved;
            // Only the soft limit goes down. With the hard limit untouched, the process may raise
            // it again without special rights.
            low.rlim_cur = 200 * 1024;
            QVERIFY(setrlimit(RLIMIT_FSIZE, &low) == 0);
        }
        const QString path = QDir(folder).filePath(name);
        SampleStream stream;
        stream.Restart(TestRun(SampleFormat::Signed16x2));
        Recorder recorder(stream, path, DefaultParamSet(u"."));
        // Up to 409900 samples, which at 4 bytes each in the WAV file make about 1.6 MB, far more
        // than the 200 KiB or 64 KiB there is. The loop stops early once the recorder has seen the
        // error.
        for (uint64_t i = 0; i < 100 && !recorder.Ended(); ++i) {
            Feed(stream, i * 4099, 4099);
            QThread::msleep(2);
        }
        // Writing goes on behind Feed, so the error may come after the last block; this waits up
        // to 10 seconds for it.
        QVERIFY(WaitFor([&] { return recorder.Ended(); }));
        // Stop runs with the limit still in force, so closing the file and completing the sidecar
        // are tested under it as well. Only then is the limit lifted.
        recorder.Stop();
        setrlimit(RLIMIT_FSIZE, &saved);
        const QString failure = recorder.Failure();
        QVERIFY2(failure.contains(QStringLiteral("\"%1\"").arg(name)), qPrintable(failure));
        QVERIFY2(failure.contains(tmpfs ? "No space left" : "too large"), qPrintable(failure));
        QVERIFY(recorder.Stats().samplesWritten > 0);
        // The count the recorder reports must match the whole rows or frames in the file: a row
        // cut off by the full disk may be neither left in it nor counted.
        CheckPrefix(path, SampleFormat::Signed16x2, recorder.Stats().samplesWritten);
        // The system's reason is set into a sentence, which must not end with two full stops.
        QVERIFY2(!failure.contains(QStringLiteral("..")), qPrintable(failure));
        // The sidecar holds the end, written over the room the first one kept.
        const QJsonObject sidecar = ReadJson(SidecarPathFor(path));
        QCOMPARE(sidecar.value(u"format").toString(), QStringLiteral("tornavex-recording"));
        QCOMPARE(sidecar.value(u"samplesWritten").toDouble(),
                 double(recorder.Stats().samplesWritten));
        QVERIFY(sidecar.value(u"stopped").isString());
        QVERIFY(!sidecar.value(u"endReason").toString().isEmpty());
    }

    // A reader that comes late gets every row, including those still queued at Stop; the
    // sidecar goes beside the pipe.
    void namedPipe() {
        const QString path = dir_.filePath(QStringLiteral("live.csv"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        SampleStream stream;
        stream.Restart(TestRun(SampleFormat::Signed16x2));
        // No reader has opened the pipe yet. A plain open for writing would wait for one, so the
        // recorder must be able to start without it.
        Recorder recorder(stream, path, DefaultParamSet(u"."));
        std::atomic<bool> startReading{false};
        QByteArray received;
        // The reader opens the pipe early but takes nothing until the flag is set. The further 200
        // ms give Stop time to begin while the queue is still full.
        std::thread reader([&] {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            while (!startReading.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            char buffer[65536];
            // read returns 0 once the last writer has closed the pipe, so this loop ends only when
            // the recorder is done with it.
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                received.append(buffer, n);
            ::close(fd);
        });
        const uint64_t total = 10 * 65536;
        Feed(stream, 0, total);
        // The reader has taken nothing: nearly all of it is still in the queue.
        QVERIFY(recorder.Stats().samplesWritten < total / 10);
        // Set before Stop, which waits for the queue to empty; with no one reading, it would give
        // up after its stall limit and rows would be missing.
        startReading.store(true);
        recorder.Stop();
        reader.join();
        QCOMPARE(recorder.Failure(), QString());
        // ReadCsv takes a path, and the pipe's bytes can be read only once, so they go into an
        // ordinary file first.
        QTemporaryFile copy;
        QVERIFY(copy.open());
        copy.write(received);
        copy.close();
        const CsvFile csv = ReadCsv(copy.fileName());
        QCOMPARE(CheckCsvRows(csv, SampleFormat::Signed16x2, 1000.0), QString());
        QCOMPARE(csv.rows.size(), total);
        // The sidecar is an ordinary file beside the pipe and counts all 655360 samples, including
        // those written during Stop.
        QCOMPARE(ReadJson(SidecarPathFor(path)).value(u"samplesWritten").toDouble(),
                 static_cast<double>(total));
    }

    // A reader that takes nothing: the queue fills, the recording ends, and stopping gives
    // up on the pipe after its stall limit rather than hang.
    void writerCannotKeepUp() {
        const QString path = dir_.filePath(QStringLiteral("stuck.csv"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // O_NONBLOCK lets this open return although nobody is writing yet. The end stays open and
        // unread until the test is over, so writes stall instead of failing for want of a reader.
        const int readEnd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(readEnd >= 0);
        SampleStream stream;
        stream.Restart(TestRun(SampleFormat::Signed16x2));
        RecorderOptions options;
        // 1 MiB. Even at 4 bytes a word the 20 blocks below come to 5 MiB, so the queue has to
        // overflow although the pipe itself takes a little.
        options.queueLimitBytes = 1 << 20;
        options.pipeStallLimit = std::chrono::milliseconds(100);
        Recorder recorder(stream, path, DefaultParamSet(u"."), options);
        for (int i = 0; i < 20 && !recorder.Ended(); ++i)
            Feed(stream, static_cast<uint64_t>(i) * 65536, 65536);
        // No wait here: the overflow has to end the recording while the samples are being fed.
        QVERIFY(recorder.Ended());
        QElapsedTimer timer;
        timer.start();
        recorder.Stop();
        // Far above the 100 ms stall limit, so a slow machine passes but a Stop that hangs does
        // not.
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY2(recorder.Failure().contains(QStringLiteral("could not keep up")),
                 qPrintable(recorder.Failure()));
        ::close(readEnd);
    }

private:
    // The file loads with Python's csv module as documented: header first, "#" lines
    // skipped, every field of the type its column says.
    // Under 4 GiB a WAV is plain RIFF PCM, format tag 1, with exact sizes, and the standard
    // library's wave module opens it.
    void CheckPlainWav(const QString &path, uint64_t total, int channels) {
        QFile file(path);
        // A failed check in a helper returns from the helper only. The calling test goes on, but
        // it is still marked as failed.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        auto le32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out the first 8 bytes, the name and the size field itself.
        QCOMPARE(qsizetype(le32(4)), bytes.size() - 8);
        const qsizetype fmt = bytes.indexOf("fmt ");
        QVERIFY(fmt > 0);
        // A format chunk of 16 bytes is the plain PCM layout; the extensible one is longer. The
        // tag follows directly after the chunk's name and size, hence the offset of 8.
        QCOMPARE(le32(fmt + 4), 16u);
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + fmt + 8), quint16(1));
        const qsizetype data = bytes.indexOf("data", fmt);
        QVERIFY(data > 0);
        // The data chunk has to reach exactly to the end of the file, with no other chunk after it
        // and no size left over from an earlier state of the header.
        QCOMPARE(qsizetype(le32(data + 4)), bytes.size() - data - 8);

        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        // Without python3 the rest is left out and the test can still pass on the checks above.
        if (python.isEmpty())
            return;
        QProcess process;
        // With -c, the first argument after the script is sys.argv[1], the recording's path.
        process.start(python, {QStringLiteral("-c"),
                               QStringLiteral("import sys, wave\n"
                                              "w = wave.open(sys.argv[1])\n"
                                              "print(w.getnframes(), w.getnchannels(), "
                                              "w.getframerate())\n"),
                               path});
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        // The last number is the rate, which is 1000 in the test that calls this.
        QCOMPARE(process.readAllStandardOutput().trimmed(),
                 QStringLiteral("%1 %2 1000").arg(total).arg(channels).toLatin1());
    }

    void CheckWithPython(const QString &path, uint64_t total) {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            return;
        // The script makes signed halves by hand: bit 31 or bit 15 is moved to 0x10000 and
        // subtracted. For the word FFFF0001, ch1 is 65535 - 65536 = -1 and ch2 is 1.
        const QString script =
            QStringLiteral("import csv, sys\n"
                           "f = open(sys.argv[1], newline='')\n"
                           "rows = csv.reader(line for line in f if not line.startswith('#'))\n"
                           "assert next(rows) == ['sample', 'time_s', 'word', 'ch1', 'ch2']\n"
                           "n = 0\n"
                           "for sample, time, word, ch1, ch2 in rows:\n"
                           "    w = int(word, 16)\n"
                           "    assert int(sample) == n and abs(float(time) - n / 1000) < 1e-9\n"
                           "    assert int(ch1) == (w >> 16) - ((w >> 15) & 0x10000)\n"
                           "    assert int(ch2) == (w & 0xFFFF) - ((w << 1) & 0x10000)\n"
                           "    n += 1\n"
                           "print(n)\n");
        QProcess process;
        process.start(python, {QStringLiteral("-c"), script, path});
        QVERIFY(process.waitForFinished(60000));
        // A failed assert ends Python with a nonzero exit code, and its traceback becomes the
        // message here.
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        // The script prints how many rows it checked, so a file that ends too soon fails even if
        // its rows are right.
        QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray::number(total));
    }

    // Removes itself and everything in it when the test object goes, so the tests needn't delete
    // their files.
    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(RecorderTest)
#include "tst_recorder.moc"
