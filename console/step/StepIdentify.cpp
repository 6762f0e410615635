/*
 * Runs a plant identification on a worker thread and shows its outcome in a table with notes
 * beside it. A finished run's edges arrive through SetEdges, a click starts one std::async task on
 * them, a timer polls the future on the window's thread, and Show fills the table and emits the
 * plant if the fit is not poor. Clear raises a generation number, so a result started for an
 * earlier run is dropped when it arrives. A valid future is the busy flag, from the click until
 * the timer takes the result.
 */
#include "step/StepIdentify.h"

#include "common/ErrorBox.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tornavex {

namespace {

constexpr int PollMs = 100;
// Show writes to these rows by position, 0 to 4, so a row inserted here shifts the indices there.
// The table's row count and height follow the array by themselves.
const char *const Rows[] = {"K", "f0", "\u03B6", "delay", "fit"};

template <class W> W *Named(W *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Five significant digits, with an exponent for large or tiny values: 1234.567 gives "1234.6" and
// 123456 gives "1.2346e+05".
QString Number(double v) {
    return QString::number(v, 'g', 5);
}

// An absent interval reads "unbounded" rather than blank. The unit follows the upper end only and
// brings its own leading space: 0.98 and 1.02 with " V/V" give "0.98 … 1.02 V/V".
QString IntervalText(const std::optional<Interval> &i, const QString &unit = {}) {
    if (!i)
        return QStringLiteral("unbounded");
    return QStringLiteral("%1 \u2026 %2%3").arg(Number(i->low), Number(i->high), unit);
}

} // namespace

TStepIdentify::TStepIdentify(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StepIdentify"));
    IdentifyButton = Named(new QPushButton(QStringLiteral("Identify"), this), "IdentifyButton");
    IdentifyButton->setToolTip(QStringLiteral("Fit the plant's gain, resonance, damping and delay "
                                              "so that the twin reproduces the last run's edges"));
    SavePlantButton =
        Named(new QPushButton(QStringLiteral("Save Plant..."), this), "SavePlantButton");
    UsePlantButton = Named(new QPushButton(QStringLiteral("Use this plant anyway"), this),
                           "UsePlantButton");
    UsePlantButton->setToolTip(QStringLiteral("Hand the poorly fitting plant to Tune and the "
                                              "filter response window all the same"));
    PlantTable = Named(new QTableWidget(int(std::size(Rows)), 2, this), "PlantTable");
    PlantTable->setHorizontalHeaderLabels(
        {QStringLiteral("Value"), QStringLiteral("95 % interval")});
    QStringList names;
    for (const char *row : Rows)
        names << QString::fromUtf8(row);
    PlantTable->setVerticalHeaderLabels(names);
    PlantTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PlantTable->verticalHeader()->setDefaultSectionSize(20);
    PlantTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // For five rows this is 24 + 100 + 4 = 128 pixels. The 20 repeats the section size set above,
    // so the two change together.
    PlantTable->setMaximumHeight(24 + 20 * int(std::size(Rows)) + 4);
    IdentifyStatus = Named(new QLabel(this), "IdentifyStatus");
    IdentifyStatus->setWordWrap(true);
    // The notes can carry an exception's text; as plain text, nothing in it is taken for markup.
    IdentifyStatus->setTextFormat(Qt::PlainText);
    IdentifyTime = Named(new QTimer(this), "IdentifyTime");
    IdentifyTime->setInterval(PollMs);

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(IdentifyButton);
    buttons->addWidget(SavePlantButton);
    buttons->addWidget(UsePlantButton);
    buttons->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addWidget(PlantTable, 1);
    layout->addWidget(IdentifyStatus, 1);

    connect(IdentifyButton, &QPushButton::clicked, this, &TStepIdentify::IdentifyButtonClick);
    connect(SavePlantButton, &QPushButton::clicked, this, &TStepIdentify::SavePlantButtonClick);
    connect(UsePlantButton, &QPushButton::clicked, this, &TStepIdentify::UsePlantButtonClick);
    connect(IdentifyTime, &QTimer::timeout, this, &TStepIdentify::IdentifyTimeTimer);
    // Comes last because it writes to the table, the label and the buttons, which must exist by
    // then.
    Clear();
}

// The task cannot be cancelled, so destroying the section blocks until it returns. wait() does not
// rethrow what the task threw, and the valid() test is needed because waiting on an empty future
// is undefined.
TStepIdentify::~TStepIdentify() {
    if (pending_.valid())
        pending_.wait();
}

// Leaves a running task alone: pending_ stays valid and the timer goes on, but the raised
// generation makes IdentifyTimeTimer discard the result. Until then the Identify button stays
// disabled, even if new edges have come in.
void TStepIdentify::Clear() {
    ++generation_;
    edges_.reset();
    plant_.reset();
    PlantTable->clearContents();
    IdentifyStatus->setText(QStringLiteral("Identify works on a finished run's edges."));
    Enable();
}

// Clear runs first, or it would drop the new edges again. Its own call of Enable still sees no
// edges, hence the second one at the end.
void TStepIdentify::SetEdges(StepEdges edges) {
    Clear();
    edges_ = std::make_shared<const StepEdges>(std::move(edges));
    IdentifyStatus->setText(QStringLiteral("%1 edges to identify from.").arg(edges_->edges.size()));
    Enable();
}

// Derives the buttons from edges_, pending_ and plant_, so it must follow any change to one of
// them. Show changes plant_ without calling it and leaves that to IdentifyTimeTimer.
void TStepIdentify::Enable() {
    IdentifyButton->setEnabled(edges_ != nullptr && !pending_.valid());
    SavePlantButton->setEnabled(plant_.has_value());
    UsePlantButton->setVisible(plant_.has_value() && !PoorFitText(*plant_).isEmpty());
}

void TStepIdentify::IdentifyButtonClick() {
    Guarded([&] {
        // The slot is public, so a disabled button alone does not rule out a second start.
        // Assigning over the future of a running std::async task would block the window until that
        // task ended.
        if (!edges_ || pending_.valid())
            return;
        // Remembers which run the task belongs to, for the comparison when its result is
        // collected.
        pendingGeneration_ = generation_;
        // The edges are shared, not copied: a new run replaces edges_, never what this reads.
        pending_ =
            std::async(std::launch::async, [edges = edges_] { return IdentifyPlant(*edges); });
        IdentifyStatus->setText(QStringLiteral("Identifying..."));
        IdentifyTime->start();
        Enable();
    });
}

void TStepIdentify::IdentifyTimeTimer() {
    Guarded([&] {
        if (!pending_.valid() ||
            pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        IdentifyTime->stop();
        Identification id;
        try {
            // get() empties the future even when it rethrows the task's exception, so the Enable
            // below can offer Identify again after a failure too.
            id = pending_.get();
        } catch (const std::exception &e) {
            // The exception's text takes the place of a problem reported by the identification
            // itself; Show prints it when there is no plant.
            id.problem = QString::fromLocal8Bit(e.what());
        }
        // A result of a run that has since been replaced tells nothing about the current one.
        if (pendingGeneration_ == generation_)
            Show(id);
        Enable();
    });
}

void TStepIdentify::Show(const Identification &id) {
    PlantTable->clearContents();
    QStringList notes;
    if (id.plant) {
        const IdentifiedPlant &p = *id.plant;
        // Makes fresh items, which the table then owns; clearContents above has deleted the old
        // ones.
        auto set = [&](int row, const QString &value, const QString &interval) {
            PlantTable->setItem(row, 0, new QTableWidgetItem(value));
            PlantTable->setItem(row, 1, new QTableWidgetItem(interval));
        };
        set(0, Number(p.gain) + QStringLiteral(" V/V"), IntervalText(p.gainInterval, " V/V"));
        if (p.resonanceHz && p.damping) {
            set(1, Number(*p.resonanceHz) + QStringLiteral(" Hz"),
                IntervalText(p.resonanceInterval, " Hz"));
            set(2, Number(*p.damping), IntervalText(p.dampingInterval));
        } else {
            set(1, QStringLiteral("not visible"), QString());
            set(2, QStringLiteral("not visible"), QString());
            notes << id.staticNote;
        }
        set(3, p.delaySamples == 1 ? QStringLiteral("1 sample")
                                   : QStringLiteral("%1 samples").arg(p.delaySamples),
            IntervalText(id.delayInterval, " samples"));
        // An empty text means an acceptable fit. Otherwise it replaces the residual figures in the
        // fit row, turns that row red and adds a note.
        const QString poor = PoorFitText(p);
        set(4, QString::number(p.fitPercent, 'f', 2) + QStringLiteral(" %"),
            !poor.isEmpty() ? poor
            : p.noiseRms    ? QStringLiteral("residual %1, noise %2 codes")
                               .arg(p.residualRms, 0, 'f', 2)
                               .arg(*p.noiseRms, 0, 'f', 2)
                            : QStringLiteral("residual RMS %1 codes").arg(p.residualRms, 0, 'f', 2));
        if (!poor.isEmpty()) {
            for (int column = 0; column < 2; ++column)
                PlantTable->item(4, column)->setForeground(QColor(200, 0, 0));
            notes << QStringLiteral("The twin does not explain these edges (%1): the intervals "
                                    "are widened by the ratio, and the plant goes to Tune only "
                                    "through \"Use this plant anyway\".")
                         .arg(poor);
        }
    } else {
        notes << id.problem;
    }
    // Edges left out are listed even when no plant was found, as they may help explain the
    // failure.
    for (const LeftOutEdge &e : id.edgesLeftOut)
        notes << QStringLiteral("Edge %1 left out: %2.").arg(e.edge).arg(e.why);
    if (id.plant && id.edgesLeftOut.empty())
        notes << QStringLiteral("All %1 edges used.").arg(id.edgesUsed.size());
    IdentifyStatus->setText(notes.join(u'\n'));
    // Set before the signal, so that a receiver asking Plant() gets the new one. A failed
    // identification empties it, while a poor plant is kept for saving and for UsePlantButtonClick
    // but not emitted here.
    plant_ = id.plant;
    if (plant_ && PoorFitText(*plant_).isEmpty())
        emit PlantIdentified(*plant_);
}

void TStepIdentify::UsePlantButtonClick() {
    Guarded([&] {
        if (plant_)
            emit PlantIdentified(*plant_);
    });
}

QString TStepIdentify::SavePlantTo(const QString &path) {
    if (!plant_)
        return QStringLiteral("No plant has been identified.");
    // Success gives an empty string, which SavePlantButtonClick takes as nothing to report.
    return SavePlantFile(path, *plant_).Why();
}

void TStepIdentify::SavePlantButtonClick() {
    Guarded([&] {
        if (!plant_)
            return;
        const QString path =
            QFileDialog::getSaveFileName(this, QStringLiteral("Save Plant"), QString(),
                                         QStringLiteral("Plant files (*.json);;All files (*)"));
        // A cancelled dialog returns an empty path, which is no error and ends the click quietly.
        if (path.isEmpty())
            return;
        if (const QString why = SavePlantTo(path); !why.isEmpty())
            ShowErrorBox(QStringLiteral("%1 could not be saved: %2").arg(path, why));
    });
}

} // namespace tornavex
