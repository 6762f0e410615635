/*
 * Draws the newest samples of a stream as a live plot of up to two channels, with a table of
 * figures, two cursors and a status line. While the window is shown a timer calls Redraw when
 * something changed; Redraw follows a new run, places the x range, updates the view and, less
 * often, the tables and status. Several handlers only change state and set viewChanged_, leaving
 * the drawing to the next tick. Frozen end and cursors are sample indices of one run, so
 * CatchUpRun must drop them once History.Generation() moves on.
 */
#include "ScopeUnit.h"

#include "ErrorBox.h"
#include "HistoryColumns.h"
#include "PlotView.h"
#include "TestSequence.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tornavex {

namespace {

// Okabe-Ito blue and orange: told apart with every common kind of colour blindness.
const QColor ChannelColours[2] = {QColor(0x00, 0x72, 0xB2), QColor(0xE6, 0x9F, 0x00)};

struct Span {
    const char *text;
    double seconds; // 0: all of the history
};
// The order is that of SpanCombo's entries: PlaceLiveRange indexes this array with the combo's
// current index, and DefaultSpan is an index into it too.
constexpr std::array<Span, 5> Spans{
    {{"0.1 s", 0.1}, {"1 s", 1}, {"10 s", 10}, {"1 min", 60}, {"All", 0}}};
constexpr int DefaultSpan = 1;
// Without a known rate, spans count samples as at the board's power-on rate.
constexpr double PowerOnRate = 1000;
// The frequency looks at no more than this many of the newest samples of the span: 131 ms
// at 500 kHz, so that the table costs about a millisecond whatever the span.
constexpr uint64_t FrequencyScan = uint64_t{1} << 16;
// About 29 frames a second. The table is only refreshed on a frame, so at this interval its 250 ms
// are reached on the eighth one: 7 * 34 = 238 is still too early, 8 * 34 = 272 is not.
constexpr int FrameMs = 34;
constexpr qint64 TableMs = 250;
constexpr qint64 MessageMs = 5000;
// A cursor placed this close to a live write's mark lands on it.
constexpr int SnapPixels = 5;
// UpdateTable fills its texts in this same order, so a column added or moved here has to change
// there as well, along with the column count of 6.
const char *const Columns[] = {"Mean", "Min", "Max", "Peak-peak", "RMS", "Frequency (Hz)"};
const QString Dash = QStringLiteral("\u2014");

// The user's decimal separator, without grouping: figures read as the entries are typed.
QLocale Numbers() {
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

template <class W> W *Named(W *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// Builds the widgets, then the layout, then the connections, so that the initial setChecked and
// setCurrentIndex calls run no handler. The widgets are children of the window, which deletes
// them. Attaching the history and following its run come last because FollowRun sets up controls
// and the view, which must exist by then.
TScopeForm::TScopeForm(SampleStream &stream, QWidget *parent)
    : QWidget(parent, Qt::Window), stream_(&stream) {
    setObjectName(QStringLiteral("ScopeForm"));
    setWindowTitle(QStringLiteral("Scope"));
    // Without this an open scope would keep the application running after the last other window
    // had closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    SpanCombo = Named(new QComboBox(this), "SpanCombo");
    for (const Span &span : Spans)
        SpanCombo->addItem(QLatin1String(span.text));
    SpanCombo->setCurrentIndex(DefaultSpan);
    AutoScaleCheck = Named(new QCheckBox(QStringLiteral("Autoscale"), this), "AutoScaleCheck");
    AutoScaleCheck->setChecked(true);
    PauseButton = Named(new QPushButton(QStringLiteral("Pause"), this), "PauseButton");
    PauseButton->setCheckable(true);
    PauseButton->setFixedWidth(64);
    Channel1Check = Named(new QCheckBox(QStringLiteral("Channel 1"), this), "Channel1Check");
    Channel2Check = Named(new QCheckBox(QStringLiteral("Channel 2"), this), "Channel2Check");
    Channel1Check->setChecked(true);
    Channel2Check->setChecked(true);
    ScopeRefCheck = Named(new QCheckBox(QStringLiteral("Reference"), this), "ScopeRefCheck");
    ScopeRefCheck->setEnabled(false);
    ScopeRefCheck->setToolTip(QStringLiteral("A recording drawn dashed beside the channels, "
                                             "from its Test on: File > Open Reference Trace..."));
    FormatCombo = Named(new QComboBox(this), "FormatCombo");
    for (SampleFormat format : SampleFormats)
        FormatCombo->addItem(SampleFormatName(format), static_cast<int>(format));
    UnitCombo = Named(new QComboBox(this), "UnitCombo");
    UnitCombo->addItems({QStringLiteral("Codes"), QStringLiteral("Volts")});

    ScopeView = Named(new PlotView(this), "ScopeView");
    for (int ch = 0; ch < 2; ++ch)
        ScopeView->AddSeries(
            QStringLiteral("Channel %1").arg(ch + 1), ChannelColours[ch],
            [this, ch](std::span<const double> edges, std::span<ColumnExtent> out) {
                // Rate, scale and shown end are looked up at each call, not captured, so a new
                // run, another unit or a pause needs no new series, only a reset of what the view
                // has kept.
                HistoryColumns(History, ch, SamplesPerX(), scale_[ch], ShownEnd())(edges, out);
            });
    AddReferenceSeries();
    ScopeView->SetReadout([this](double x, double) { return Readout(x); });

    MeasureTable = Named(new QTableWidget(2, 6, this), "MeasureTable");
    MeasureTable->setVerticalHeaderLabels(
        {QStringLiteral("Channel 1"), QStringLiteral("Channel 2")});
    QStringList headers;
    for (const char *column : Columns)
        headers << QLatin1String(column);
    MeasureTable->setHorizontalHeaderLabels(headers);
    MeasureTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MeasureTable->setSelectionMode(QAbstractItemView::NoSelection);
    MeasureTable->setFocusPolicy(Qt::NoFocus);
    MeasureTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    MeasureTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    MeasureTable->verticalHeader()->setDefaultSectionSize(20);
    MeasureTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MeasureTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 6; ++column) {
            auto *item = new QTableWidgetItem(Dash);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            MeasureTable->setItem(row, column, item);
        }
    // With the scroll bars off nothing outside this height could be reached, so it is the header,
    // both 20-pixel rows and the frame at top and bottom. Another row count or row height must be
    // changed here too.
    MeasureTable->setFixedHeight(MeasureTable->horizontalHeader()->sizeHint().height() + 2 * 20 +
                                 2 * MeasureTable->frameWidth());
    CursorCheck = Named(new QCheckBox(QStringLiteral("C&ursors"), this), "CursorCheck");
    CursorCheck->setToolTip(
        QStringLiteral("Two cursors, C1 and C2: Ctrl+click or [ places C1, Shift+click or ] "
                       "places C2, at the mouse; drag a cursor's line to move it."));
    CursorTable = Named(new QTableWidget(3, 4, this), "CursorTable");
    CursorTable->setVerticalHeaderLabels(
        {QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C2 − C1")});
    CursorTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CursorTable->setSelectionMode(QAbstractItemView::NoSelection);
    CursorTable->setFocusPolicy(Qt::NoFocus);
    CursorTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    CursorTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    CursorTable->verticalHeader()->setDefaultSectionSize(20);
    CursorTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    CursorTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) {
            // The fourth column holds 1/Δt, which belongs to the difference row alone; in the rows
            // of C1 and C2 it stays blank instead of showing a dash for a missing value.
            auto *item = new QTableWidgetItem(row < 2 && column == 3 ? QString() : Dash);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            CursorTable->setItem(row, column, item);
        }
    CursorTable->setFixedHeight(CursorTable->horizontalHeader()->sizeHint().height() + 3 * 20 +
                                2 * CursorTable->frameWidth());
    CursorMeasureCheck = Named(new QCheckBox(QStringLiteral("Measure between\ncursors"), this),
                               "CursorMeasureCheck");
    CursorMeasureCheck->setToolTip(
        QStringLiteral("The table above measures the samples from the first cursor up to the "
                       "second instead of the span shown."));
    ScopeStatus = Named(new QLabel(this), "ScopeStatus");
    ScopeStatus->setTextFormat(Qt::PlainText);
    // A long status takes a second line rather than widening the window.
    ScopeStatus->setWordWrap(true);

    RedrawTime = Named(new QTimer(this), "RedrawTime");
    RedrawTime->setInterval(FrameMs);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(5);
    auto *spanLabel = new QLabel(QStringLiteral("&Span"), this);
    spanLabel->setBuddy(SpanCombo);
    controls->addWidget(spanLabel);
    controls->addWidget(SpanCombo);
    controls->addWidget(AutoScaleCheck);
    controls->addWidget(PauseButton);
    controls->addWidget(Channel1Check);
    controls->addWidget(Channel2Check);
    controls->addStretch(1);
    controls->addWidget(FormatCombo);
    controls->addWidget(UnitCombo);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 4);
    layout->setSpacing(4);
    layout->addLayout(controls);
    layout->addWidget(ScopeView, 1);
    layout->addWidget(MeasureTable);
    auto *cursorRow = new QHBoxLayout;
    cursorRow->setSpacing(6);
    cursorRow->addWidget(CursorTable, 1);
    cursorRow->addWidget(CursorMeasureCheck);
    layout->addLayout(cursorRow);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addWidget(CursorCheck);
    statusRow->addWidget(ScopeRefCheck);
    statusRow->addWidget(ScopeStatus, 1);
    layout->addLayout(statusRow);
    CursorTable->hide();
    CursorMeasureCheck->hide();
    // [ and ] place a cursor at the mouse, anywhere in the window.
    for (int c = 0; c < 2; ++c) {
        auto *place = new QAction(this);
        place->setObjectName(c == 0 ? QStringLiteral("PlaceC1Action")
                                    : QStringLiteral("PlaceC2Action"));
        place->setShortcut(QKeySequence(c == 0 ? Qt::Key_BracketLeft : Qt::Key_BracketRight));
        place->setShortcutContext(Qt::WindowShortcut);
        addAction(place);
        connect(place, &QAction::triggered, this, [this, c] {
            Guarded([&] {
                // Used when the mouse is not over the plot: the cursor then goes to the middle of
                // the view.
                const double mid = ScopeView->XLo() / 2 + ScopeView->XHi() / 2;
                PlaceCursor(c, ScopeView->HoverX().value_or(mid));
            });
        });
    }
    resize(720, 420);

    connect(SpanCombo, &QComboBox::activated, this, &TScopeForm::SpanComboChange);
    connect(AutoScaleCheck, &QCheckBox::toggled, this, &TScopeForm::AutoScaleCheckClick);
    connect(PauseButton, &QPushButton::toggled, this, &TScopeForm::PauseButtonClick);
    connect(Channel1Check, &QCheckBox::toggled, this, &TScopeForm::ChannelCheckClick);
    connect(Channel2Check, &QCheckBox::toggled, this, &TScopeForm::ChannelCheckClick);
    connect(ScopeRefCheck, &QCheckBox::toggled, this, &TScopeForm::ScopeRefCheckClick);
    // The combo boxes use activated, which Qt emits for the user's choices only. FollowRun can
    // therefore set FormatCombo to the run's format without FormatComboChange sending it back to
    // the stream. The check boxes and the Pause button use toggled, which also fires on
    // setChecked; Freeze and CatchUpRun rely on that.
    connect(FormatCombo, &QComboBox::activated, this, &TScopeForm::FormatComboChange);
    connect(UnitCombo, &QComboBox::activated, this, &TScopeForm::UnitComboChange);
    connect(RedrawTime, &QTimer::timeout, this, &TScopeForm::RedrawTimeTimer);
    connect(ScopeView, &PlotView::WheelZoomed, this, &TScopeForm::ScopeViewZoom);
    connect(ScopeView, &PlotView::Dragged, this, &TScopeForm::ScopeViewDrag);
    connect(ScopeView, &PlotView::DoubleClicked, this, &TScopeForm::ScopeViewDoubleClick);
    connect(ScopeView, &PlotView::CursorMoved, this,
            [this](int cursor, double x) { Guarded([&] { PlaceCursor(cursor, x); }); });
    connect(CursorCheck, &QCheckBox::toggled, this, &TScopeForm::CursorCheckClick);
    connect(CursorMeasureCheck, &QCheckBox::toggled, this, &TScopeForm::CursorMeasureCheckClick);

    // Started before anything asks for elapsed(): messages, the table's pace and the read rate all
    // count from this clock.
    clock_.start();
    History.AttachTo(stream);
    FollowRun();
}

TScopeForm::~TScopeForm() = default;

// Keeps the text until another one replaces it; an unchanged text returns early and spares the
// label a new layout.
void TScopeForm::SetExtraStatus(const QString &text) {
    if (extraStatus_ == text)
        return;
    extraStatus_ = text;
    UpdateStatus();
}

// The message leads the status line, and the first status update made 5000 ms or more after this
// call leaves it out. A second message replaces the first and starts the time again.
void TScopeForm::ShowMessage(const QString &text) {
    message_ = text;
    messageAt_ = clock_.elapsed();
    UpdateStatus();
}

// The factor between the x axis and sample indices: x is in seconds with a known rate and counts
// samples without one, where the factor is 1. At 500 kHz sample 1000 lies at x = 0.002. Dividing
// an index by it gives x, so it is never to be kept across a change of run.
double TScopeForm::SamplesPerX() const {
    return KnownRate(History.Run()).value_or(1.0);
}

uint64_t TScopeForm::ShownFrom() const {
    return std::max(IndexAt(ScopeView->XLo(), SamplesPerX()), History.Begin());
}

// One past the last sample in view, hence the + 1; together with ShownFrom it makes a half-open
// range. When the view lies wholly before the history's start the result can be below ShownFrom,
// which UpdateTable checks before measuring.
uint64_t TScopeForm::ShownTo() const {
    return std::min(IndexAt(ScopeView->XHi(), SamplesPerX()) + 1, ShownEnd());
}

// The end of what may be drawn: live it moves with the history, paused it stays at frozenEnd_
// while new samples still arrive behind it.
uint64_t TScopeForm::ShownEnd() const {
    return PauseButton->isChecked() ? std::min(frozenEnd_, History.End()) : History.End();
}

// Half-open and independent of which cursor is on the left: cursors at 200 and 100 measure samples
// 100 to 199, a hundred of them, so cursors one period apart take in exactly one period. Two
// cursors on the same sample give an empty range and dashes in the table.
std::pair<uint64_t, uint64_t> TScopeForm::MeasuredRange() const {
    if (CursorMeasureCheck->isChecked() && cursor_[0] && cursor_[1])
        return {std::min(*cursor_[0], *cursor_[1]), std::max(*cursor_[0], *cursor_[1])};
    return {ShownFrom(), ShownTo()};
}

// A new run may bring another format, rate or conversion: the axes, scales and
// controls follow it.
void TScopeForm::FollowRun() {
    knownGeneration_ = History.Generation();
    const RunInfo &run = History.Run();
    const int formatIndex = FormatCombo->findData(static_cast<int>(run.format));
    // findData gives -1 for a format that is not in the list; the first entry is shown then rather
    // than a blank box.
    FormatCombo->setCurrentIndex(std::max(formatIndex, 0));
    const bool two = History.Channels() == 2;
    Channel2Check->setEnabled(two);
    ScopeView->SetSeriesVisible(0, Channel1Check->isChecked());
    ScopeView->SetSeriesVisible(1, two && Channel2Check->isChecked());
    for (int ch = 0; ch < 2; ++ch)
        scale_[ch] = volts_ ? VoltScale(run, ch) : ChannelScale{};
    // Keeps autoscaling from blowing up a flat signal: the y axis spans at least eight steps of
    // channel 1's gain, in whichever unit is shown. The floor of 1e-12 keeps the span above zero
    // if the gain is zero.
    ScopeView->SetMinYSpan(8 * std::max(std::abs(scale_[0].gain), 1e-12));
    ScopeView->SetXLabel(KnownRate(run) ? QStringLiteral("Time (s)") : QStringLiteral("Samples"));
    ScopeView->SetYLabel(volts_ ? QStringLiteral("Volts") : QStringLiteral("Codes"));
    // The entries count samples of one run; a difference taken across two runs would make the read
    // rate meaningless.
    reads_.clear();
    viewChanged_ = true;
}

// Puts the right edge of the view at endIndex and the left edge one span before it. Early in a run
// the edge waits at the span's width: with 10 s chosen and 2.5 s of samples, the view runs from 0
// to 10 and fills from the left. Without a rate the 10 s span is 10 * 1000 = 10000 samples wide.
void TScopeForm::PlaceLiveRange(uint64_t endIndex) {
    const double spx = SamplesPerX();
    const double seconds = Spans[static_cast<size_t>(SpanCombo->currentIndex())].seconds;
    const double end = static_cast<double>(endIndex) / spx;
    if (seconds == 0) {
        const double begin = static_cast<double>(History.Begin()) / spx;
        // The range is at least one sample wide, so that an empty history still gives the axis a
        // left and a right edge.
        ScopeView->SetXRange(begin, std::max(end, begin + 1 / spx));
        return;
    }
    // Spans are times; without a rate they count samples at the power-on rate.
    const double width = KnownRate(History.Run()) ? seconds : seconds * PowerOnRate;
    // On the view's column grid: the picture kept from the last frame moves by whole columns.
    ScopeView->SetXWindow(width, std::max(end, width));
}

// Returns at once while the run is the same, so it is cheap to call before any work on indices. On
// a new run it forgets the cursors, ends a pause and lets FollowRun set up the axes and controls.
void TScopeForm::CatchUpRun() {
    if (History.Generation() == knownGeneration_)
        return;
    // The samples a pause or the cursors stood on went with the old run.
    knownGeneration_ = History.Generation();
    for (int c = 0; c < 2; ++c) {
        cursor_[c].reset();
        ScopeView->SetCursorX(c, std::numeric_limits<double>::quiet_NaN());
    }
    // Unchecking runs PauseButtonClick and through it a nested Redraw, which calls this method
    // again. The generation stored above makes that inner call return at once.
    if (PauseButton->isChecked())
        PauseButton->setChecked(false);
    // Comes after the unchecking because the nested Redraw clears viewChanged_; set here again, it
    // makes the next drawing use the new run's scales.
    FollowRun();
}

// Draws one frame. The order matters: the run is followed before any index is turned into x, and
// the range is placed before the note and the marks, which depend on what is in view. While paused
// the range is left alone, so a zoom or pan stays as the user made it.
void TScopeForm::Redraw() {
    CatchUpRun();
    if (!PauseButton->isChecked())
        PlaceLiveRange(History.End());
    ScopeView->SetNote(PausedNote());
    ShowEvents();
    // Samples only come at the end; what went from the history's start, a new run, another
    // scale or format changes what the view keeps.
    const double spx = SamplesPerX();
    if (viewChanged_ || History.Begin() > IndexAt(ScopeView->XLo(), spx))
        ScopeView->ResetData();
    // Half a sample before the end index, that is between the last sample and the next: with 100
    // samples the last is number 99 and the data ends at 99.5.
    ScopeView->SetDataEnd((static_cast<double>(ShownEnd()) - 0.5) / spx);
    ScopeView->update();
    // RedrawTimeTimer compares these two with the history to tell whether anything has come in
    // since this frame.
    drawnEnd_ = History.End();
    drawnGeneration_ = History.Generation();
    // A copy, because the flag is cleared here but still decides below whether the status line
    // must follow at once.
    const bool viewChanged = viewChanged_;
    viewChanged_ = false;
    const qint64 now = clock_.elapsed();
    // One entry per frame, time and end index, for the read rate. Entries go from the front only
    // while the second is at least a second old, so the first and last stay about a second or more
    // apart once the scope has run that long. At 1034 ms with frames from 0 on, the entry at 0
    // goes and the one at 34 becomes the first.
    reads_.emplace_back(now, History.End());
    while (reads_.size() > 2 && reads_[1].first <= now - 1000)
        reads_.pop_front();
    tablePending_ = now - tableAt_ < TableMs;
    // The counts in the status line change with every frame; like the table's figures they
    // are laid out a few times a second, not 30.
    if (!tablePending_) {
        tableAt_ = now;
        UpdateTable();
    }
    if (!tablePending_ || viewChanged)
        UpdateStatus();
}

// The number of decimals asked for holds for codes only; volts are always given five.
QString TScopeForm::ValueText(double value, int decimals) const {
    if (!std::isfinite(value))
        return Dash;
    return Numbers().toString(value, 'f', volts_ ? 5 : decimals);
}

// Compares the view's edges with the oldest sample kept. With the history starting at 5000, a view
// of 1000 to 4000 is gone altogether, and one of 4000 to 9000 has lost its older part.
QString TScopeForm::PausedNote() const {
    if (!PauseButton->isChecked())
        return {};
    // What was shown may since have been pushed out of the history by newer samples.
    const uint64_t lo = IndexAt(ScopeView->XLo(), SamplesPerX());
    const uint64_t hi = IndexAt(ScopeView->XHi(), SamplesPerX());
    const QString kept =
        QStringLiteral("the history keeps the newest %1 samples").arg(History.Capacity());
    if (History.Begin() > 0 && hi < History.Begin())
        return QStringLiteral("Paused: these samples have left the history (%1); double-click "
                              "for live")
            .arg(kept);
    if (History.Begin() > 0 && lo < History.Begin())
        return QStringLiteral("Paused: the older part of this view has left the history (%1); "
                              "double-click for live")
            .arg(kept);
    return QStringLiteral("Paused: double-click for live");
}

void TScopeForm::UpdateTable() {
    UpdateCursorTable();
    const auto [from, to] = MeasuredRange();
    for (int ch = 0; ch < 2; ++ch) {
        Measurement m;
        // For a channel the run lacks, or an empty range, m keeps a count of 0 and the row shows
        // dashes in place of old figures.
        if (ch < History.Channels() && to > from)
            m = Measure(History, ch, from, to, scale_[ch], FrequencyScan);
        const bool any = m.count > 0;
        const QString texts[6] = {any ? ValueText(m.mean, 1) : Dash,
                                  any ? ValueText(m.min, 0) : Dash,
                                  any ? ValueText(m.max, 0) : Dash,
                                  any ? ValueText(m.peakToPeak, 0) : Dash,
                                  any ? ValueText(m.rms, 1) : Dash,
                                  m.frequencyHz ? Numbers().toString(*m.frequencyHz, 'g', 5)
                                                : Dash};
        for (int column = 0; column < 6; ++column)
            MeasureTable->item(ch, column)->setText(texts[column]);
    }
}

void TScopeForm::UpdateStatus() {
    QStringList parts;
    const auto rate = KnownRate(History.Run());
    if (!message_.isEmpty() && clock_.elapsed() - messageAt_ < MessageMs)
        parts << message_;
    if (PauseButton->isChecked())
        parts
            << (rate
                    ? QStringLiteral("Paused at t = %1 s; double-click for live")
                          .arg(Numbers().toString(double(frozenEnd_) / *rate, 'g', 7))
                    : QStringLiteral("Paused at sample %1; double-click for live").arg(frozenEnd_));
    parts << QStringLiteral("%1 samples in history, rate %2")
                 .arg(History.Size())
                 .arg(rate ? Numbers().toString(*rate, 'g', 7) + QStringLiteral(" Hz")
                           : QStringLiteral("not set"));
    // Two entries at different times are needed, or the division would be by zero. 17000 samples
    // over 340 ms give 17000 * 1000 / 340 = 50000 read/s.
    if (reads_.size() >= 2 && reads_.back().first > reads_.front().first) {
        const double perSecond = static_cast<double>(reads_.back().second - reads_.front().second) *
                                 1000.0 /
                                 static_cast<double>(reads_.back().first - reads_.front().first);
        parts << QStringLiteral("%1 read/s").arg(std::llround(perSecond));
    }
    parts << QStringLiteral("last tick: %1 waiting").arg(History.LastCount());
    if (const auto refused = History.Run().refusedRateHz)
        parts << RateRefusalText(*refused);
    if (!extraStatus_.isEmpty())
        parts << extraStatus_;
    ScopeStatus->setText(parts.join(QStringLiteral("  |  ")));
}

// The text beside the mouse. A position before the first sample kept or past the last gets a dash
// for each channel, since History.Code is asked only for indices it holds.
QString TScopeForm::Readout(double x) const {
    const double spx = SamplesPerX();
    const bool seconds = KnownRate(History.Run()).has_value();
    const uint64_t index = IndexAt(x, spx);
    QString text = seconds ? QStringLiteral("t = %1 s").arg(Numbers().toString(x, 'g', 7))
                           : QStringLiteral("sample %1").arg(index);
    for (int ch = 0; ch < History.Channels(); ++ch) {
        QString value = Dash;
        if (index >= History.Begin() && index < History.End())
            value = ValueText(scale_[ch](static_cast<double>(History.Code(ch, index))), 0);
        text += QStringLiteral("\nChannel %1: %2").arg(ch + 1).arg(value);
    }
    return text;
}

// Choosing a span also returns to live. If that ends a pause, PauseButtonClick has already redrawn
// and cleared viewChanged_, so the flag is set again before this Redraw.
void TScopeForm::SpanComboChange() {
    Guarded([&] {
        PauseButton->setChecked(false);
        viewChanged_ = true;
        Redraw();
    });
}

void TScopeForm::AutoScaleCheckClick() {
    Guarded([&] {
        ScopeView->SetYAuto(AutoScaleCheck->isChecked());
        viewChanged_ = true;
    });
}

// Runs for the user's click and for each setChecked that changes the state. A pause fixes both the
// end index and the x range; from then on Redraw no longer moves the range.
void TScopeForm::PauseButtonClick() {
    Guarded([&] {
        const bool paused = PauseButton->isChecked();
        PauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
        if (paused) {
            {
                // A run begun since the last frame is followed first, and not as a new run
                // that would end this pause.
                const QSignalBlocker quiet(PauseButton);
                PauseButton->setChecked(false);
                CatchUpRun();
                PauseButton->setChecked(true);
            }
            // The span as it ends now, not as the last frame showed it.
            frozenEnd_ = History.End();
            PlaceLiveRange(frozenEnd_);
        }
        viewChanged_ = true;
        // Makes the table due in the Redraw that follows: elapsed time minus -250 is never below
        // 250, even right after the clock's start.
        tableAt_ = -TableMs;
        Redraw();
    });
}

// Pauses before the view is zoomed or panned, as Redraw would otherwise put the live range back.
// The check runs PauseButtonClick before it returns, so frozenEnd_ and the range are set when the
// caller goes on. If a new run has begun during a pause, CatchUpRun ends that pause and a fresh
// one starts on the new run.
void TScopeForm::Freeze() {
    CatchUpRun();
    if (!PauseButton->isChecked())
        PauseButton->setChecked(true);
}

// Lets a paused view show samples that came in after the pause once it is zoomed or moved over
// them. The frozen end only grows, and not past the history: frozen at 10000, with the right edge
// at 12000 and 11500 samples read, it becomes 11500.
void TScopeForm::ReachRight() {
    const uint64_t right = IndexAt(ScopeView->XHi(), SamplesPerX()) + 1;
    frozenEnd_ = std::max(frozenEnd_, std::min(right, History.End()));
}

void TScopeForm::ChannelCheckClick() {
    Guarded([&] {
        ScopeView->SetSeriesVisible(0, Channel1Check->isChecked());
        ScopeView->SetSeriesVisible(1, History.Channels() == 2 && Channel2Check->isChecked());
        ScopeRefCheckClick();
    });
}

// Choosing the format already in use sends nothing to the stream. If the change begins a new run,
// Redraw picks it up through CatchUpRun.
void TScopeForm::FormatComboChange() {
    Guarded([&] {
        const auto format = static_cast<SampleFormat>(FormatCombo->currentData().toInt());
        if (format != History.Run().format)
            stream_->SetFormat(format);
        Redraw();
    });
}

// The history is read as codes and scaled when shown, so samples already held change unit too;
// FollowRun works out the new scales and axis label.
void TScopeForm::UnitComboChange() {
    Guarded([&] {
        volts_ = UnitCombo->currentIndex() == 1;
        FollowRun();
        tableAt_ = -TableMs;
        Redraw();
    });
}

// Skips the frame when nothing has changed. tablePending_ counts as a change so that figures held
// back by the 250 ms limit still appear after the samples stop coming.
void TScopeForm::RedrawTimeTimer() {
    Guarded([&] {
        if (viewChanged_ || tablePending_ || History.End() != drawnEnd_ ||
            History.Generation() != drawnGeneration_)
            Redraw();
    });
}

// ReachRight must follow the zoom because it reads the view's new right edge. Nothing is drawn
// here: the flag brings a redraw at the next tick, however many wheel steps arrive before it, and
// the table is made due with it.
void TScopeForm::ScopeViewZoom(double x, double factor) {
    Guarded([&] {
        Freeze();
        ScopeView->ZoomX(x, factor);
        ReachRight();
        viewChanged_ = true;
        tableAt_ = -TableMs;
    });
}

void TScopeForm::ScopeViewDrag(double from, double to) {
    Guarded([&] {
        Freeze();
        ScopeView->PanX(from, to);
        ReachRight();
        viewChanged_ = true;
        tableAt_ = -TableMs;
    });
}

void TScopeForm::ShowEvents() {
    // Only the marks in view: a long step run makes thousands.
    const double spx = SamplesPerX();
    std::vector<PlotMarker> marks;
    for (const StreamEvent &e : History.Events()) {
        const double x = static_cast<double>(e.sample) / spx;
        if (x >= ScopeView->XLo() && x <= ScopeView->XHi())
            marks.push_back({x, e.text});
    }
    ScopeView->SetMarkers(std::move(marks));
}

// Puts a cursor on the whole sample nearest to x and keeps it as an index, so it stays on that
// sample while the live view moves on. An empty history, a cursor other than 0 or 1, or an x that
// is not finite changes no cursor.
void TScopeForm::PlaceCursor(int cursor, double x) {
    CatchUpRun();
    if (cursor < 0 || cursor > 1 || History.Size() == 0 || !std::isfinite(x))
        return;
    const double spx = SamplesPerX();
    double at = std::round(x * spx);
    // A live write within a few pixels takes the cursor onto its sample.
    const double snap = SnapPixels * (ScopeView->XHi() - ScopeView->XLo()) /
                        std::max(1, ScopeView->PlotArea().width());
    // The reach is a distance in x: with 1 s across 700 pixels, five pixels are about 7 ms. If
    // several marks lie within it, the last in the list takes the cursor.
    for (const StreamEvent &e : History.Events())
        if (std::abs(static_cast<double>(e.sample) / spx - x) <= snap)
            at = static_cast<double>(e.sample);
    // With nothing shown after the history's start this falls back to Begin(): ShownEnd() - 1
    // could otherwise lie below the lower bound, which std::clamp does not allow, or wrap round at
    // zero.
    const uint64_t last = ShownEnd() > History.Begin() ? ShownEnd() - 1 : History.Begin();
    // Positions left of zero become 0, and 9e18 caps large ones below the limit of uint64_t, since
    // converting a double outside that range is undefined.
    const uint64_t index =
        std::clamp(at > 0 ? static_cast<uint64_t>(std::min(at, 9e18)) : 0, History.Begin(), last);
    cursor_[cursor] = index;
    ScopeView->SetCursorX(cursor, static_cast<double>(index) / spx);
    // Turning the cursors on runs CursorCheckClick, which places each cursor that has no position
    // yet. This one is stored first so that it stays where it was put; the other gets its starting
    // place.
    if (!CursorCheck->isChecked())
        CursorCheck->setChecked(true);
    UpdateCursorTable();
    if (CursorMeasureCheck->isChecked()) {
        tableAt_ = clock_.elapsed();
        UpdateTable();
    }
}

void TScopeForm::UpdateCursorTable() {
    if (!CursorCheck->isChecked())
        return;
    const auto rate = KnownRate(History.Run());
    CursorTable->setHorizontalHeaderLabels(
        {rate ? QStringLiteral("Time (s)") : QStringLiteral("Sample"), QStringLiteral("Channel 1"),
         QStringLiteral("Channel 2"), rate ? QStringLiteral("1/Δt (Hz)") : QString()});
    auto set = [&](int row, int column, const QString &text) {
        CursorTable->item(row, column)->setText(text);
    };
    auto position = [&](double samples) {
        return rate ? Numbers().toString(samples / *rate, 'g', 7)
                    : Numbers().toString(samples, 'f', 0);
    };
    std::optional<double> value[2][2];
    for (int c = 0; c < 2; ++c) {
        // A cursor whose sample has left the history keeps its position here, but its channel
        // values, and the differences made from them, turn to dashes.
        const auto &index = cursor_[c];
        set(c, 0, index ? position(static_cast<double>(*index)) : Dash);
        for (int ch = 0; ch < 2; ++ch) {
            if (index && ch < History.Channels() && *index >= History.Begin() &&
                *index < History.End())
                value[c][ch] = scale_[ch](static_cast<double>(History.Code(ch, *index)));
            set(c, ch + 1, value[c][ch] ? ValueText(*value[c][ch], 0) : Dash);
        }
    }
    const bool both = cursor_[0] && cursor_[1];
    // Converted before subtracting, since unsigned indices would wrap when C2 is left of C1. The
    // sign is kept: C1 at 200 and C2 at 100 with 1000 Hz give -0.1 s and -10 Hz. Zero samples
    // apart shows a dash instead of a division by zero.
    const double samples =
        both ? static_cast<double>(*cursor_[1]) - static_cast<double>(*cursor_[0]) : 0;
    set(2, 0, both ? position(samples) : Dash);
    for (int ch = 0; ch < 2; ++ch)
        set(2, ch + 1,
            value[0][ch] && value[1][ch] ? ValueText(*value[1][ch] - *value[0][ch], 0) : Dash);
    set(2, 3, both && rate && samples != 0 ? Numbers().toString(*rate / samples, 'g', 6) : Dash);
}

void TScopeForm::CursorCheckClick() {
    Guarded([&] {
        const bool on = CursorCheck->isChecked();
        CursorTable->setVisible(on);
        CursorMeasureCheck->setVisible(on);
        ScopeView->SetCursorsVisible(on);
        // Cursors not placed yet start at a third and two thirds of the view.
        if (on && History.Size() > 0)
            for (int c = 0; c < 2; ++c)
                if (!cursor_[c])
                    PlaceCursor(c, ScopeView->XLo() +
                                       (c + 1) * (ScopeView->XHi() - ScopeView->XLo()) / 3);
        // The table must not go on measuring between cursors that are no longer seen; the
        // unchecking refreshes it for the span shown. The cursors keep their positions and come
        // back there when turned on again.
        if (!on && CursorMeasureCheck->isChecked())
            CursorMeasureCheck->setChecked(false);
        UpdateCursorTable();
        viewChanged_ = true;
    });
}

void TScopeForm::CursorMeasureCheckClick() {
    Guarded([&] {
        // The table is filled at once, and its 250 ms count from here, so the next frame does not
        // do the same work again.
        tableAt_ = clock_.elapsed();
        UpdateTable();
        viewChanged_ = true;
    });
}

void TScopeForm::ScopeViewDoubleClick() {
    Guarded([&] {
        PauseButton->setChecked(false);
        viewChanged_ = true;
        Redraw();
    });
}

// The timer runs only between this and hideEvent, so a hidden scope costs no drawing. The history
// stays attached meanwhile, and viewChanged_ makes the first tick draw it anew even if no sample
// has come since.
void TScopeForm::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    viewChanged_ = true;
    RedrawTime->start();
}

void TScopeForm::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    RedrawTime->stop();
}

} // namespace tornavex
