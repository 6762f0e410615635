// Drives the console's own windows through a recording, as an operator would: Test at a
// rate, the scope opened (when the program has one), Record, wait, Stop. It links the
// board library as the program does; scripts/record-e2e.sh measures it from outside.
// Prints one JSON line: samples read while recording, the board's FIFO overflow bit, and
// how late the window's event loop ran a 10 ms timer at worst, and each time it was late
// by 30 ms or more, whether the thread was busy or waited for a CPU.
#include "DataUnit.h"
#include "MainUnit.h"
#include "Quorlan.h"
#include "common/ProgramFont.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr uint32_t StatusOffset = 0x20;
constexpr uint32_t OverflowBit = 0x2;

// This thread's time on a CPU and waiting for one, from the scheduler's statistics.
struct ThreadTimes {
    double runningMs = 0;
    double waitingMs = 0;
};

ThreadTimes ThisThreadTimes() {
    ThreadTimes times;
    if (FILE *f = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long running = 0, waiting = 0;
        if (std::fscanf(f, "%llu %llu", &running, &waiting) == 2)
            times = {running / 1e6, waiting / 1e6};
        std::fclose(f);
    }
    return times;
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    tornavex::UseProgramFont();
    const QStringList args = QApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: record_drive RATE SECONDS FILE|-\n");
        return 64;
    }
    const QString rate = args[1];
    const int seconds = args[2].toInt();
    const QString path = args[3];

    tornavex::TMainForm mainForm;
    tornavex::MainForm = &mainForm;
    auto dataForm = std::make_unique<tornavex::TDataForm>();
    tornavex::DataForm = dataForm.get();
    mainForm.SetupForm();
    mainForm.show();

    // The event loop's worst lateness: what an operator's click would wait at most.
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 worstLateMs = 0;
    qint64 worstAtMs = 0;
    qint64 startMs = 0; // how long starting the recording held the thread
    QStringList lateTimes;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    ThreadTimes before = ThisThreadTimes();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 late = last >= 0 ? now - last - 10 : 0;
        const ThreadTimes times = ThisThreadTimes();
        if (late > worstLateMs) {
            worstLateMs = late;
            worstAtMs = now;
        }
        // Long enough to matter at 500 kHz: the FIFO holds 131 ms, a tick comes every 100.
        // Busy here means this thread's own work; waiting, that the machine was busy.
        if (late >= 30)
            lateTimes.append(QStringLiteral("%1 s: %2 ms (busy %3 ms, waiting for a CPU %4 ms)")
                                 .arg(now / 1000.0, 0, 'f', 1)
                                 .arg(late)
                                 .arg(times.runningMs - before.runningMs, 0, 'f', 0)
                                 .arg(times.waitingMs - before.waitingMs, 0, 'f', 0));
        before = times;
        last = now;
    });

    QTimer::singleShot(500, [&] {
        mainForm.RateEdit->setText(rate);
        mainForm.TestButtonClick();
        // NO_SCOPE=1: the floor, the same run with the scope closed.
        if (qEnvironmentVariableIntValue("NO_SCOPE") == 0)
            if (auto *scope = mainForm.findChild<QAction *>(QStringLiteral("ScopeAction")))
                scope->trigger();
        // "-": the same run without a recording, to compare against.
        clock.start();
        if (path != QLatin1String("-") && !mainForm.StartRecording(path))
            QApplication::exit(1);
        startMs = clock.restart();
        probe.start(10);
        std::fprintf(stderr, "recording\n");
        // Precise: a coarse timer may be 5 % off, half a second in ten.
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &mainForm,
                           [&] { mainForm.StopRecording(); });
        // Polling goes on a while after the stop, as the writer finishes.
        QTimer::singleShot(seconds * 1000 + 1000, [&] {
            probe.stop();
            const uint32_t status = PIO_In32(mainForm.SelectedDevice(), StatusOffset);
            const QJsonObject result{
                {QStringLiteral("overflow"), (status & OverflowBit) != 0},
                {QStringLiteral("worstLateMs"), static_cast<double>(worstLateMs)},
                {QStringLiteral("worstAtMs"), static_cast<double>(worstAtMs)},
                {QStringLiteral("startMs"), static_cast<double>(startMs)},
                {QStringLiteral("late"), QJsonArray::fromStringList(lateTimes)},
                {QStringLiteral("scope"),
                 mainForm.findChild<QAction *>(QStringLiteral("ScopeAction")) != nullptr},
            };
            std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
            mainForm.WaitForRecordings();
            QApplication::quit();
        });
    });
    const int result = app.exec();
    tornavex::DataForm = nullptr;
    tornavex::MainForm = nullptr;
    return result;
}
