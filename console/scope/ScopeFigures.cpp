// The scope's figures: the measurement table, the status line, and the cursors with their
// readouts and table.
#include "scope/ScopeUnit.h"

#include "access/TestSequence.h"
#include "common/ErrorBox.h"
#include "plot/HistoryColumns.h"
#include "plot/PlotView.h"
#include "scope/ScopeConstants.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace tornavex {

using namespace scope;

namespace {

// The frequency looks at no more than this many of the newest samples of the span: 131 ms
// at 500 kHz, so that the table costs about a millisecond whatever the span.
constexpr uint64_t FrequencyScan = uint64_t{1} << 16;
// How long a message stays in the status line.
constexpr qint64 MessageMs = 5000;
// A cursor placed this close to a live write's mark lands on it.
constexpr int SnapPixels = 5;

} // namespace

// Text for a measured value, or a dash if it is not finite. When volts_ is set there are always
// five decimals and the argument is ignored: 1.5 becomes 1.50000, while outside volts 12.34 with
// one decimal becomes 12.3.
QString TScopeForm::ValueText(double value, int decimals) const {
    if (!std::isfinite(value))
        return Dash;
    return Numbers().toString(value, 'f', volts_ ? 5 : decimals);
}

QString TScopeForm::PausedNote() const {
    if (!PauseButton->isChecked())
        return {};
    // What was shown may since have been pushed out of the history by newer samples.
    const uint64_t lo = IndexAt(ScopeView->XLo(), SamplesPerX());
    // The right edge is tested first: if it has left the history, so has the left one, and the
    // second message would also match. With the history beginning at sample 5000, a view of 4000
    // to 4800 is gone entirely, while 4000 to 6000 has lost only its older part.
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

// Fills both rows whatever the history holds. A channel it does not have, or an empty range,
// leaves the count at zero and gives dashes. The frequency is tested by itself because it can be
// missing when the other figures are there.
void TScopeForm::UpdateTable() {
    UpdateCursorTable();
    const auto [from, to] = MeasuredRange();
    for (int ch = 0; ch < 2; ++ch) {
        Measurement m;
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

// Joins the parts that apply at the moment, with a recent message first. A message is not erased
// when its time is up; it just stops being included.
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
    // Each entry pairs a time in milliseconds with a running count, and the rate comes from the
    // oldest and newest entries. Counts going from 100 to 160 over 2000 ms give 30 read/s. The
    // later time must be strictly greater, or this would divide by zero.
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

// Hover text at x, which is in seconds when the rate is known and in samples otherwise. The time
// shown is x as given, while the values come from the sample that IndexAt finds for it.
QString TScopeForm::Readout(double x) const {
    const double spx = SamplesPerX();
    const bool seconds = KnownRate(History.Run()).has_value();
    const uint64_t index = IndexAt(x, spx);
    QString text = seconds ? QStringLiteral("t = %1 s").arg(Numbers().toString(x, 'g', 7))
                           : QStringLiteral("sample %1").arg(index);
    for (int ch = 0; ch < History.Channels(); ++ch) {
        QString value = Dash;
        // The history covers Begin up to but not including End; outside that a channel shows a
        // dash and its code is not read.
        if (index >= History.Begin() && index < History.End())
            value = ValueText(scale_[ch](static_cast<double>(History.Code(ch, index))), 0);
        text += QStringLiteral("\nChannel %1: %2").arg(ch + 1).arg(value);
    }
    return text;
}

// Moves cursor 0 or 1 to the sample nearest x. The position is stored as a sample number, not as
// x, so it stays on the same sample when the axis changes between samples and seconds.
void TScopeForm::PlaceCursor(int cursor, double x) {
    CatchUpRun();
    if (cursor < 0 || cursor > 1 || History.Size() == 0 || !std::isfinite(x))
        return;
    const double spx = SamplesPerX();
    double at = std::round(x * spx);
    // A live write within a few pixels takes the cursor onto its sample.
    const double snap = SnapPixels * (ScopeView->XHi() - ScopeView->XLo()) /
                        std::max(1, ScopeView->PlotArea().width());
    for (const StreamEvent &e : History.Events())
        if (std::abs(static_cast<double>(e.sample) / spx - x) <= snap)
            at = static_cast<double>(e.sample);
    // ShownEnd is exclusive, hence the minus one. If nothing shown is left in the history, this
    // falls back to its first sample, which keeps the upper bound of the clamp from dropping below
    // the lower one.
    const uint64_t last = ShownEnd() > History.Begin() ? ShownEnd() - 1 : History.Begin();
    // Converting a negative or too large double to uint64_t is undefined, so values at or below
    // zero become 0 and large ones are cut to 9e18 before the cast.
    const uint64_t index =
        std::clamp(at > 0 ? static_cast<uint64_t>(std::min(at, 9e18)) : 0, History.Begin(), last);
    cursor_[cursor] = index;
    ScopeView->SetCursorX(cursor, static_cast<double>(index) / spx);
    // By now cursor_ holds the new position, so CursorCheckClick, which places only unset cursors,
    // would leave this one alone.
    if (!CursorCheck->isChecked())
        CursorCheck->setChecked(true);
    UpdateCursorTable();
    // The cursors bound the measurement in this mode, so the table is brought up to date at once,
    // and tableAt_ records when.
    if (CursorMeasureCheck->isChecked()) {
        tableAt_ = clock_.elapsed();
        UpdateTable();
    }
}

// Shows each cursor's position and values, and the differences in the third row. A cursor whose
// sample has left the history keeps its position but shows dashes for its values.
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
    // Serves for positions and for the difference between them, so it takes a signed count.
    auto position = [&](double samples) {
        return rate ? Numbers().toString(samples / *rate, 'g', 7)
                    : Numbers().toString(samples, 'f', 0);
    };
    std::optional<double> value[2][2];
    for (int c = 0; c < 2; ++c) {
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
    // Converted before subtracting, because unsigned numbers would wrap when the second cursor is
    // to the left of the first. Cursors at 500 and 300 give -200 samples, which at 1000 Hz is -0.2
    // s and -5 Hz. With both on one sample the frequency is a dash, not a division by zero.
    const double samples =
        both ? static_cast<double>(*cursor_[1]) - static_cast<double>(*cursor_[0]) : 0;
    set(2, 0, both ? position(samples) : Dash);
    for (int ch = 0; ch < 2; ++ch)
        set(2, ch + 1,
            value[0][ch] && value[1][ch] ? ValueText(*value[1][ch] - *value[0][ch], 0) : Dash);
    set(2, 3, both && rate && samples != 0 ? Numbers().toString(*rate / samples, 'g', 6) : Dash);
}

// Shows or hides the cursors along with their table and the option to measure between them. On a
// view from 0 to 9, cursors not yet placed go to 3 and 6; those placed earlier come back where
// they were.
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
        // Measuring between cursors is switched off with them, since its check box is now hidden
        // and could not be cleared.
        if (!on && CursorMeasureCheck->isChecked())
            CursorMeasureCheck->setChecked(false);
        UpdateCursorTable();
        viewChanged_ = true;
    });
}

// Either way the box goes, the measured range may differ, so the table is recomputed now and the
// view is marked as changed.
void TScopeForm::CursorMeasureCheckClick() {
    Guarded([&] {
        tableAt_ = clock_.elapsed();
        UpdateTable();
        viewChanged_ = true;
    });
}

} // namespace tornavex
