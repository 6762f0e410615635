// A long poll: ticks every 100 ms of simulated time against a 10 kHz acquisition. The
// data list stays at 256 lines and the process's memory stays flat.
#include "DataUnit.h"
#include "MainUnit.h"
#include "Quorlan.h"
#include "RegTable.h"
#include "sim/SimControl.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

#include <fstream>

namespace {

std::chrono::nanoseconds Now{};

// Resident set size in KiB.
long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

class LongPollTest : public QObject {
    Q_OBJECT
private slots:
    void dayAtTenKilohertz() {
        const int hours = qEnvironmentVariableIntValue("LONGPOLL_HOURS");
        QVERIFY(hours > 0);
        quorlan_sim::SetClock([] { return Now; });
        quorlan_sim::Configure(quorlan_sim::DefaultSettings());

        tornavex::TMainForm main;
        tornavex::TDataForm data;
        tornavex::MainForm = &main;
        tornavex::DataForm = &data;
        main.SetupForm();
        main.RateEdit->setText(QStringLiteral("10000"));
        main.TestButtonClick();
        QVERIFY(main.PollCheck->isChecked());

        const int64_t ticks = int64_t(hours) * 3600 * 10;
        const int64_t warmUp = 36000; // an hour: the allocator settles first
        long startKiB = 0;
        for (int64_t tick = 0; tick < ticks + warmUp; ++tick) {
            if (tick == warmUp)
                startKiB = ResidentKiB();
            Now += std::chrono::milliseconds(100);
            main.PollTimeTimer();
            if (data.DataList->count() > tornavex::MaxDataLines)
                QFAIL("the data list grew past its limit");
        }
        const long endKiB = ResidentKiB();
        qInfo("polled %d h at 10 kHz: resident %ld KiB after the first hour, %ld KiB at the end",
              hours, startKiB, endKiB);
        QCOMPARE(data.DataList->count(), tornavex::MaxDataLines);
        // Every tick read all that was waiting: nothing left over, nothing dropped.
        QCOMPARE(PIO_In32(0, tornavex::CountOffset), 0u);
        QCOMPARE(PIO_In32(0, quorlan_sim::StatusOffset) & quorlan_sim::StatusOverflow, 0u);
        QVERIFY2(endKiB - startKiB < 4096, "memory grew while polling");
        tornavex::MainForm = nullptr;
        tornavex::DataForm = nullptr;
        quorlan_sim::ResetClock();
    }
};

QTEST_MAIN(LongPollTest)
#include "tst_longpoll.moc"
