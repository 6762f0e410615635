// A long poll: ticks every 100 ms of simulated time against a 10 kHz acquisition. The
// data list stays at 256 lines and the memory the process holds stays flat.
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

#if defined(__SANITIZE_ADDRESS__)
#define LONGPOLL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LONGPOLL_ASAN 1
#endif
#endif
#ifdef LONGPOLL_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

std::chrono::nanoseconds Now{};

// What the process holds, in KiB: its resident set, or under AddressSanitizer the bytes the
// program has allocated, since the sanitizer keeps up to 256 MB of freed blocks resident
// (its quarantine) and fills it at the pace the program frees.
long HeldKiB() {
#ifdef LONGPOLL_ASAN
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
#endif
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
                startKiB = HeldKiB();
            Now += std::chrono::milliseconds(100);
            main.PollTimeTimer();
            if (data.DataList->count() > tornavex::MaxDataLines)
                QFAIL("the data list grew past its limit");
        }
        const long endKiB = HeldKiB();
#ifdef LONGPOLL_ASAN
        const char *held = "allocated";
#else
        const char *held = "resident";
#endif
        qInfo("polled %d h at 10 kHz: %s %ld KiB after the first hour, %ld KiB at the end",
              hours, held, startKiB, endKiB);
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
