// The response window's offline step response: the loop model run on a worker thread with
// progress and cancel, both channels' sensor codes plotted, settling judged per channel.
#include "response/ResponseUnit.h"

#include "RegTable.h"
#include "common/ConsoleHost.h"
#include "common/ErrorBox.h"
#include "plot/PlotView.h"
#include "session/BoardSession.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tornavex {

namespace {

// Runs one simulation at a time, from SimulateButtonClick through a worker thread and
// SimulationDone to ShowSimulation. The thread works on copied settings and shares with the form
// just the result holder, done_ and cancel_, while widgets are touched on the form's side alone.
// SimulationDone is reached through the thread's finished signal or from StopWorker, which has to
// run before the form goes away, because the worker uses its members. MarkSimulationStale compares
// the fields with the words and rate noted at the start, and SetStaleLook greys the figures or
// restores them. BuildSimulation has to come before all of these.
const QColor ChannelColours[] = {QColor(0x1F, 0x5F, 0xBF), QColor(0x2E, 0x8B, 0x3E)};
const QColor Red(0xC0, 0x20, 0x20);
const QColor Amber(0xF0, 0xB0, 0x30);

// The order has to match the header labels in BuildSimulation; StepColumns comes last and so is
// the number of columns.
enum StepColumn {
    ChannelColumn,
    SettleColumn,
    FinalColumn,
    OvershootColumn,
    FrequencyColumn,
    PeakPeakColumn,
    StepVerdictColumn,
    StepColumns
};

// Codes by sample number: each column's min and max of the samples inside it, and the
// samples at its edges so a zoomed-in plot stays joined.
ColumnSource CodeColumns(std::shared_ptr<const std::vector<int16_t>> codes) {
    // The lambda holds a share of the codes, so they live as long as the plot keeps this source,
    // whatever becomes of the result they came from.
    return [codes](std::span<const double> edges, std::span<ColumnExtent> extents) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const auto n = static_cast<double>(codes->size());
        for (size_t i = 0; i < extents.size() && i + 1 < edges.size(); ++i) {
            // Rounded outwards and then held to the samples that exist: a column from 10.2 to 10.6
            // takes samples 10 and 11, though neither lies inside it, and so meets its neighbours.
            const double lo = std::max(0.0, std::floor(edges[i]));
            const double hi = std::min(n - 1, std::ceil(edges[i + 1]));
            // True for a column wholly before the first sample or after the last, and for every
            // column when there are no codes, as hi is then -1.
            if (!(lo <= hi)) {
                extents[i] = {nan, nan};
                continue;
            }
            const auto first = codes->begin() + static_cast<ptrdiff_t>(lo);
            // One past the sample at hi, because minmax_element leaves out its end.
            const auto last = codes->begin() + static_cast<ptrdiff_t>(hi) + 1;
            const auto [mn, mx] = std::minmax_element(first, last);
            extents[i] = {double(*mn), double(*mx)};
        }
    };
}

// The percentage is optional and is left off when there is none; the codes are rounded to whole
// numbers.
QString OvershootText(const ChannelResponse &c) {
    QString text = QString::number(std::lround(c.overshootCodes));
    if (c.overshootPercent)
        text += QStringLiteral(" (%1 %)").arg(NumberText(*c.overshootPercent, 3));
    return text;
}

} // namespace

void TResponseForm::BuildSimulation() {
    SimulationPanel = new QWidget(this);
    SimulationPanel->setObjectName(QStringLiteral("SimulationPanel"));

    SimulateButton = new QPushButton(QStringLiteral("&Simulate"), SimulationPanel);
    SimulateButton->setObjectName(QStringLiteral("SimulateButton"));
    SimulateButton->setToolTip(
        QStringLiteral("Runs the simulated board's loop model from rest with these words and rate, "
                       "against the simulated plant. Nothing is sent to any board."));
    CancelButton = new QPushButton(QStringLiteral("Cancel"), SimulationPanel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setEnabled(false);
    StepsSpin = new QSpinBox(SimulationPanel);
    StepsSpin->setObjectName(QStringLiteral("StepsSpin"));
    StepsSpin->setRange(10, static_cast<int>(MaxSimulationSteps));
    StepsSpin->setValue(2000);
    StepsSpin->setSingleStep(1000);
    StepsSpin->setGroupSeparatorShown(true);
    auto *stepsLabel = new QLabel(QStringLiteral("Samples:"), SimulationPanel);
    stepsLabel->setBuddy(StepsSpin);
    SimulateProgress = new QProgressBar(SimulationPanel);
    SimulateProgress->setObjectName(QStringLiteral("SimulateProgress"));
    // The bar counts in thousandths of the run, so its range stays the same whatever number of
    // samples is chosen.
    SimulateProgress->setRange(0, 1000);
    SimulateProgress->setValue(0);
    SimulateProgress->setTextVisible(false);

    StepPlot = new PlotView(SimulationPanel);
    StepPlot->setObjectName(QStringLiteral("StepPlot"));
    StepPlot->SetXLabel(QStringLiteral("Sample"));
    StepPlot->SetYLabel(QStringLiteral("Sensor code"));
    StepPlot->SetMinYSpan(200);
    // The plot only reports wheel and drag and leaves its range alone, so its own signals are tied
    // back to its zoom and pan here.
    connect(StepPlot, &PlotView::WheelZoomed, StepPlot, &PlotView::ZoomX);
    connect(StepPlot, &PlotView::Dragged, StepPlot, &PlotView::PanX);
    connect(StepPlot, &PlotView::DoubleClicked, this, [this] {
        Guarded([&] {
            if (simulation_)
                StepPlot->SetXRange(0, double(simulation_->channels[0].codes.size() - 1));
        });
    });
    // Both series start on one shared empty vector, which gives NaN for each column and so draws
    // nothing. They are added in channel order, because ShowSimulation uses the channel index as
    // the series number.
    const auto empty = std::make_shared<const std::vector<int16_t>>();
    for (int c = 0; c < 2; ++c)
        StepPlot->AddSeries(QStringLiteral("Channel %1").arg(c + 1), ChannelColours[c],
                            CodeColumns(empty));
    StepPlot->SetReadout([this](double x, double) -> QString {
        if (!simulation_ || !std::isfinite(x))
            return {};
        const auto &codes0 = simulation_->channels[0].codes;
        // The nearest sample is read out: x = 41.6 shows sample 42. Places before the first sample
        // or past the last give an empty text and so no box.
        const double k = std::round(x);
        if (k < 0 || k >= double(codes0.size()))
            return {};
        const auto i = static_cast<size_t>(k);
        // The index was tested against channel 1's codes alone, so both channels must have equally
        // many.
        return QStringLiteral("Sample %1\nChannel 1: %2\nChannel 2: %3")
            .arg(i)
            .arg(codes0[i])
            .arg(simulation_->channels[1].codes[i]);
    });

    StepTable = new QTableWidget(2, StepColumns, SimulationPanel);
    StepTable->setObjectName(QStringLiteral("StepTable"));
    StepTable->setHorizontalHeaderLabels(
        {QStringLiteral("Ch."), QStringLiteral("Settles at"), QStringLiteral("Final"),
         QStringLiteral("Overshoot"), QStringLiteral("Freq. (Hz)"),
         QStringLiteral("Peak-peak"), QStringLiteral("Verdict")});
    StepTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StepTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StepTable->verticalHeader()->hide();
    StepTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StepTable->setSelectionMode(QAbstractItemView::NoSelection);
    StepTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    StepTable->horizontalHeader()->setStretchLastSection(true);
    // Each cell gets an item now, since ShowSimulation and SetStaleLook use item() without a test
    // for null.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < StepColumns; ++c)
            StepTable->setItem(r, c,
                               new QTableWidgetItem(c == 0 ? QString::number(r + 1) : QString()));
    // Has to come before the height is fixed, which is the header, the two rows as they now stand
    // and the frame on both sides; the scroll bars are off.
    StepTable->resizeRowsToContents();
    StepTable->setFixedHeight(StepTable->horizontalHeader()->sizeHint().height() +
                              StepTable->rowHeight(0) + StepTable->rowHeight(1) +
                              2 * StepTable->frameWidth());

    SimulateNote = new QLabel(SimulationPanel);
    SimulateNote->setObjectName(QStringLiteral("SimulateNote"));
    SimulateNote->setWordWrap(true);

    auto *controls = new QHBoxLayout;
    controls->addWidget(SimulateButton);
    controls->addWidget(stepsLabel);
    controls->addWidget(StepsSpin);
    controls->addWidget(SimulateProgress, 1);
    controls->addWidget(CancelButton);
    auto *layout = new QVBoxLayout(SimulationPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(controls);
    layout->addWidget(StepPlot, 1);
    layout->addWidget(StepTable);
    layout->addWidget(SimulateNote);

    // The worker just stores its count and this timer fetches it every 50 ms, so the pace of the
    // simulation does not flood the form with events.
    ProgressTimer = new QTimer(this);
    ProgressTimer->setInterval(50);
    connect(ProgressTimer, &QTimer::timeout, this, [this] {
        Guarded([&] {
            const uint64_t total = std::max<uint64_t>(1, uint64_t(StepsSpin->value()));
            // 500 samples done out of 2000 give 250. Taking the smaller of done and total keeps
            // the value from passing 1000.
            SimulateProgress->setValue(int(1000 * std::min(done_.load(), total) / total));
        });
    });
    connect(SimulateButton, &QPushButton::clicked, this, &TResponseForm::SimulateButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TResponseForm::CancelButtonClick);
}

void TResponseForm::SimulateButtonClick() {
    Guarded([&] {
        // worker_ is set for as long as a run is in progress, so a second start is ignored.
        if (worker_ != nullptr)
            return;
        QString note;
        StepSettings s;
        // ChosenRate may leave a remark in note; it goes into SimulateNote now, and ShowSimulation
        // puts it ahead of its own text.
        s.rateHz = ChosenRate(note);
        s.words = WordsOf(RegTable);
        s.steps = static_cast<uint64_t>(StepsSpin->value());
        // A negative device number becomes board 0.
        s.board = std::max<int64_t>(0, session_->Device());
        s.model = quorlan_model::ModelSettingsFromEnvironment();
        SimulateNote->setText(note);
        simulatedWords_ = WordsOf(RegTable);
        simulatedRateText_ = host_->CurrentParamSet().rate;

        // Both are reset before the thread starts; a cancel_ left over from the last run would
        // stop this one at its first report.
        cancel_ = false;
        done_ = 0;
        // Held by the form and the thread together, so the place the worker writes to exists until
        // both have let go of it.
        auto result = std::make_shared<std::optional<StepResult>>();
        workerResult_ = result;
        // The settings go in by value, so changes to the fields during the run do not reach the
        // worker.
        worker_ = QThread::create([this, s, result] {
            *result = SimulateStep(s, [this](uint64_t done, uint64_t) {
                done_ = done;
                // Returning false asks the simulation to stop, so a cancel takes effect at its
                // next report.
                return !cancel_.load();
            });
        });
        worker_->setParent(this);
        // Giving the form as context makes the lambda run in the form's thread, where widgets may
        // be touched.
        connect(worker_, &QThread::finished, this, [this] { Guarded([&] { SimulationDone(); }); });
        SimulateButton->setEnabled(false);
        CancelButton->setEnabled(true);
        SimulateProgress->setValue(0);
        ProgressTimer->start();
        worker_->start();
    });
}

// Only raises the flag. The buttons change in SimulationDone, once the worker has really ended.
void TResponseForm::CancelButtonClick() {
    Guarded([&] { cancel_ = true; });
}

void TResponseForm::StopWorker() {
    if (worker_ == nullptr)
        return;
    // The flag is set before the wait, which would otherwise last for the whole run. The worker's
    // callback needs nothing from the waiting thread, so the two can't block each other.
    cancel_ = true;
    worker_->wait();
    SimulationDone();
}

void TResponseForm::SimulationDone() {
    // SimulationDone can be reached twice for one run, from StopWorker and from the finished
    // signal; the second call finds nothing to do.
    if (worker_ == nullptr)
        return;
    // Waits until the thread has fully ended, so that reading its result and deleting it do not
    // overlap with it.
    worker_->wait();
    // Deleted later, because the thread's own finished signal may be what led here.
    worker_->deleteLater();
    worker_ = nullptr;
    ProgressTimer->stop();
    SimulateButton->setEnabled(true);
    CancelButton->setEnabled(false);
    // An empty optional means that no result was delivered. simulation_ is then left alone, so an
    // earlier result stays.
    if (!*workerResult_) {
        SimulateProgress->setValue(0);
        SimulateNote->setText(QStringLiteral("Cancelled."));
        return;
    }
    SimulateProgress->setValue(SimulateProgress->maximum());
    simulation_ = std::move(*workerResult_);
    workerResult_.reset();
    ShowSimulation();
}

void TResponseForm::ShowSimulation() {
    // The grey has to come off before new colours are written; done later, the saved colours of
    // the old result would be put back over them.
    SetStaleLook(false);
    const StepResult &r = *simulation_;
    QStringList notes;
    // Keeps the remark on the rate that was set when the run began, ahead of the others.
    if (!SimulateNote->text().isEmpty())
        notes << SimulateNote->text();
    if (!r.rateNote.isEmpty())
        notes << r.rateNote;
    notes << QStringLiteral("%1 samples at %2 Hz from rest; settled means within \u00B1%3 codes "
                            "of the final code.")
                 .arg(r.channels[0].codes.size())
                 .arg(NumberText(r.rateHz, 7))
                 .arg(SettleToleranceCodes);
    SimulateNote->setText(notes.join(QLatin1Char(' ')));
    for (int c = 0; c < 2; ++c) {
        const ChannelResponse &ch = r.channels[static_cast<size_t>(c)];
        // The plot gets its own copy of the codes, so replacing simulation_ later does not change
        // what it draws from.
        StepPlot->SetSeriesSource(
            c, CodeColumns(std::make_shared<const std::vector<int16_t>>(ch.codes)));
        StepTable->item(c, SettleColumn)
            ->setText(ch.settlingSample ? QString::number(*ch.settlingSample)
                                        : QStringLiteral("—"));
        StepTable->item(c, FinalColumn)->setText(QString::number(std::lround(ch.finalValue)));
        StepTable->item(c, OvershootColumn)->setText(OvershootText(ch));
        // By the one frequency rule, over the regular part the run ends in.
        StepTable->item(c, FrequencyColumn)
            ->setText(ch.oscillation ? NumberText(ch.oscillation->Hz(r.rateHz), 5)
                                     : QStringLiteral("—"));
        StepTable->item(c, PeakPeakColumn)
            ->setText(ch.oscillation ? QString::number(std::lround(ch.oscillation->PeakToPeak()))
                                     : QStringLiteral("—"));
        QTableWidgetItem *verdict = StepTable->item(c, StepVerdictColumn);
        // Settling is tested first, so a channel that settles reads as settled even if an
        // oscillation was found in it.
        if (ch.settlingSample) {
            verdict->setText(QStringLiteral("settles"));
            // Empty brushes remove the red or amber of an earlier verdict.
            verdict->setBackground(QBrush());
            verdict->setForeground(QBrush());
        } else if (ch.oscillates) {
            verdict->setText(QStringLiteral("oscillates"));
            verdict->setBackground(Red);
            verdict->setForeground(Qt::white);
        } else {
            verdict->setText(QStringLiteral("does not settle in this run"));
            verdict->setBackground(Amber);
            verdict->setForeground(Qt::black);
        }
    }
    StepPlot->SetXRange(0, std::max(1.0, double(r.channels[0].codes.size() - 1)));
    // The fields may have been edited while the run was going, in which case the fresh result is
    // greyed at once.
    MarkSimulationStale();
}

// Without a result there is nothing to grey. Going back to the simulated words and rate makes the
// result current again, without a new run.
void TResponseForm::MarkSimulationStale() {
    SetStaleLook(simulation_ && (WordsOf(RegTable) != simulatedWords_ ||
                                 host_->CurrentParamSet().rate != simulatedRateText_));
}

void TResponseForm::SetStaleLook(bool stale) {
    // A repeated call must stop here: greying twice would save the grey as the cell's own colour,
    // and the real one would be lost.
    if (stale == stale_)
        return;
    stale_ = stale;
    // Greyed, with the note saying why: the figures belong to words no longer in the fields.
    const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
    for (int row = 0; row < StepTable->rowCount(); ++row)
        for (int column = 0; column < StepColumns; ++column) {
            QTableWidgetItem *item = StepTable->item(row, column);
            if (stale) {
                // The colour is kept in the item itself, and saved before the grey overwrites it,
                // so the verdict's white or black text can come back.
                item->setData(Qt::UserRole, item->foreground());
                item->setForeground(grey);
            } else if (item->data(Qt::UserRole).isValid()) {
                item->setForeground(item->data(Qt::UserRole).value<QBrush>());
                // Cleared after use, so the saved colour is put back no more than once.
                item->setData(Qt::UserRole, QVariant());
            }
        }
    StepPlot->setEnabled(!stale);
    const QString mark = QStringLiteral("out of date: Simulate again. ");
    QString note = SimulateNote->text();
    // The mark goes in front of the note and is removed only if it still stands there, since the
    // text may have been replaced in between.
    if (stale)
        note.prepend(mark);
    else if (note.startsWith(mark))
        note.remove(0, mark.size());
    SimulateNote->setText(note);
}

} // namespace tornavex
