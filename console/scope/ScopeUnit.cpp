/*
 * Builds the scope window and turns the sample history into frames. The constructor creates the
 * widgets, gives the plot callbacks that pull columns from the history, and connects the signals.
 * While the window is visible a timer calls Redraw, but only when samples, run or view have
 * changed since the last frame. Handlers that alter the picture set viewChanged_, which makes the
 * next Redraw discard what the plot keeps. Plot positions are x values and the history uses sample
 * indices, so SamplesPerX must be used to go from one to the other.
 */
#include "scope/ScopeUnit.h"

#include "common/ErrorBox.h"
#include "plot/HistoryColumns.h"
#include "plot/PlotView.h"
#include "scope/ScopeConstants.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tornavex {

using namespace scope;

namespace {

// Okabe-Ito blue and orange: told apart with every common kind of colour blindness.
const QColor ChannelColours[2] = {QColor(0x00, 0x72, 0xB2), QColor(0xE6, 0x9F, 0x00)};

// 1000 / 34 is about 29.4, which stays under 30 frames a second; 33 would go slightly over.
constexpr int FrameMs = 34;
// In the column order of MeasureTable, whose count of 6 is written out again in the constructor;
// change them together.
const char *const Columns[] = {"Mean", "Min", "Max", "Peak-peak", "RMS", "Frequency (Hz)"};

// Returns the pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <class W> W *Named(W *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// The initial states are set before the signals are connected, so no handler runs on a half-built
// form. Stream and history are kept by pointer and reference, not owned, and must outlive the
// form.
TScopeForm::TScopeForm(SampleStream &stream, SampleHistory &history, QWidget *parent)
    : QWidget(parent, Qt::Window), History(history), stream_(&stream) {
    setObjectName(QStringLiteral("ScopeForm"));
    setWindowTitle(QStringLiteral("Scope"));
    // Qt leaves this window out when it decides whether the last window has closed, so an open
    // scope does not keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);

    SpanCombo = Named(new QComboBox(this), "SpanCombo");
    // The items must keep the order of Spans: PlaceLiveRange uses the combo's index to look up the
    // span's seconds.
    for (const Span &span : Spans)
        SpanCombo->addItem(QLatin1String(span.text));
    SpanCombo->setCurrentIndex(DefaultSpan);
    AutoScaleCheck = Named(new QCheckBox(QStringLiteral("Autoscale"), this), "AutoScaleCheck");
    AutoScaleCheck->setChecked(true);
    PauseButton = Named(new QPushButton(QStringLiteral("Pause"), this), "PauseButton");
    PauseButton->setCheckable(true);
    // The text switches between Pause and Resume; a fixed width keeps the controls beside it from
    // shifting.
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
    // The format travels as item data, so FollowRun and FormatComboChange work by value and the
    // order of the items is free.
    for (SampleFormat format : SampleFormats)
        FormatCombo->addItem(SampleFormatName(format), static_cast<int>(format));
    UnitCombo = Named(new QComboBox(this), "UnitCombo");
    // UnitComboChange takes index 1 to mean volts, so the order matters here.
    UnitCombo->addItems({QStringLiteral("Codes"), QStringLiteral("Volts")});

    ScopeView = Named(new PlotView(this), "ScopeView");
    // The channels must be added before the references: their visibility is set elsewhere by the
    // fixed series numbers 0 and 1.
    for (int ch = 0; ch < 2; ++ch)
        ScopeView->AddSeries(
            QStringLiteral("Channel %1").arg(ch + 1), ChannelColours[ch],
            [this, ch](std::span<const double> edges, std::span<ColumnExtent> out) {
                // Scale, rate and end are read anew at each call, so a new run or unit needs no
                // new series. Columns the view already keeps stay in the old scale until Redraw
                // calls ResetData.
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
    // QTableWidget returns null for a cell that was never given an item, so each cell gets one
    // here.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 6; ++column) {
            auto *item = new QTableWidgetItem(Dash);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            MeasureTable->setItem(row, column, item);
        }
    // Header, two rows of 20 and the frame: with the scroll bars off, a smaller height would cut
    // off a row. The 20 must match the section size set above.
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
            // In the fourth column only the difference row starts with a dash; the rows of the
            // single cursors stay blank there.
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
    // Only the interval is set here; showEvent starts the timer and hideEvent stops it.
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
        // The shortcut works whichever widget of the window has the focus, which also needs the
        // action to be added to the form itself.
        place->setShortcutContext(Qt::WindowShortcut);
        addAction(place);
        connect(place, &QAction::triggered, this, [this, c] {
            Guarded([&] {
                // Used when the view reports no mouse position: with 2 to 6 in view the cursor
                // goes to 4.
                const double mid = ScopeView->XLo() / 2 + ScopeView->XHi() / 2;
                PlaceCursor(c, ScopeView->HoverX().value_or(mid));
            });
        });
    }
    resize(720, 420);

    // The combos use activated, which fires only for a user's choice, so FollowRun can set
    // FormatCombo without sending a format back to the stream. The buttons and boxes use toggled,
    // which also fires on setChecked from code; ending a pause that way therefore runs
    // PauseButtonClick.
    connect(SpanCombo, &QComboBox::activated, this, &TScopeForm::SpanComboChange);
    connect(AutoScaleCheck, &QCheckBox::toggled, this, &TScopeForm::AutoScaleCheckClick);
    connect(PauseButton, &QPushButton::toggled, this, &TScopeForm::PauseButtonClick);
    connect(Channel1Check, &QCheckBox::toggled, this, &TScopeForm::ChannelCheckClick);
    connect(Channel2Check, &QCheckBox::toggled, this, &TScopeForm::ChannelCheckClick);
    connect(ScopeRefCheck, &QCheckBox::toggled, this, &TScopeForm::ScopeRefCheckClick);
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

    // Redraw and ShowMessage take their times from this clock. FollowRun comes last because it
    // reads the combos and boxes and sets up the view.
    clock_.start();
    FollowRun();
}

// The child widgets are deleted by Qt's parent ownership; the stream and the history are left
// alone.
TScopeForm::~TScopeForm() = default;

// Unchanged text returns early, so a caller may repeat it often without a new layout of the status
// line.
void TScopeForm::SetExtraStatus(const QString &text) {
    if (extraStatus_ == text)
        return;
    extraStatus_ = text;
    UpdateStatus();
}

// The time is stamped even when the text is the same, so repeating a message renews it.
void TScopeForm::ShowMessage(const QString &text) {
    message_ = text;
    messageAt_ = clock_.elapsed();
    UpdateStatus();
}

// At 1000 samples a second, index 2500 lies at x = 2.5; without a known rate x is the index
// itself.
double TScopeForm::SamplesPerX() const {
    return KnownRate(History.Run()).value_or(1.0);
}

// The left edge may lie before the oldest sample still kept: an edge at index 3000 with the
// history beginning at 5000 gives 5000.
uint64_t TScopeForm::ShownFrom() const {
    return std::max(IndexAt(ScopeView->XLo(), SamplesPerX()), History.Begin());
}

// The 1 makes the end exclusive while keeping the sample at the right edge: an edge at index 4999
// gives 5000, unless ShownEnd comes earlier.
uint64_t TScopeForm::ShownTo() const {
    return std::min(IndexAt(ScopeView->XHi(), SamplesPerX()) + 1, ShownEnd());
}

// A frozen end can lie past the end of a run begun since: frozen at 80000 with 200 samples in the
// new run, this gives 200.
uint64_t TScopeForm::ShownEnd() const {
    return PauseButton->isChecked() ? std::min(frozenEnd_, History.End()) : History.End();
}

// The cursors may stand in either order: C1 at 900 and C2 at 400 give [400, 900), without sample
// 900. Both on one sample give an empty range, and with either unplaced the span shown is used.
std::pair<uint64_t, uint64_t> TScopeForm::MeasuredRange() const {
    if (CursorMeasureCheck->isChecked() && cursor_[0] && cursor_[1])
        return {std::min(*cursor_[0], *cursor_[1]), std::max(*cursor_[0], *cursor_[1])};
    return {ShownFrom(), ShownTo()};
}

// CatchUpRun comes first because it may end a pause, and that toggle runs PauseButtonClick and so
// Redraw once more inside this call. The nesting stops there, as CatchUpRun records the new
// generation before it touches the button. The live range must be placed before the marks and the
// reset test, which both read the view's edges.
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
    // Half a sample short of the exclusive end, so between the last sample and the next: an end of
    // 1000 at 100 samples a second gives 9.995, past sample 999 at 9.99 and before 10.00.
    ScopeView->SetDataEnd((static_cast<double>(ShownEnd()) - 0.5) / spx);
    ScopeView->update();
    // RedrawTimeTimer compares these with the history to see whether a new frame is due.
    drawnEnd_ = History.End();
    drawnGeneration_ = History.Generation();
    const bool viewChanged = viewChanged_;
    viewChanged_ = false;
    const qint64 now = clock_.elapsed();
    reads_.emplace_back(now, History.End());
    // The front goes only when the entry after it is also at least a second old, so the entries
    // kept still span a full second. At 5000 ms with entries at 3950, 3984 and 4018, 3950 is
    // dropped and 3984 stays. Two entries are kept even after a long gap.
    while (reads_.size() > 2 && reads_[1].first <= now - 1000)
        reads_.pop_front();
    // When the table is skipped, this flag makes the timer call Redraw again, so the last samples
    // reach the table even if the stream has stopped. Setting tableAt_ to -TableMs elsewhere makes
    // the table due at once.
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

// Only marks the view as changed; the picture follows at the next timer tick.
void TScopeForm::AutoScaleCheckClick() {
    Guarded([&] {
        ScopeView->SetYAuto(AutoScaleCheck->isChecked());
        viewChanged_ = true;
    });
}

// The channels are set first because ScopeRefCheckClick shows a reference only beside a visible
// channel. It also sets viewChanged_ for this handler.
void TScopeForm::ChannelCheckClick() {
    Guarded([&] {
        ScopeView->SetSeriesVisible(0, Channel1Check->isChecked());
        ScopeView->SetSeriesVisible(1, History.Channels() == 2 && Channel2Check->isChecked());
        ScopeRefCheckClick();
    });
}

void TScopeForm::FormatComboChange() {
    Guarded([&] {
        const auto format = static_cast<SampleFormat>(FormatCombo->currentData().toInt());
        // Picking the format already running sends nothing to the stream.
        if (format != History.Run().format)
            stream_->SetFormat(format);
        Redraw();
    });
}

void TScopeForm::UnitComboChange() {
    Guarded([&] {
        volts_ = UnitCombo->currentIndex() == 1;
        // The run is the same, but its scales, minimum span and axis labels depend on volts_,
        // which must therefore be set before this call.
        FollowRun();
        tableAt_ = -TableMs;
        Redraw();
    });
}

void TScopeForm::RedrawTimeTimer() {
    Guarded([&] {
        // The generation is compared too, since a new run may have reached the same sample count
        // as the one drawn. During a pause the history's end can still move, so frames go on and
        // keep the status current.
        if (viewChanged_ || tablePending_ || History.End() != drawnEnd_ ||
            History.Generation() != drawnGeneration_)
            Redraw();
    });
}

// The list is rebuilt for each frame and replaces the last one, so marks that leave the view
// disappear.
void TScopeForm::ShowEvents() {
    // Only the marks in view: a long step run makes thousands.
    const double spx = SamplesPerX();
    std::vector<PlotMarker> marks;
    for (const StreamEvent &e : History.Events()) {
        const double x = static_cast<double>(e.sample) / spx;
        if (x < ScopeView->XLo() || x > ScopeView->XHi())
            continue;
        // The line stands where the write may first have taken effect; a wider bracket says
        // how many samples it may have landed on.
        const uint64_t within = e.sampleLast > e.sample ? e.sampleLast - e.sample + 1 : 0;
        // The bracket counts both ends: sample 100 with sampleLast 103 reads "within 4 samples".
        // With both on the same sample the text stands alone.
        marks.push_back({x, within == 0 ? e.text
                                        : QStringLiteral("%1 (within %2 samples)")
                                              .arg(e.text)
                                              .arg(within)});
    }
    ScopeView->SetMarkers(std::move(marks));
}

// The picture may be out of date after a time hidden, so the first tick draws it afresh whether or
// not samples came.
void TScopeForm::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    viewChanged_ = true;
    RedrawTime->start();
}

// Without the timer a hidden window costs no regular frames.
void TScopeForm::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    RedrawTime->stop();
}

} // namespace tornavex
