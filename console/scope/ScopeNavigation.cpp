// Where the scope looks: following a new run, the live span, and pause, zoom and pan.
#include "scope/ScopeUnit.h"

#include "common/ErrorBox.h"
#include "plot/HistoryColumns.h"
#include "plot/PlotView.h"
#include "scope/ScopeConstants.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tornavex {

using namespace scope;

// A new run may bring another format, rate or conversion: the axes, scales and
// controls follow it.
void TScopeForm::FollowRun() {
    knownGeneration_ = History.Generation();
    const RunInfo &run = History.Run();
    const int formatIndex = FormatCombo->findData(static_cast<int>(run.format));
    FormatCombo->setCurrentIndex(std::max(formatIndex, 0));
    const bool two = History.Channels() == 2;
    Channel2Check->setEnabled(two);
    ScopeView->SetSeriesVisible(0, Channel1Check->isChecked());
    ScopeView->SetSeriesVisible(1, two && Channel2Check->isChecked());
    for (int ch = 0; ch < 2; ++ch)
        scale_[ch] = volts_ ? VoltScale(run, ch) : ChannelScale{};
    ScopeView->SetMinYSpan(8 * std::max(std::abs(scale_[0].gain), 1e-12));
    ScopeView->SetXLabel(KnownRate(run) ? QStringLiteral("Time (s)") : QStringLiteral("Samples"));
    ScopeView->SetYLabel(volts_ ? QStringLiteral("Volts") : QStringLiteral("Codes"));
    reads_.clear();
    viewChanged_ = true;
}

void TScopeForm::PlaceLiveRange(uint64_t endIndex) {
    const double spx = SamplesPerX();
    const double seconds = Spans[static_cast<size_t>(SpanCombo->currentIndex())].seconds;
    const double end = static_cast<double>(endIndex) / spx;
    if (seconds == 0) {
        const double begin = static_cast<double>(History.Begin()) / spx;
        ScopeView->SetXRange(begin, std::max(end, begin + 1 / spx));
        return;
    }
    // Spans are times; without a rate they count samples at the power-on rate.
    const double width = KnownRate(History.Run()) ? seconds : seconds * PowerOnRate;
    // On the view's column grid: the picture kept from the last frame moves by whole columns.
    ScopeView->SetXWindow(width, std::max(end, width));
}

void TScopeForm::CatchUpRun() {
    if (History.Generation() == knownGeneration_)
        return;
    // The samples a pause or the cursors stood on went with the old run.
    knownGeneration_ = History.Generation();
    for (int c = 0; c < 2; ++c) {
        cursor_[c].reset();
        ScopeView->SetCursorX(c, std::numeric_limits<double>::quiet_NaN());
    }
    if (PauseButton->isChecked())
        PauseButton->setChecked(false);
    FollowRun();
}

void TScopeForm::SpanComboChange() {
    Guarded([&] {
        PauseButton->setChecked(false);
        viewChanged_ = true;
        Redraw();
    });
}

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
        tableAt_ = -TableMs;
        Redraw();
    });
}

void TScopeForm::Freeze() {
    CatchUpRun();
    if (!PauseButton->isChecked())
        PauseButton->setChecked(true);
}

void TScopeForm::ReachRight() {
    const uint64_t right = IndexAt(ScopeView->XHi(), SamplesPerX()) + 1;
    frozenEnd_ = std::max(frozenEnd_, std::min(right, History.End()));
}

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

void TScopeForm::ScopeViewDoubleClick() {
    Guarded([&] {
        PauseButton->setChecked(false);
        viewChanged_ = true;
        Redraw();
    });
}

} // namespace tornavex
