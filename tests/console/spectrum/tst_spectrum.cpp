// The spectrum window over a history fed with tones: the window combo changes what the peak
// bin reads, the band cursors give core's band RMS in the unit chosen, and the live source
// follows the history as samples come. From the main window: View -> Spectrum on the
// scope's history, and the span a paused scope shows.
#include "analysis/Measurements.h"
#include "console/Console.h"
#include "plot/PlotView.h"
#include "scope/ScopeUnit.h"
#include "spectrum/SpectrumUnit.h"

#include <QAction>
#include <QPushButton>

#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <random>

using namespace tornavex;

namespace {

constexpr double Rate = 1024;

// A history at Rate with a tone of rmsCodes at hz on channel 1 over 1 code RMS of noise,
// and noise alone on channel 2, from sample `first` on.
void Feed(SampleHistory &history, uint64_t first, size_t samples, double hz, double rmsCodes) {
    std::mt19937 random(uint32_t(first + 1));
    std::normal_distribution<double> noise(0, 1);
    std::vector<uint32_t> words;
    for (size_t i = 0; i < samples; ++i) {
        const double t = double(first + i) / Rate;
        const auto ch1 = int16_t(
            std::lround(rmsCodes * std::sqrt(2.0) * std::sin(2 * M_PI * hz * t) + noise(random)));
        const auto ch2 = int16_t(std::lround(noise(random)));
        words.push_back(uint32_t(uint16_t(ch1)) << 16 | uint16_t(ch2));
    }
    history.Consume(first, words);
}

std::unique_ptr<SampleHistory> ToneHistory(double hz, double rmsCodes, size_t samples) {
    auto history = std::make_unique<SampleHistory>(20);
    RunInfo run;
    run.rateHz = Rate;
    run.words = DefaultWords();
    run.startCommand = 0x3E0FF;
    history->Restart(run);
    Feed(*history, 0, samples, hz, rmsCodes);
    return history;
}

// The number a cell or label starts its figure with, after an optional prefix.
double NumberIn(const QString &text, const QString &after = {}) {
    const QRegularExpression number(QRegularExpression::escape(after) +
                                    QStringLiteral("([-0-9.eE+]+)"));
    const auto m = number.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : qQNaN();
}

} // namespace

class SpectrumTest : public QObject {
    Q_OBJECT
private slots:
    // A tone halfway between bins: the flat-top window's peak bin reads its RMS within 1 %,
    // the others' fall short by their scalloping; the RMS read from the lobe is right in all.
    void windowChangesThePeakReading_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<double>("lowestShortfall");
        QTest::addColumn<double>("highestShortfall");
        QTest::newRow("flat-top") << "Flat-top" << -0.01 << 0.01;
        QTest::newRow("Hann") << "Hann" << 0.12 << 0.18;
        QTest::newRow("Blackman-Harris") << "Blackman\u2013Harris" << 0.07 << 0.12;
        QTest::newRow("rectangular") << "Rectangular" << 0.3 << 0.4;
    }
    void windowChangesThePeakReading() {
        QFETCH(QString, window);
        QFETCH(double, lowestShortfall);
        QFETCH(double, highestShortfall);
        // Bin 400.5 of 4096 points at 1024 Hz.
        const auto history = ToneHistory(100.125, 100, 1 << 16);
        TSpectrumForm form(*history, {});
        form.SpectrumWindowCombo->setCurrentText(window);
        QCOMPARE(form.SpectrumWindowCombo->currentText(), window);
        form.WaitForSpectrum();
        form.Recompute();
        form.WaitForSpectrum();
        QCOMPARE(form.Outcome().channels[0].spectrum->settings.window,
                 *SpectrumWindowFromText(window));
        QVERIFY(form.PeakTable->rowCount() >= 1);
        QVERIFY(std::abs(NumberIn(form.PeakTable->item(0, 0)->text()) - 100.125) <= 0.01);
        const double bin = NumberIn(form.PeakTable->item(0, 1)->text());
        const double rms = NumberIn(form.PeakTable->item(0, 2)->text());
        const double shortfall = 1 - bin / 100;
        QVERIFY2(shortfall >= lowestShortfall && shortfall <= highestShortfall,
                 qPrintable(QStringLiteral("the peak bin reads %1").arg(bin)));
        QVERIFY2(std::abs(rms - 100) < 1, qPrintable(QStringLiteral("the RMS reads %1").arg(rms)));
    }

    // The cursors' band, dragged, in codes and volts: core's band RMS of the same samples.
    void bandCursorsGiveTheBandsRms_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<double>("perCode");
        RunInfo run;
        run.words = DefaultWords();
        QTest::newRow("codes") << int(TSpectrumForm::Codes) << 1.0;
        QTest::newRow("volts") << int(TSpectrumForm::Volts) << std::abs(VoltScale(run, 0).gain);
    }
    void bandCursorsGiveTheBandsRms() {
        QFETCH(int, unit);
        QFETCH(double, perCode);
        const auto history = ToneHistory(100, 50, 1 << 16);
        TSpectrumForm form(*history, {});
        form.SpectrumUnitCombo->setCurrentIndex(unit);
        form.Recompute();
        form.WaitForSpectrum();
        emit form.SpectrumPlot->CursorMoved(0, 150);
        emit form.SpectrumPlot->CursorMoved(1, 300);
        QCOMPARE(form.SpectrumPlot->CursorX(0), 150.0);
        // The newest samples the averages take, as core reads them.
        const uint64_t n = 4096 * 9 / 2;
        std::vector<double> codes;
        history->ForEachCode(0, history->End() - n, history->End(),
                             [&](int64_t v) { codes.push_back(double(v)); });
        const Result<Spectrum> read = ComputeSpectrum(std::span<const double>(codes), {Rate});
        const double expected = BandRms(*read, 150, 300, perCode);
        const QString label = form.BandRmsLabel->text();
        QVERIFY2(label.startsWith(QStringLiteral("Band 150.00\u2013300.00 Hz: RMS ")),
                 qPrintable(label));
        QVERIFY2(std::abs(NumberIn(label, QStringLiteral("RMS ")) / expected - 1) < 1e-3,
                 qPrintable(label));
        // Noise alone there: about 150/512 of the 1 code RMS, nothing of the tone.
        QVERIFY(expected / perCode > 0.4 && expected / perCode < 0.7);
        // Dragging C2 below C1 is the same band.
        emit form.SpectrumPlot->CursorMoved(1, 50);
        emit form.SpectrumPlot->CursorMoved(0, 150);
        QCOMPARE(*form.BandRmsValue(), BandRms(*read, 50, 150, perCode));
        QVERIFY(*form.BandRmsValue() > 49 * perCode); // the tone's band
    }

    // Live, the window computes again from the newest samples as the history grows.
    void liveFollowsTheHistory() {
        const auto history = ToneHistory(50, 30, 1 << 15);
        TSpectrumForm form(*history, {});
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(form.Computed() >= 1 && form.PeakTable->rowCount() > 0, 5000);
        QCOMPARE(NumberIn(form.PeakTable->item(0, 0)->text()), 50.0);
        // A tone at 200 Hz from now on: the newest segments hold it alone.
        Feed(*history, history->End(), 1 << 15, 200, 30);
        QTRY_COMPARE_WITH_TIMEOUT(NumberIn(form.PeakTable->item(0, 0)->text()), 200.0, 5000);
        const int computed = form.Computed();
        // Nothing new: nothing computed.
        QTest::qWait(1200);
        QCOMPARE(form.Computed(), computed);
    }

    // Opened by its action on the main window's history; "Scope's paused span" analyses just
    // the samples a paused scope shows, and says so while the scope runs.
    void opensOnTheScopesHistoryAndPausedSpan() {
        fake::Reset();
        fake::Fake().boards = {{}};
        fake::Fake().logReads = false;
        fake::Fake().count = 500;
        fake::Fake().read = [](int64_t, uint32_t offset) -> uint32_t {
            static uint32_t next = 0;
            if (offset == CountOffset)
                return fake::Fake().count;
            // Channel 1 a square wave of 50 periods a second at 1 kHz.
            return offset == DataOffset ? uint32_t(uint16_t((next++ / 10) % 2 ? -1000 : 1000)) << 16
                                        : 0;
        };
        Console console;
        QCOMPARE(console.main.SpectrumAction->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F3));
        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        for (int tick = 0; tick < 40; ++tick)
            console.main.PollTimeTimer();
        console.main.SpectrumAction->trigger();
        TSpectrumForm *form = console.main.SpectrumForm;
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->objectName(), QStringLiteral("SpectrumForm"));
        form->WaitForSpectrum();
        QCOMPARE(form->Outcome().samples, uint64_t(4096 * 9 / 2));
        QCOMPARE(NumberIn(form->PeakTable->item(0, 0)->text()), 50.0);

        form->SpectrumSegmentCombo->setCurrentText("256");
        form->WaitForSpectrum();
        form->SpectrumSourceCombo->setCurrentIndex(TSpectrumForm::Paused);
        form->SpectrumSourceComboChange();
        QVERIFY2(form->SpectrumStatus->text().startsWith("The scope is not paused"),
                 qPrintable(form->SpectrumStatus->text()));
        console.main.ScopeAction->trigger();
        console.main.ScopeForm->PauseButton->click();
        const uint64_t from = console.main.ScopeForm->ShownFrom(),
                       to = console.main.ScopeForm->ShownTo();
        for (int tick = 0; tick < 4; ++tick)
            console.main.PollTimeTimer();
        form->SpectrumSourceComboChange();
        form->WaitForSpectrum();
        QCOMPARE(form->Outcome().samples, to - from);
        QVERIFY2(form->Outcome().sourceText ==
                     QStringLiteral("samples %1 to %2 of the run, the scope's paused span")
                         .arg(from)
                         .arg(to - 1),
                 qPrintable(form->Outcome().sourceText));
    }

    // A recording the console made, read in blocks on the worker from 2000 samples after its
    // words were loaded, as tornavex-cli spectrum reads one.
    void readsARecording() {
        fake::Reset();
        fake::Fake().boards = {{}};
        fake::Fake().logReads = false;
        fake::Fake().count = 500;
        fake::Fake().read = [](int64_t, uint32_t offset) -> uint32_t {
            static uint32_t next = 0;
            if (offset == CountOffset)
                return fake::Fake().count;
            // Channel 2 a square wave of 25 periods a second at 1 kHz.
            return offset == DataOffset ? uint16_t((next++ / 20) % 2 ? -500 : 500) : 0;
        };
        QTemporaryDir dir;
        const QString path = dir.filePath("run.csv");
        Console console;
        console.main.RateEdit->setText("1000");
        console.main.TestButton->click();
        QVERIFY(console.main.StartRecording(path));
        for (int tick = 0; tick < 30; ++tick)
            console.main.PollTimeTimer();
        console.main.StopRecording();
        console.main.WaitForRecordings();
        console.main.SpectrumAction->trigger();
        TSpectrumForm *form = console.main.SpectrumForm;
        form->WaitForSpectrum();
        form->SpectrumChannelCombo->setCurrentIndex(1);
        form->OpenRecording(path);
        form->WaitForSpectrum();
        QVERIFY2(form->Outcome().problem.isEmpty(), qPrintable(form->Outcome().problem));
        QCOMPARE(form->SpectrumSourceCombo->currentText(), QStringLiteral("run.csv"));
        QCOMPARE(form->Outcome().samples, uint64_t(30 * 500 - 2000));
        QCOMPARE(NumberIn(form->PeakTable->item(0, 0)->text()), 25.0);
        QVERIFY(form->Outcome().sourceText.startsWith(path + " from sample 2000"));
    }
};

QTEST_MAIN(SpectrumTest)
#include "tst_spectrum.moc"
