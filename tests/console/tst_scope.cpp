// The scope window against the fake board: opened from its action, both channels drawn
// in their colours, pause freezing the picture while the history grows, the measurements
// in the table, format and rate changes that would break the axes.
#include "Console.h"
#include "ImagePixels.h"
#include "PlotView.h"
#include "ProgramFont.h"
#include "ScopeUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace tornavex;

namespace {

const QColor Blue(0x00, 0x72, 0xB2);
const QColor Orange(0xE6, 0x9F, 0x00);

// Channel 1 a square wave of +-1000 codes, 20 samples a period; channel 2 a constant 5.
uint32_t SquareWord(uint64_t i) {
    const auto ch1 = static_cast<int16_t>((i / 10) % 2 ? -1000 : 1000);
    return uint32_t(uint16_t(ch1)) << 16 | 5u;
}

QString Cell(const TScopeForm *scope, int row, const char *column) {
    for (int c = 0; c < scope->MeasureTable->columnCount(); ++c)
        if (scope->MeasureTable->horizontalHeaderItem(c)->text() == QLatin1String(column))
            return scope->MeasureTable->item(row, c)->text();
    return QStringLiteral("no such column");
}

} // namespace

class ScopeTest : public QObject {
    Q_OBJECT
private slots:
    // The program's font, so the window's designed size holds.
    void initTestCase() { tornavex::UseProgramFont(); }

    void init() {
        fake::Reset();
        fake::Fake().boards = {{}};
        fake::Fake().logReads = false;
        fake::Fake().count = 500;
        fake::Fake().read = [](int64_t, uint32_t offset) -> uint32_t {
            static uint64_t next = 0;
            if (offset == CountOffset)
                return fake::Fake().count;
            if (offset != DataOffset)
                return 0;
            if (fake::Fake().nextSample == 0)
                next = 0;
            fake::Fake().nextSample = 1;
            return SquareWord(next++);
        };
    }

    void opensDrawsAndMeasures() {
        Console console;
        console.main.ScopeAction->trigger();
        TScopeForm *scope = console.main.ScopeForm;
        QVERIFY(scope && scope->isVisible());
        QCOMPARE(scope->objectName(), QStringLiteral("ScopeForm"));
        QCOMPARE(scope->size(), QSize(720, 420));
        QCOMPARE(console.main.ScopeAction->shortcut(), QKeySequence(Qt::Key_F3));

        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        for (int tick = 0; tick < 4; ++tick)
            console.main.PollTimeTimer();
        QCOMPARE(scope->History.End(), uint64_t(2000));
        scope->Redraw();
        const QImage image = scope->ScopeView->grab().toImage();
        QVERIFY(Pixels(image, Blue) > 100);
        QVERIFY(Pixels(image, Orange) > 100);

        // "1 s" at 1 kHz: the newest 1000 samples, 50 periods of the square wave.
        QCOMPARE(scope->ShownTo() - scope->ShownFrom(), uint64_t(1000));
        QCOMPARE(Cell(scope, 0, "Peak-peak"), QStringLiteral("2000"));
        QCOMPARE(Cell(scope, 0, "RMS"), QStringLiteral("1000.0"));
        QCOMPARE(Cell(scope, 0, "Frequency (Hz)"), QStringLiteral("50"));
        QCOMPARE(Cell(scope, 1, "Mean"), QStringLiteral("5.0"));
        QCOMPARE(Cell(scope, 1, "Frequency (Hz)"), QStringLiteral("\u2014"));
        QVERIFY(scope->ScopeStatus->text().contains("2000 samples in history"));
        QVERIFY(scope->ScopeStatus->text().contains("last tick: 500 waiting"));
        scope->SetExtraStatus("Recording 00:01");
        QVERIFY(scope->ScopeStatus->text().endsWith("Recording 00:01"));

        // Volts through the Test's conversion rows: 0.3125 mV a code.
        scope->UnitCombo->setCurrentIndex(1);
        scope->UnitComboChange();
        QCOMPARE(Cell(scope, 0, "Peak-peak"), QStringLiteral("0.62500"));
        QCOMPARE(Cell(scope, 0, "Frequency (Hz)"), QStringLiteral("50"));

        // A hidden channel leaves its colour out of the picture.
        scope->Channel1Check->setChecked(false);
        scope->Redraw();
        QCOMPARE(Pixels(scope->ScopeView->grab().toImage(), Blue), 0);
    }

    void pauseFreezesThePicture() {
        Console console;
        console.main.ScopeAction->trigger();
        TScopeForm *scope = console.main.ScopeForm;
        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        fake::Fake().count = 333;
        console.main.PollTimeTimer();
        console.main.PollTimeTimer();
        scope->PauseButton->click();
        scope->Redraw();
        const QImage frozen = scope->ScopeView->grab().toImage();
        const uint64_t before = scope->History.End();
        for (int tick = 0; tick < 5; ++tick)
            console.main.PollTimeTimer();
        QCOMPARE(scope->History.End(), before + 5 * 333);
        scope->RedrawTimeTimer();
        QCOMPARE(scope->ScopeView->grab().toImage(), frozen);
        // Resuming jumps to now.
        scope->PauseButton->click();
        QCOMPARE(scope->ShownTo(), scope->History.End());
        QVERIFY(scope->ScopeView->grab().toImage() != frozen);
        // Zooming pauses; a double-click goes back to live.
        scope->ScopeViewZoom(0.5, 0.5);
        QVERIFY(scope->PauseButton->isChecked());
        scope->ScopeViewDoubleClick();
        QVERIFY(!scope->PauseButton->isChecked());
    }

    void formatAndRateChanges() {
        Console console;
        console.main.ScopeAction->trigger();
        TScopeForm *scope = console.main.ScopeForm;
        console.main.TestButton->click();
        console.main.PollTimeTimer();
        // Another format while polling: a new history, one channel.
        scope->FormatCombo->setCurrentIndex(2);
        scope->FormatComboChange();
        QCOMPARE(console.data.Stream.Run().format, SampleFormat::Unsigned32);
        QCOMPARE(scope->History.Size(), uint64_t(0));
        console.main.PollTimeTimer();
        QCOMPARE(scope->History.Size(), uint64_t(500));
        QVERIFY(!scope->Channel2Check->isEnabled());
        QCOMPARE(Cell(scope, 1, "Mean"), QStringLiteral("\u2014"));

        // A rate no board takes: the axis counts samples and nothing overflows.
        RunInfo run = console.data.Stream.Run();
        run.rateHz = 1e300;
        console.data.Stream.Restart(run);
        console.main.PollTimeTimer();
        for (QSize size : {QSize(720, 420), QSize(5, 5), QSize(720, 420)}) {
            scope->resize(size);
            scope->Redraw();
            QVERIFY(!scope->grab().isNull());
        }
        QVERIFY(scope->ScopeStatus->text().contains("rate not set"));
        // The "1 s" span counts samples as at the power-on rate, not seconds.
        QCOMPARE(scope->ScopeView->XHi(), 1000.0);
        QCOMPARE(Cell(scope, 0, "Frequency (Hz)"), QStringLiteral("\u2014"));
    }
};

QTEST_MAIN(ScopeTest)
#include "tst_scope.moc"
