/*
 * Draws the gain and phase of the filters in AllFilters, tabulates their gains and verdicts, and
 * lays out the loop and simulation parts around them. A field edit starts RefreshTimer, whose
 * timeout calls Refresh; that picks a rate, reads the words from RegTable and recomputes the
 * curves only when one of the two differs from what is shown. The result stays in responses_, from
 * which ShowResponses fills the plots, table and notes and Readout answers the hover. One index
 * ties these together: a filter's position is its table row, its colour and its series number in
 * both plots.
 */
#include "response/ResponseUnit.h"

#include "RegTable.h"
#include "common/ConsoleHost.h"
#include "common/ErrorBox.h"
#include "params/NumberRules.h"
#include "plot/PlotColumns.h"
#include "plot/PlotView.h"
#include "session/BoardSession.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tornavex {

namespace {

// Curve colours, clear of the verdicts' red and amber.
const QColor CurveColours[] = {QColor(0x1F, 0x5F, 0xBF), QColor(0x2E, 0x8B, 0x3E),
                               QColor(0x80, 0x40, 0xC0), QColor(0x10, 0x90, 0xA0),
                               QColor(0x90, 0x60, 0x20)};
const QColor Red(0xC0, 0x20, 0x20);
const QColor Amber(0xF0, 0xB0, 0x30);

// The order must match the headers given to FilterTable in the constructor, since cells are
// addressed by these numbers.
enum Column { NameColumn, DcColumn, PeakColumn, PeakHzColumn, RadiusColumn, VerdictColumn };

// Builds a read-only table and gives each cell an item up front. Later code writes through
// item(row, column) without a null check, and QTableWidget returns null for a cell that was never
// set. With both scroll bars off, the caller has to size the table with FitHeight.
QTableWidget *Table(const char *name, const QStringList &headers, int rows, QWidget *parent) {
    auto *table = new QTableWidget(rows, static_cast<int>(headers.size()), parent);
    table->setObjectName(QLatin1String(name));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setWordWrap(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < headers.size(); ++c)
            table->setItem(r, c, new QTableWidgetItem);
    return table;
}

// The table's height for its rows, so no row hides behind a scroll bar.
void FitHeight(QTableWidget *table) {
    // Row heights are read below, so they have to be fitted to their contents first; text set
    // later does not change the fixed height.
    table->resizeRowsToContents();
    // The header's size hint is used because its real height is not settled until the window is
    // laid out. The frame counts twice, for top and bottom.
    int h = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
    for (int r = 0; r < table->rowCount(); ++r)
        h += table->rowHeight(r);
    table->setFixedHeight(h);
}

// An invalid colour, passed as {}, puts back the default brush. Items are reused between
// refreshes, so a verdict that turns stable again has to lose its red or amber.
void Paint(QTableWidgetItem *item, const QColor &back, const QColor &fore) {
    item->setBackground(back.isValid() ? QBrush(back) : QBrush());
    item->setForeground(fore.isValid() ? QBrush(fore) : QBrush());
}

// An empty gain stands for an unbounded one, not for a missing figure; callers blank the cell
// themselves when there is nothing to show.
QString GainText(const std::optional<double> &gain) {
    return gain ? NumberText(*gain) : QStringLiteral("infinite");
}

PlotView *Plot(const char *name, const QString &yLabel, QWidget *parent) {
    auto *plot = new PlotView(parent);
    plot->setObjectName(QLatin1String(name));
    plot->SetYLabel(yLabel);
    plot->SetYAuto(true);
    // The plot's own gestures are wired back to its zoom and pan here; the constructor adds the
    // links that carry them to the other plot.
    QObject::connect(plot, &PlotView::WheelZoomed, plot, &PlotView::ZoomX);
    QObject::connect(plot, &PlotView::Dragged, plot, &PlotView::PanX);
    return plot;
}

} // namespace

TResponseForm::TResponseForm(BoardSession &session, ConsoleHost &host, QWidget *parent)
    : QWidget(parent, Qt::Window), session_(&session), host_(&host) {
    setObjectName(QStringLiteral("ResponseForm"));
    setWindowTitle(QStringLiteral("Filter Response"));

    FilterTable = Table("FilterTable",
                        {QStringLiteral("Filter"), QStringLiteral("DC gain"),
                         QStringLiteral("Peak gain"), QStringLiteral("Peak at (Hz)"),
                         QStringLiteral("Largest |z|"), QStringLiteral("Verdict")},
                        static_cast<int>(AllFilters.size()), this);
    // CurveColours is indexed by filter, so it needs at least as many entries as AllFilters; a
    // filter added there needs a colour too.
    for (size_t i = 0; i < AllFilters.size(); ++i) {
        QTableWidgetItem *item = FilterTable->item(static_cast<int>(i), NameColumn);
        item->setText(FilterName(AllFilters[i]));
        // Setting the flags outright leaves out selecting and editing, so the check box is the one
        // thing the operator can change in the row.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setForeground(CurveColours[i]);
    }

    GainPlot = Plot("GainPlot", QStringLiteral("Gain (dB)"), this);
    GainPlot->SetMinYSpan(6);
    PhasePlot = Plot("PhasePlot", QStringLiteral("Phase (degrees)"), this);
    PhasePlot->SetMinYSpan(20);
    PhasePlot->SetXLabel(QStringLiteral("Frequency (Hz)"));
    for (PlotView *plot : {GainPlot, PhasePlot}) {
        plot->SetXScale(PlotView::Scale::Log10);
        // The table's coloured names are the legend; the plots' corners stay clear for the
        // curves (the notch's peak is near the top right).
        plot->SetLegendVisible(false);
        plot->SetReadout([this](double hz, double) { return Readout(hz); });
        // The filters' series are added first and in AllFilters order, before BuildLoops runs,
        // because ShowResponses and FilterTableChange use the filter's index as its series number.
        for (size_t i = 0; i < AllFilters.size(); ++i)
            plot->AddSeries(FilterName(AllFilters[i]), CurveColours[i], CurveColumns({}, {}));
        // A double click on either plot resets both to the whole grid, so their frequency axes
        // stay aligned. The grid must not be empty here; the Refresh at the end of the constructor
        // fills it before the window can be clicked.
        connect(plot, &PlotView::DoubleClicked, this, [this] {
            Guarded([&] {
                GainPlot->SetXRange(responses_.hz.front(), responses_.hz.back());
                PhasePlot->SetXRange(responses_.hz.front(), responses_.hz.back());
            });
        });
    }
    // Zooming or panning one plot moves the other along.
    connect(GainPlot, &PlotView::WheelZoomed, PhasePlot, &PlotView::ZoomX);
    connect(GainPlot, &PlotView::Dragged, PhasePlot, &PlotView::PanX);
    connect(PhasePlot, &PlotView::WheelZoomed, GainPlot, &PlotView::ZoomX);
    connect(PhasePlot, &PlotView::Dragged, GainPlot, &PlotView::PanX);

    RateNote = new QLabel(this);
    RateNote->setObjectName(QStringLiteral("RateNote"));
    RateNote->setWordWrap(true);
    RateNote->setStyleSheet(QStringLiteral("color: #A02020"));
    ScaleNote = new QLabel(this);
    ScaleNote->setObjectName(QStringLiteral("ScaleNote"));
    ScaleNote->setWordWrap(true);
    ScaleNote->setStyleSheet(QStringLiteral("color: #A02020"));
    ScaleNote->hide();

    // The layout below uses SimulationPanel, LoopTable, ResponsePlantButton and LoopNote, which
    // nothing above has set, so these two calls have to come before it.
    BuildSimulation();
    BuildLoops();

    // The filters' curves on the left, the step response beside them.
    auto *plots = new QVBoxLayout;
    plots->addWidget(GainPlot, 1);
    plots->addWidget(PhasePlot, 1);
    auto *body = new QHBoxLayout;
    body->addLayout(plots, 4);
    body->addWidget(SimulationPanel, 3);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(FilterTable);
    auto *loops = new QHBoxLayout;
    loops->addWidget(LoopTable, 1);
    loops->addWidget(ResponsePlantButton, 0, Qt::AlignTop);
    layout->addLayout(loops);
    layout->addWidget(LoopNote);
    layout->addWidget(RateNote);
    layout->addWidget(ScaleNote);
    layout->addLayout(body, 1);

    RefreshTimer = new QTimer(this);
    RefreshTimer->setObjectName(QStringLiteral("RefreshTimer"));
    RefreshTimer->setSingleShot(true);
    // A zero interval fires once the event loop has worked through its pending events, and
    // starting a timer that is already running just restarts it. Ten edits in a row therefore lead
    // to one Refresh, after the last.
    RefreshTimer->setInterval(0);
    connect(RefreshTimer, &QTimer::timeout, this, [this] { Guarded([&] { Refresh(); }); });
    // Connected after the rows' own handlers, so a refresh sees the word just stored.
    host_->WatchFields(this, [this] { RefreshTimer->start(); });
    // Connected only now, after the names and check marks are set, so filling the table above does
    // not call FilterTableChange.
    connect(FilterTable, &QTableWidget::itemChanged, this, &TResponseForm::FilterTableChange);

    resize(1040, 680);
    // Always computes this first time: shownRate_ starts at -1, while an unusable entry falls back
    // to lastUsableRate_, which starts at 10. It also has to precede FitHeight, which measures the
    // rows with their text in them.
    Refresh();
    FitHeight(FilterTable);
    FitHeight(LoopTable);

    // The plant and the edges a step run measured, now and whenever they come in.
    connect(session_, &BoardSession::PlantChanged, this,
            [this](const tornavex::IdentifiedPlant &plant) { Guarded([&] { SetPlant(plant); }); });
    connect(session_, &BoardSession::EdgesChanged, this,
            [this](int channel) { Guarded([&] { ShowMeasuredEdges(channel); }); });
    // The signals report only later changes, so a plant or edges the session already holds are
    // fetched once here.
    if (session_->Plant())
        SetPlant(*session_->Plant());
    for (int channel = 0; channel < 2; ++channel)
        ShowMeasuredEdges(channel);
}

// The channel is used as an index unchecked and must be 0 or 1. With no edges stored for it,
// whatever is drawn stays as it is.
void TResponseForm::ShowMeasuredEdges(int channel) {
    if (const auto &m = session_->MeasuredEdges()[size_t(channel)])
        SetMeasuredEdges(channel, m->edges, m->rateHz);
}

TResponseForm::~TResponseForm() {
    StopWorker();
}

// Closing a Qt window normally just hides it and leaves the object alive, so the destructor can't
// be relied on to stop a running simulation at this point.
void TResponseForm::closeEvent(QCloseEvent *event) {
    StopWorker();
    event->accept();
}

// Returns the rate in the host's field if it can be read and used, and remembers it; otherwise
// returns the last one that could and fills the note. If "1000" is followed by "abc", the curves
// stay at 1000 Hz and the note says so. Before any usable entry the fallback is 10 Hz.
double TResponseForm::ChosenRate(QString &note) {
    const QString separator = QLocale::system().decimalPoint();
    const QString text = host_->CurrentParamSet().rate;
    const auto value = ReadDecimal(text, separator);
    std::optional<double> rate;
    if (value) {
        // A number can be readable yet too large for a double. The overflow leaves rate empty
        // while value is set, which selects the second wording of the note below.
        try {
            rate = RateToDouble(*value);
        } catch (const std::overflow_error &) {
        }
    }
    if (rate && UsableResponseRate(*rate)) {
        lastUsableRate_ = *rate;
        note.clear();
        return *rate;
    }
    const QString last = NumberText(lastUsableRate_);
    // Both strings go in through a single arg call, which replaces the placeholders in one pass.
    // Chained calls would take a "%2" typed into the rate field for a placeholder. The entry is
    // cut to 40 characters to keep the note short.
    note = !value ? QStringLiteral("Rate(Hz) \"%1\" can't be read: showing the last valid "
                                   "rate, %2 Hz.")
                        .arg(text.left(40), last)
                  : QStringLiteral("A rate of %1 Hz can't place the curves: showing the last "
                                   "valid rate, %2 Hz.")
                        .arg(text.trimmed().left(40), last);
    return lastUsableRate_;
}

void TResponseForm::Refresh() {
    QString note;
    const double rate = ChosenRate(note);
    const ParamWords words = WordsOf(RegTable);
    RateNote->setText(note);
    RateNote->setVisible(!note.isEmpty());
    // Done before the early return because the rate field's text can change while the rate drawn
    // does not, as when it becomes unreadable and the last valid rate is kept.
    MarkSimulationStale();
    if (rate == shownRate_ && words == shownWords_)
        return;
    // Has to be worked out before shownRate_ is overwritten below.
    const bool newRate = rate != shownRate_;
    responses_ = ComputeResponses(words, rate);
    shownWords_ = words;
    shownRate_ = rate;
    // Only a new rate resets the frequency range. After an edit to the words alone, the operator's
    // zoom and pan are kept.
    if (newRate) {
        GainPlot->SetXRange(responses_.hz.front(), responses_.hz.back());
        PhasePlot->SetXRange(responses_.hz.front(), responses_.hz.back());
    }
    ShowResponses();
}

void TResponseForm::ShowResponses() {
    QStringList off;
    // Setting a cell's text emits itemChanged, which would run FilterTableChange for each cell
    // written here.
    const QSignalBlocker blocker(FilterTable);
    for (size_t i = 0; i < responses_.filters.size(); ++i) {
        const FilterReport &r = responses_.filters[i];
        const int series = static_cast<int>(i);
        GainPlot->SetSeriesSource(series, CurveColumns(responses_.hz, r.gainDb));
        PhasePlot->SetSeriesSource(series, CurveColumns(responses_.hz, r.phaseDeg));
        ShowFilterRow(series, r);
        if (r.offScale > 0)
            off << QStringLiteral("%1 at %2 of %3 frequencies")
                       .arg(FilterName(r.kind))
                       .arg(r.offScale)
                       .arg(responses_.hz.size());
    }
    // The plot's corner has room for a word; the list goes below the table.
    GainPlot->SetNote(off.isEmpty() ? QString() : QStringLiteral("Off the scale: see above"));
    ScaleNote->setText(off.isEmpty() ? QString()
                                     : QStringLiteral("Off the scale (beyond \u00B1%1 dB, or "
                                                      "no output at all): %2.")
                                           .arg(ScaleLimitDb)
                                           .arg(off.join(QStringLiteral("; "))));
    ScaleNote->setVisible(!off.isEmpty());
    // The loops' curves lie on the same frequency grid, so they are shown again whenever
    // responses_ changes.
    ShowLoops();
}

// Fills one row from its report. A NotANumber verdict blanks the figures. An integrator's DC gain
// reads as infinite whatever dcGain holds, and an infinite peak has no frequency beside it.
void TResponseForm::ShowFilterRow(int row, const FilterReport &r) {
    const bool valid = r.verdict != Verdict::NotANumber;
    FilterTable->item(row, DcColumn)
        ->setText(!valid         ? QString()
                  : r.integrator ? QStringLiteral("infinite (integrator)")
                                 : GainText(r.dcGain));
    FilterTable->item(row, PeakColumn)->setText(valid ? GainText(r.peakGain) : QString());
    FilterTable->item(row, PeakHzColumn)
        ->setText(valid && r.peakGain ? NumberText(r.peakHz) : QString());
    FilterTable->item(row, RadiusColumn)->setText(valid ? NumberText(r.maxRadius, 6) : QString());
    QTableWidgetItem *verdict = FilterTable->item(row, VerdictColumn);
    verdict->setText(VerdictText(r));
    switch (r.verdict) {
    case Verdict::Stable:
        Paint(verdict, {}, {});
        break;
    case Verdict::NearUnitCircle:
        Paint(verdict, Amber, Qt::black);
        break;
    case Verdict::Unstable:
    case Verdict::NotANumber:
        Paint(verdict, Red, Qt::white);
        break;
    }
}

// Reads the check mark of each row instead of asking which item changed, so it can run at any time
// with the same outcome. Both plots get the same visibility, which lets Readout ask GainPlot
// alone.
void TResponseForm::FilterTableChange() {
    Guarded([&] {
        for (int row = 0; row < FilterTable->rowCount(); ++row) {
            const bool on = FilterTable->item(row, NameColumn)->checkState() == Qt::Checked;
            GainPlot->SetSeriesVisible(row, on);
            PhasePlot->SetSeriesVisible(row, on);
        }
    });
}

QString TResponseForm::Readout(double hz) const {
    const auto &grid = responses_.hz;
    if (grid.empty() || !std::isfinite(hz))
        return {};
    // The grid point nearest on the log axis.
    auto it = std::lower_bound(grid.begin(), grid.end(), hz);
    // lower_bound finds the first grid point at or above hz. Comparing ratios instead of
    // differences gives the nearer one on a log axis: between 10 and 100, 30 Hz goes to 10, since
    // 30/10 = 3 is less than 100/30 = 3.33. Past the end the last point is taken, and zero or
    // below gives the first.
    size_t i = static_cast<size_t>(it - grid.begin());
    if (i == grid.size() || (i > 0 && hz > 0 && hz / grid[i - 1] < grid[i] / hz))
        i = i == 0 ? 0 : i - 1;
    QStringList lines{NumberText(grid[i]) + QStringLiteral(" Hz")};
    for (size_t k = 0; k < responses_.filters.size(); ++k) {
        if (!GainPlot->SeriesVisible(static_cast<int>(k)))
            continue;
        const FilterReport &r = responses_.filters[k];
        // NaN marks a point that was not drawn. Otherwise the factor is 10^(dB/20), so -20 dB
        // reads as ×0.1.
        const double db = r.gainDb[i];
        lines << FilterName(r.kind) + QStringLiteral(": ") +
                     (std::isnan(db) ? QStringLiteral("off the scale")
                                     : QStringLiteral("%1 dB (\u00D7%2), %3\u00B0")
                                           .arg(NumberText(db), NumberText(std::pow(10.0, db / 20)),
                                                QString::number(r.phaseDeg[i], 'f', 1)));
    }
    // In the order of loopDb_ and loopDeg_: the two open loops, then the two closed ones.
    static const char *const loopNames[] = {"Loop 1", "Loop 2", "Loop 1 closed", "Loop 2 closed"};
    for (size_t k = 0; k < loopDb_.size(); ++k) {
        // A loop without a curve has an empty vector, so the index is checked before it is read.
        if (i >= loopDb_[k].size() || std::isnan(loopDb_[k][i]))
            continue;
        lines << QLatin1String(loopNames[k]) +
                     QStringLiteral(": %1 dB, %2\u00B0")
                         .arg(NumberText(loopDb_[k][i]), QString::number(loopDeg_[k][i], 'f', 1));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tornavex
