// Recording from the window against the recording fake, whose data register counts: the
// file holds every sample read, once and in order, and the sidecar the words Test sent;
// the marker; a device change ends it; a recording that ends by itself is told.
#include "console/Console.h"
#include "recording/RecordFiles.h"
#include "recording/RecordingSidecar.h"
#include "scope/ScopeUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <sys/stat.h>

namespace {

// Answers the next file dialog with path.
void ChooseNextFile(const QString &path) {
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

// Answers every message box while it lives, keeping what the last one said.
class BoxWatch {
public:
    BoxWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            seen = SeenBox{box->windowTitle(), box->text(), box->icon()};
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start(5);
    }
    std::optional<SeenBox> seen;

private:
    QTimer timer_;
};

// Test, with the poll timer held so that only the test's own ticks read.
void PressTest(Console &console) {
    // Every tick reads all it finds, however slow the build.
    console.main.TickBudget = tornavex::PollBudget{std::chrono::hours(1)};
    console.main.TestButtonClick();
    console.main.PollCheck->setChecked(false);
}

// Polls n ticks, each finding count samples waiting.
void Poll(Console &console, int ticks, uint32_t count) {
    fake::Fake().count = count;
    for (int i = 0; i < ticks; ++i)
        console.main.PollTimeTimer();
}

} // namespace

class RecordingTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        fake::Reset();
        fake::Fake().boards = {{"Bench A", 0, {}, true, 0xA0}, {"Bench B", 0, {}, true, 0xB0}};
        fake::Fake().logReads = false;
        QVERIFY(dir_.isValid());
    }

    void everySample_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("csv") << "run.csv";
        QTest::newRow("wav") << "run.wav";
    }
    void everySample() {
        QFETCH(QString, name);
        const QString path = dir_.filePath(name);
        Console console;
        console.main.ScopeAction->trigger(); // its status line follows the recording
        console.main.RateEdit->setText(QStringLiteral("1000"));
        PressTest(console);
        Poll(console, 2, 300); // before the recording: not in the file
        const uint32_t first = fake::Fake().nextSample;
        QCOMPARE(console.main.RecordAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
        ChooseNextFile(path);
        console.main.RecordAction->trigger();
        QVERIFY(console.main.Recording);
        QVERIFY(!console.main.RecordMarker->isHidden());
        QVERIFY(!console.main.RecordAction->isEnabled());
        Poll(console, 5, 70000);
        Poll(console, 3, 1);
        console.main.RecordTimeTimer();
        QVERIFY(console.main.RecordMarker->text().startsWith(QStringLiteral("\u25CF REC 0:0")));
        QVERIFY(console.main.ScopeForm != nullptr);
        const QString status = console.main.ScopeForm->ScopeStatus->text();
        QVERIFY2(status.contains(QStringLiteral("Recording 0:0")) &&
                     status.contains(QStringLiteral(" samples, ")),
                 qPrintable(status));
        const uint32_t last = fake::Fake().nextSample;
        console.main.StopRecordAction->trigger();
        QVERIFY(!console.main.Recording);
        QVERIFY(console.main.RecordMarker->isHidden());
        QVERIFY(console.main.RecordAction->isEnabled());
        QVERIFY(!console.main.ScopeForm->ScopeStatus->text().contains(QStringLiteral("Recording")));
        Poll(console, 1, 10); // after it: not in the file either
        QTRY_VERIFY(console.main.ClosingRecordings.empty());

        const uint64_t total = last - first;
        QCOMPARE(total, uint64_t{5 * 70000 + 3});
        if (name.endsWith(u".csv")) {
            const CsvFile csv = ReadCsv(path);
            QCOMPARE(csv.problem, QString());
            QCOMPARE(csv.rows.size(), total);
            for (uint64_t i = 0; i < total; ++i) {
                QCOMPARE(csv.rows[i].index, i);
                QCOMPARE(csv.rows[i].word, static_cast<uint32_t>(first + i));
            }
            QVERIFY(csv.comments.contains(QStringLiteral("# board: [0] Bench A - DeviceID: 00A0")));
        } else {
            const SoundFile sound = ReadSound(path);
            QCOMPARE(sound.problem, QString());
            QCOMPARE(sound.rate, 1000);
            QCOMPARE(sound.values.size(), 2 * total);
            for (uint64_t i = 0; i < total; ++i) {
                const auto codes = tornavex::Decode(tornavex::SampleFormat::Signed16x2,
                                                    static_cast<uint32_t>(first + i));
                QCOMPARE(sound.values[2 * i], codes.ch1);
                QCOMPARE(sound.values[2 * i + 1], codes.ch2);
            }
        }

        // The sidecar's words are those Test wrote to the parameter registers.
        const QJsonObject sidecar = ReadJson(tornavex::SidecarPathFor(path));
        const QJsonArray words =
            sidecar.value(u"tests").toArray()[0].toObject().value(u"words").toArray();
        std::vector<uint32_t> written;
        for (const fake::Call &call : fake::Calls(fake::Fn::Out32))
            if (call.offset >= tornavex::ParamBase &&
                call.offset < tornavex::ParamBase + 4 * tornavex::RegCount)
                written.push_back(call.value);
        QCOMPARE(written.size(), size_t{tornavex::RegCount});
        QCOMPARE(words.size(), tornavex::RegCount);
        for (int row = 0; row < tornavex::RegCount; ++row)
            QCOMPARE(words[row].toString().toUInt(nullptr, 16), written[row]);
        QCOMPARE(sidecar.value(u"samplesWritten").toDouble(), static_cast<double>(total));
        QCOMPARE(sidecar.value(u"board").toString(),
                 QStringLiteral("[0] Bench A - DeviceID: 00A0"));
    }

    // A device change ends the recording quietly: the file keeps what was read before.
    void deviceChangeEndsIt() {
        const QString path = dir_.filePath(QStringLiteral("device.csv"));
        Console console;
        PressTest(console);
        QVERIFY(console.main.StartRecording(path));
        Poll(console, 2, 500);
        BoxWatch box;
        console.main.DeviceCombo->setCurrentIndex(1);
        console.main.DeviceComboChange();
        QVERIFY(!console.main.Recording);
        QVERIFY(console.main.RecordMarker->isHidden());
        Poll(console, 1, 500);
        console.main.WaitForRecordings();
        QVERIFY(!box.seen);
        QCOMPARE(ReadCsv(path).rows.size(), size_t{1000});
    }

    // Ending by itself (here a Test that changes the rate) or refusing to start: a warning
    // box that names the file and says why.
    void toldInABox_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        QTest::newRow("rate changed") << "rate.csv"
                                      << "Recording stopped"
                                      << "changed the rate from 10 Hz to 20 Hz";
        QTest::newRow("FLAC before a Test") << "early.flac"
                                            << "Cannot record"
                                            << "press Test";
    }
    void toldInABox() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        Console console;
        const bool early = name.endsWith(u".flac");
        if (!early)
            PressTest(console);
        BoxWatch box;
        const bool started = console.main.StartRecording(dir_.filePath(name));
        QCOMPARE(started, !early);
        if (started) {
            Poll(console, 1, 100);
            console.main.RateEdit->setText(QStringLiteral("20"));
            PressTest(console);
            QTRY_VERIFY(!console.main.Recording);
            QTRY_VERIFY(console.main.ClosingRecordings.empty());
            QCOMPARE(ReadCsv(dir_.filePath(name)).rows.size(), size_t{100});
        }
        QTRY_VERIFY(box.seen.has_value());
        QCOMPARE(box.seen->title, title);
        QCOMPARE(box.seen->icon, QMessageBox::Warning);
        QVERIFY2(box.seen->text.contains(QStringLiteral("\"%1\"").arg(name)),
                 qPrintable(box.seen->text));
        QVERIFY2(box.seen->text.contains(reason), qPrintable(box.seen->text));
        QVERIFY(console.main.RecordAction->isEnabled());
        QVERIFY(console.main.RecordMarker->isHidden());
    }

    // Stopping returns while the writer still waits for the pipe's reader; polling goes
    // on, and the reader, once there, gets every row read before the stop.
    void stopDoesNotWaitForTheWriter() {
        const QString path = dir_.filePath(QStringLiteral("slow.csv"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        Console console;
        PressTest(console);
        QVERIFY(console.main.StartRecording(path));
        Poll(console, 3, 700);
        console.main.StopRecording();
        QVERIFY(!console.main.Recording);
        QCOMPARE(console.main.ClosingRecordings.size(), size_t{1});
        QVERIFY(!console.main.ClosingRecordings.front()->Finished());
        QVERIFY(console.main.RecordAction->isEnabled());
        Poll(console, 2, 700);
        QByteArray received;
        std::thread reader([&] {
            QFile pipe(path);
            if (pipe.open(QIODevice::ReadOnly))
                received = pipe.readAll();
        });
        QTRY_VERIFY(console.main.ClosingRecordings.empty());
        reader.join();
        QTemporaryFile copy;
        QVERIFY(copy.open());
        copy.write(received);
        copy.close();
        QCOMPARE(ReadCsv(copy.fileName()).rows.size(), size_t{3 * 700});
    }

private:
    QTemporaryDir dir_;
};

QTEST_MAIN(RecordingTest)
#include "tst_recording.moc"
