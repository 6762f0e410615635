// The scope window against the fake board: opened from its action, both channels drawn
// in their colours, pause freezing the picture while the history grows, the measurements
// in the table, format and rate changes that would break the axes.
#include "common/ProgramFont.h"
#include "console/Console.h"
#include "console/ImagePixels.h"
#include "plot/PlotView.h"
#include "scope/ScopeUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cmath>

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
        QVERIFY(!scope->ScopeRefCheck->isEnabled()); // until a reference is drawn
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

    // A recording drawn dashed beside the channels from the Test on, in colours of its own,
    // and gone with its check; one of another rate is refused with its reason.
    void referenceTrace() {
        QTemporaryDir dir;
        auto write = [&dir](const char *name, int rate) {
            const QString path = dir.filePath(QLatin1String(name));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            QTextStream out(&file);
            out << "sample,time_s,word,ch1,ch2\n# rate_hz: " << rate << "\n";
            for (int i = 0; i < 3000; ++i)
                out << i << ",,"
                    << "00000000," << 1500 << ',' << -1500 << '\n';
            return path;
        };
        const QColor SkyBlue(0x56, 0xB4, 0xE9), Vermilion(0xD5, 0x5E, 0x00);
        Console console;
        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        for (int tick = 0; tick < 4; ++tick)
            console.main.PollTimeTimer();
        QVERIFY(console.main.FileMenu->actions().contains(console.main.OpenReferenceAction));
        QVERIFY(console.main.OpenReference(write("good.csv", 1000)));
        // The reference opens the scope, whose history holds the samples polled before it.
        TScopeForm *scope = console.main.ScopeForm;
        QVERIFY(scope && scope->isVisible() && scope->ScopeRefCheck->isChecked());
        QVERIFY(console.data.Stream.Next() > 0);
        QCOMPARE(scope->History.Size(), console.data.Stream.Next());
        scope->Redraw();
        QImage image = scope->ScopeView->grab().toImage();
        QVERIFY(Pixels(image, SkyBlue) > 50);
        QVERIFY(Pixels(image, Vermilion) > 50);
        QVERIFY(Pixels(image, Blue) > 100);
        scope->ScopeRefCheck->setChecked(false);
        scope->Redraw();
        image = scope->ScopeView->grab().toImage();
        QCOMPARE(Pixels(image, SkyBlue), 0);
        QCOMPARE(Pixels(image, Vermilion), 0);

        const auto seen = AnswerNextBox();
        QVERIFY(!console.main.OpenReference(write("slow.csv", 500)));
        QVERIFY(seen->has_value());
        QVERIFY2((*seen)->text.contains("recorded at 500 Hz, the run is at 1000 Hz"),
                 qPrintable((*seen)->text));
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

    void cursorsByKey() {
        Console console;
        console.main.ScopeAction->trigger();
        TScopeForm *scope = console.main.ScopeForm;
        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        for (int tick = 0; tick < 4; ++tick)
            console.main.PollTimeTimer();
        scope->Redraw();
        QVERIFY(!scope->CursorTable->isVisible());

        // The mouse over the plot, then [ and ]: C1 and C2 on the samples under it.
        const QRect area = scope->ScopeView->PlotArea();
        auto sampleAt = [&](int px) {
            const double x =
                scope->ScopeView->XLo() + double(px - area.left()) / area.width() *
                                              (scope->ScopeView->XHi() - scope->ScopeView->XLo());
            return uint64_t(std::llround(x * 1000));
        };
        const int px[2] = {area.left() + area.width() / 5, area.left() + area.width() * 3 / 4};
        for (int c = 0; c < 2; ++c) {
            QTest::mouseMove(scope->ScopeView, QPoint(px[c], area.center().y()));
            scope->findChild<QAction *>(c == 0 ? "PlaceC1Action" : "PlaceC2Action")->trigger();
            QVERIFY(scope->CursorSample(c));
            QVERIFY(std::abs(int64_t(*scope->CursorSample(c)) - int64_t(sampleAt(px[c]))) <= 1);
        }
        QVERIFY(scope->CursorCheck->isChecked() && scope->CursorTable->isVisible());
        const uint64_t c1 = *scope->CursorSample(0), c2 = *scope->CursorSample(1);
        QVERIFY(c2 > c1 + 100);
        auto cell = [&](int row, int column) {
            return scope->CursorTable->item(row, column)->text();
        };
        QCOMPARE(cell(2, 0), QString::number(double(c2 - c1) / 1000, 'g', 7));
        QCOMPARE(cell(2, 3), QString::number(1000.0 / double(c2 - c1), 'g', 6));
        QCOMPARE(cell(0, 1), QString::number(int16_t(SquareWord(c1) >> 16)));
        QCOMPARE(cell(1, 2), QStringLiteral("5"));
        QCOMPARE(cell(2, 2), QStringLiteral("0"));

        // Measured between them: the table equals a count over those very samples.
        scope->CursorMeasureCheck->setChecked(true);
        double sum = 0, sq = 0, lo = 1e9, hi = -1e9;
        for (uint64_t i = c1; i < c2; ++i) {
            const double v = int16_t(SquareWord(i) >> 16);
            sum += v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        const double n = double(c2 - c1), mean = sum / n;
        for (uint64_t i = c1; i < c2; ++i)
            sq += std::pow(int16_t(SquareWord(i) >> 16) - mean, 2);
        QCOMPARE(Cell(scope, 0, "Mean"), QString::number(mean, 'f', 1));
        QCOMPARE(Cell(scope, 0, "Min"), QString::number(lo, 'f', 0));
        QCOMPARE(Cell(scope, 0, "Peak-peak"), QString::number(hi - lo, 'f', 0));
        QCOMPARE(Cell(scope, 0, "RMS"), QString::number(std::sqrt(sq / n), 'f', 1));

        // They stay on their samples while the view rolls on and is zoomed.
        console.main.PollTimeTimer();
        scope->ScopeViewZoom(scope->ScopeView->XHi(), 0.5);
        scope->Redraw();
        QCOMPARE(*scope->CursorSample(0), c1);
        QCOMPARE(scope->ScopeView->CursorX(1), double(c2) / 1000);
        // A new Test is a new run: the cursors had samples of the old one.
        console.main.TestButton->click();
        scope->Redraw();
        QVERIFY(!scope->CursorSample(0) && !scope->CursorSample(1));
    }

    void refusedRateIsSaid() {
        Console console;
        console.main.ScopeAction->trigger();
        TScopeForm *scope = console.main.ScopeForm;
        fake::Fake().rateStatus = 1;
        console.main.RateEdit->setText("0");
        console.main.TestButton->click();
        QCOMPARE(fake::Calls(fake::Fn::SetRate).size(), size_t(1)); // the sequence is whole
        console.main.PollTimeTimer();
        scope->Redraw();
        QVERIFY2(scope->ScopeStatus->text().contains("the board refused 0 Hz; it keeps its rate"),
                 qPrintable(scope->ScopeStatus->text()));
        // Its rate is unknown, not the one refused: the axis counts samples.
        QVERIFY(scope->ScopeStatus->text().contains("rate not set"));
        QVERIFY(!console.data.Stream.Run().rateHz);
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
