// The spectrum window: its controls, where its samples come from, and the computation run on a
// worker thread. What it shows is drawn in SpectrumShow.cpp.
#include "spectrum/SpectrumUnit.h"

#include "analysis/Measurements.h"
#include "common/ErrorBox.h"
#include "model/ModelSettings.h"
#include "plot/PlotView.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace tornavex {

namespace {

template <class W> W *Named(W *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Live, a new spectrum at most this often.
constexpr qint64 LivePeriodMs = 480;
// The sensor noise a live prediction was made with is measured again this often.
constexpr qint64 PredictionLifeMs = 10000;

} // namespace

// The signals are joined only after the controls have their first values, so that filling them
// starts nothing. The history is kept by reference and must outlive the window. No computation
// starts here; showing the window or a call to Recompute does that.
TSpectrumForm::TSpectrumForm(const SampleHistory &history, SpectrumContext context, QWidget *parent)
    : QWidget(parent, Qt::Window), history_(history), context_(std::move(context)) {
    setObjectName(QStringLiteral("SpectrumForm"));
    setWindowTitle(QStringLiteral("Spectrum"));
    resize(900, 620);
    clock_.start();

    SpectrumSourceCombo = Named(new QComboBox(this), "SpectrumSourceCombo");
    // The order of the entries is that of enum Source, since the index is compared with Live,
    // Paused and Recording throughout. The unit entries follow enum Unit in the same way.
    SpectrumSourceCombo->addItems({QStringLiteral("Live"), QStringLiteral("Scope's paused span"),
                                   QStringLiteral("Recording...")});
    SpectrumChannelCombo = Named(new QComboBox(this), "SpectrumChannelCombo");
    SpectrumChannelCombo->addItems({QStringLiteral("Channel 1"), QStringLiteral("Channel 2")});
    SpectrumWindowCombo = Named(new QComboBox(this), "SpectrumWindowCombo");
    for (SpectrumWindow w : SpectrumWindows)
        SpectrumWindowCombo->addItem(SpectrumWindowName(w), int(w));
    SpectrumSegmentCombo = Named(new QComboBox(this), "SpectrumSegmentCombo");
    // Lengths double from entry to entry; each is also kept as item data, which Recompute reads
    // instead of the text.
    for (int n = MinSpectrumSegment; n <= MaxSpectrumSegment; n *= 2)
        SpectrumSegmentCombo->addItem(QString::number(n), n);
    SpectrumSegmentCombo->setCurrentIndex(SpectrumSegmentCombo->findData(DefaultSpectrumSegment));
    SpectrumAveragesSpin = Named(new QSpinBox(this), "SpectrumAveragesSpin");
    SpectrumAveragesSpin->setRange(1, 1000);
    SpectrumAveragesSpin->setValue(8);
    SpectrumAveragesSpin->setToolTip(
        QStringLiteral("Segments averaged, overlapping by half (a recording uses all it holds)"));
    SpectrumUnitCombo = Named(new QComboBox(this), "SpectrumUnitCombo");
    SpectrumUnitCombo->addItems({QStringLiteral("codes/\u221AHz"), QStringLiteral("V/\u221AHz"),
                                 QStringLiteral("dB re 1 code/\u221AHz"),
                                 QStringLiteral("dB re 1 V/\u221AHz")});

    SpectrumPlot = Named(new PlotView(this), "SpectrumPlot");
    SpectrumPlot->SetXScale(PlotView::Scale::Log10);
    SpectrumPlot->SetXLabel(QStringLiteral("Frequency (Hz)"));
    SpectrumPlot->SetCursorsVisible(true);
    // The spurs' marks are labelled at the plot's top right, where a legend would hide them.
    SpectrumPlot->SetLegendVisible(false);
    SpectrumPlot->setMinimumHeight(260);

    PeakTable = Named(new QTableWidget(0, 3, this), "PeakTable");
    PeakTable->setHorizontalHeaderLabels(
        {QStringLiteral("Frequency (Hz)"), QStringLiteral("Bin level"), QStringLiteral("RMS")});
    PeakTable->horizontalHeaderItem(1)->setToolTip(
        QStringLiteral("The peak bin read as a tone's RMS: true for the flat-top window, low "
                       "between bins for the others"));
    PeakTable->horizontalHeaderItem(2)->setToolTip(
        QStringLiteral("The tone's RMS from its whole main lobe, the noise floor taken out"));
    PeakTable->verticalHeader()->hide();
    PeakTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PeakTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    PeakTable->setMinimumWidth(280);

    BandRmsLabel = Named(new QLabel(this), "BandRmsLabel");
    BandRmsLabel->setToolTip(QStringLiteral("Drag C1 and C2 on the plot, or Ctrl+click and "
                                            "Shift+click, to set the band"));
    SpectrumModelLabel = Named(new QLabel(this), "SpectrumModelLabel");
    SpectrumModelLabel->setWordWrap(true);
    SpectrumStatus = Named(new QLabel(this), "SpectrumStatus");
    // The plot's own legend is off, so this label replaces it; its colours repeat the curve
    // colours in SpectrumShow.cpp and must change with them.
    auto *legend = new QLabel(
        QStringLiteral("<span style='color:#0072B2'>—— density</span> &nbsp; "
                       "<span style='color:#D55E00'>- - - twin's prediction</span> &nbsp; "
                       "<span style='color:#009E73'>—— cumulative RMS</span> &nbsp; "
                       "<span style='color:#009E73'>¦ spur</span> &nbsp; "
                       "<span style='color:#CC79A7'>¦ C1, C2: band</span>"),
        this);
    SpectrumStatus->setWordWrap(true);

    auto *controls = new QHBoxLayout;
    const auto add = [&](const QString &label, QWidget *w) {
        auto *l = new QLabel(label, this);
        l->setBuddy(w);
        controls->addWidget(l);
        controls->addWidget(w);
    };
    add(QStringLiteral("&Source"), SpectrumSourceCombo);
    controls->addWidget(SpectrumChannelCombo);
    add(QStringLiteral("&Window"), SpectrumWindowCombo);
    add(QStringLiteral("Se&gment"), SpectrumSegmentCombo);
    add(QStringLiteral("&Averages"), SpectrumAveragesSpin);
    add(QStringLiteral("&Unit"), SpectrumUnitCombo);
    controls->addStretch();
    auto *side = new QVBoxLayout;
    side->addWidget(PeakTable, 1);
    side->addWidget(BandRmsLabel);
    auto *middle = new QHBoxLayout;
    middle->addWidget(SpectrumPlot, 3);
    middle->addLayout(side, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(middle, 1);
    layout->addWidget(legend);
    layout->addWidget(SpectrumModelLabel);
    layout->addWidget(SpectrumStatus);

    SpectrumTime = new QTimer(this);
    SpectrumTime->setInterval(100);
    connect(SpectrumTime, &QTimer::timeout, this, &TSpectrumForm::SpectrumTimeTimer);
    // activated comes only from the user, also when the current entry is picked again. So code may
    // set the index without opening the file dialog, and picking the recording entry once more
    // lets the user open another file.
    connect(SpectrumSourceCombo, &QComboBox::activated, this,
            &TSpectrumForm::SpectrumSourceComboChange);
    for (QComboBox *c : {SpectrumWindowCombo, SpectrumSegmentCombo})
        connect(c, &QComboBox::currentIndexChanged, this, &TSpectrumForm::SettingsChange);
    connect(SpectrumAveragesSpin, &QSpinBox::valueChanged, this, &TSpectrumForm::SettingsChange);
    connect(SpectrumUnitCombo, &QComboBox::currentIndexChanged, this, &TSpectrumForm::ShowChange);
    connect(SpectrumChannelCombo, &QComboBox::currentIndexChanged, this, [this] {
        Guarded([&] {
            ShowOutcome();
            // Live, only the channel shown is computed.
            if (SpectrumSourceCombo->currentIndex() == Live)
                Recompute();
        });
    });
    connect(SpectrumPlot, &PlotView::CursorMoved, this, &TSpectrumForm::SpectrumPlotCursor);
    connect(SpectrumPlot, &PlotView::WheelZoomed, SpectrumPlot, &PlotView::ZoomX);
    connect(SpectrumPlot, &PlotView::Dragged, SpectrumPlot, &PlotView::PanX);
    ShowOutcome();
}

TSpectrumForm::~TSpectrumForm() {
    // The worker holds only its own copies; its end is waited for here.
    if (running_.valid())
        running_.wait();
}

// The timer is not stopped when the window is hidden, so a result under way is still taken; new
// live runs wait until the window is visible.
void TSpectrumForm::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    SpectrumTime->start();
    if (SpectrumSourceCombo->currentIndex() == Live)
        Recompute();
}

// Writes are applied over the last Test's words in the order of the events, so the latest to a row
// wins: a row written 5 and then 7 ends as 7. Events whose row lies outside the words are skipped.
std::optional<ParamWords> TSpectrumForm::WordsInForce() const {
    const RunInfo &run = history_.Run();
    if (!run.words)
        return std::nullopt;
    ParamWords words = *run.words;
    for (const StreamEvent &e : history_.Events())
        if (e.row >= 0 && size_t(e.row) < words.size())
            words[size_t(e.row)] = e.newWord;
    return words;
}

// Fills the job from the span, first cut to what the history still holds. On false the status says
// why, and the job must not be started.
bool TSpectrumForm::GatherFromHistory(SpectrumJob &job, uint64_t from, uint64_t to) {
    const RunInfo &run = history_.Run();
    const auto rate = KnownRate(run);
    from = std::max(from, history_.Begin());
    to = std::min(to, history_.End());
    if (!rate) {
        SpectrumStatus->setText(
            run.refusedRateHz
                ? QStringLiteral("The board refused the rate of the last Test: no frequencies.")
                : QStringLiteral("No rate yet: a Test sets one."));
        return false;
    }
    // Segments overlap by half, so n of them span (n + 1) / 2 segment lengths: 8 averages of 4096
    // points take 4096 * 9 / 2 = 18432 samples.
    const uint64_t want =
        uint64_t(job.settings.segment) * uint64_t(SpectrumAveragesSpin->value() + 1) / 2;
    // The order is tested before the difference is taken, as the unsigned to - from would wrap
    // round for a reversed span.
    if (to <= from || to - from < uint64_t(job.settings.segment)) {
        SpectrumStatus->setText(QStringLiteral("Waiting for samples: %1 of the %2 a segment takes.")
                                    .arg(to > from ? to - from : 0)
                                    .arg(job.settings.segment));
        return false;
    }
    // Keeps the newest samples: with 18432 wanted and an end at 100000, the start moves up to
    // 81568. A span shorter than that is used whole and gives fewer averages.
    from = std::max(from, to - std::min(want, to - from));
    job.settings.rateHz = *rate;
    job.format = run.format;
    job.startCommand = run.startCommand.value_or(0);
    if (const auto words = WordsInForce()) {
        job.words = *words;
        job.haveWords = true;
    }
    // Live, only the channel shown: a second would double the cost for nothing seen.
    const bool live = SpectrumSourceCombo->currentIndex() == Live;
    for (int c = 0; c < history_.Channels(); ++c) {
        // A channel left out keeps its codes empty, and RunSpectrumJob passes over it.
        if (live && c != SpectrumChannelCombo->currentIndex())
            continue;
        auto &codes = job.codes[size_t(c)];
        codes.clear();
        codes.reserve(size_t(to - from));
        history_.ForEachCode(c, from, to, [&](int64_t v) { codes.push_back(double(v)); });
    }
    job.sourceText = QStringLiteral("samples %1 to %2 of the run").arg(from).arg(to - 1);
    if (live) {
        // A key with a segment length set marks the job as live for Take, which keeps predictions
        // for no other. It is filled here, with the time of gathering, because the controls may
        // change before the job ends.
        runningKey_ = {job.words,       job.settings.rateHz, job.settings.segment,
                       job.plantSource, clock_.elapsed(),    {}};
        // A kept prediction is handed over only when the words, rate, segment length and plant's
        // name all match and it is younger than 10 s; otherwise the job has to make its own.
        for (int c = 0; c < 2; ++c)
            if (const auto &k = kept_[size_t(c)];
                k && k->words == job.words && k->rateHz == job.settings.rateHz &&
                k->segment == job.settings.segment && k->plant == job.plantSource &&
                clock_.elapsed() - k->at < PredictionLifeMs)
                job.predicted[size_t(c)] = k->psd;
    }
    // Remembered so that the timer can tell whether the history has moved on since this job's
    // samples were copied.
    startedEnd_ = history_.End();
    startedGeneration_ = history_.Generation();
    return true;
}

// One computation runs at a time. A request during it only sets restart_, and Take calls here
// again at its end, so three changes meanwhile lead to one more run, with the controls as they
// stand then.
void TSpectrumForm::Recompute() {
    if (running_.valid()) {
        restart_ = true;
        return;
    }
    restart_ = false;
    runningKey_ = {};
    SpectrumJob job;
    job.settings.window = SpectrumWindow(SpectrumWindowCombo->currentData().toInt());
    job.settings.segment = SpectrumSegmentCombo->currentData().toInt();
    if (const auto plant = context_.plant ? context_.plant() : std::nullopt) {
        job.plant = TwinPlant(*plant);
        job.plantSource = QStringLiteral("the identified plant");
    } else {
        job.plant = quorlan_model::ModelSettingsFromEnvironment().plant;
        job.plantSource = QStringLiteral("the simulated board's plant");
    }
    switch (SpectrumSourceCombo->currentIndex()) {
    case Live:
        if (!GatherFromHistory(job, history_.Begin(), history_.End()))
            return;
        break;
    case Paused: {
        const auto span = context_.pausedSpan ? context_.pausedSpan() : std::nullopt;
        if (!span) {
            SpectrumStatus->setText(QStringLiteral("The scope is not paused: pause it (or zoom or "
                                                   "pan it) to analyse the span it shows."));
            return;
        }
        if (!GatherFromHistory(job, span->first, span->second))
            return;
        job.sourceText += QStringLiteral(", the scope's paused span");
        break;
    }
    default:
        if (recording_.isEmpty())
            return;
        job.recording = recording_;
        break;
    }
    Start(std::move(job));
}

void TSpectrumForm::Start(SpectrumJob job) {
    startedAt_ = clock_.elapsed();
    // The policy is spelled out because a deferred task would never report ready to the timer's
    // poll, and its result would not be taken. The lambda owns the job, so the worker touches no
    // member of the window.
    running_ =
        std::async(std::launch::async, [job = std::move(job)] { return RunSpectrumJob(job); });
    // A computation can be asked for before the window is first shown, and the timer has to run
    // for its result to be fetched.
    if (!SpectrumTime->isActive())
        SpectrumTime->start();
}

// get empties running_, so the loop goes on only if Take has started another computation.
void TSpectrumForm::WaitForSpectrum() {
    // A change during the computation starts another when it ends: that one too.
    while (running_.valid())
        Take(running_.get());
}

// running_ must have been emptied by get before this is called, or the Recompute at the end would
// only set restart_ again.
void TSpectrumForm::Take(SpectrumOutcome outcome) {
    ++computed_;
    outcome_ = std::move(outcome);
    if (runningKey_.segment > 0)
        for (int c = 0; c < 2; ++c) {
            const ChannelSpectrum &ch = outcome_.channels[size_t(c)];
            if (ch.predicted.empty())
                continue;
            // A reused prediction comes back equal and keeps its old key, with the time it was
            // first made. Renewing the key on each run would keep it from ageing, and the sensor
            // noise would not be measured again.
            if (!kept_[size_t(c)] || kept_[size_t(c)]->psd != ch.predicted) {
                kept_[size_t(c)] = runningKey_;
                kept_[size_t(c)]->psd = ch.predicted;
            }
        }
    runningKey_ = {};
    if (!outcome_.problem.isEmpty() && SpectrumSourceCombo->currentIndex() == Recording &&
        isVisible())
        ShowErrorBox(outcome_.problem + u'.');
    ShowOutcome();
    // Comes last, so that the finished result is drawn even when the settings have changed under
    // it.
    if (restart_)
        Recompute();
}

void TSpectrumForm::SpectrumTimeTimer() {
    Guarded([&] {
        if (running_.valid()) {
            // A wait of zero seconds only asks for the state, so the GUI thread is not held up.
            if (running_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                Take(running_.get());
            return;
        }
        const bool fresh =
            history_.End() != startedEnd_ || history_.Generation() != startedGeneration_;
        // The period counts from start to start. With ticks 100 ms apart and 480 ms to pass, a new
        // run begins about 500 ms after the last one began, or later if that one takes longer.
        if (SpectrumSourceCombo->currentIndex() == Live && isVisible() && fresh &&
            clock_.elapsed() - startedAt_ >= LivePeriodMs)
            Recompute();
    });
}

void TSpectrumForm::SpectrumSourceComboChange() {
    Guarded([&] {
        if (SpectrumSourceCombo->currentIndex() == Recording) {
            const QString path = QFileDialog::getOpenFileName(
                this, QStringLiteral("Open Recording"), QString(),
                QStringLiteral("Recordings (*.csv *.wav *.flac);;All files (*)"));
            if (path.isEmpty()) {
                SpectrumSourceCombo->setCurrentIndex(recording_.isEmpty() ? Live : Recording);
                return;
            }
            OpenRecording(path);
            return;
        }
        Recompute();
    });
}

// recording_ and the index must both be set before Recompute, which picks its source by the index
// and takes the path from recording_.
void TSpectrumForm::OpenRecording(const QString &path) {
    recording_ = path;
    SpectrumSourceCombo->setCurrentIndex(Recording);
    SpectrumSourceCombo->setItemText(Recording, QFileInfo(path).fileName());
    SpectrumStatus->setText(QStringLiteral("Reading %1...").arg(path));
    Recompute();
}

void TSpectrumForm::SettingsChange() {
    Guarded([&] { Recompute(); });
}

// The outcome stays in codes, so a change of unit needs only a redraw and no new computation.
void TSpectrumForm::ShowChange() {
    Guarded([&] { ShowOutcome(); });
}

} // namespace tornavex
