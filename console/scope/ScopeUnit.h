#pragma once

#include "analysis/Measurements.h"
#include "plot/TraceColumns.h"
#include "stream/SampleHistory.h"

#include <QElapsedTimer>
#include <QWidget>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tornavex {

class PlotView;

// The live scope: every sample of the stream kept in a history and drawn as a roll-mode
// strip chart of both channels, with measurements over the span shown.
class TScopeForm : public QWidget {
    Q_OBJECT
public:
    // Draws history, which follows stream; the stream's format is set from FormatCombo.
    TScopeForm(SampleStream &stream, SampleHistory &history, QWidget *parent = nullptr);
    ~TScopeForm() override;

    PlotView *ScopeView;
    QComboBox *SpanCombo;
    QCheckBox *AutoScaleCheck;
    QPushButton *PauseButton;
    QCheckBox *Channel1Check;
    QCheckBox *Channel2Check;
    // A recording drawn dashed beside each channel (File -> Open Reference Trace...); off
    // until one is loaded.
    QCheckBox *ScopeRefCheck;
    QComboBox *FormatCombo;
    QComboBox *UnitCombo;
    QTableWidget *MeasureTable;
    // The cursors C1 and C2: shown or hidden, their table, and whether MeasureTable measures
    // the samples between them rather than the span shown.
    QCheckBox *CursorCheck;
    QTableWidget *CursorTable;
    QCheckBox *CursorMeasureCheck;
    QLabel *ScopeStatus;
    // At most 30 frames a second, and only when something changed.
    QTimer *RedrawTime;

    SampleHistory &History;

    // Text shown at the end of the status line (e.g. a recording's progress); empty for
    // none.
    void SetExtraStatus(const QString &text);
    // A short message at the head of the status line for a few seconds ("Nothing to apply").
    void ShowMessage(const QString &text);
    // Brings picture, table and status up to date now; what RedrawTime does when needed.
    void Redraw();
    // The history's indices [from, to) in the picture.
    uint64_t ShownFrom() const;
    uint64_t ShownTo() const;
    // The end of what may be drawn: the history's end, or where a pause froze it.
    uint64_t ShownEnd() const;
    // The samples MeasureTable measures: the span shown, or [C1, C2) when asked.
    std::pair<uint64_t, uint64_t> MeasuredRange() const;
    // The sample a cursor stands on (0 for C1, 1 for C2), if placed.
    std::optional<uint64_t> CursorSample(int cursor) const { return cursor_[cursor]; }
    // Puts a cursor on the sample nearest x, within what is kept and shown.
    void PlaceCursor(int cursor, double x);
    // Draws a recording's channels dashed from where its Test lies on, its codes at the
    // stream's samples offset + i; name goes in the legend. Turns ScopeRefCheck on.
    void SetReference(std::vector<int32_t> channel1, std::vector<int32_t> channel2, uint64_t offset,
                      const QString &name);
    bool HasReference() const { return reference_[0] != nullptr; }

public slots:
    void SpanComboChange();
    void AutoScaleCheckClick();
    void PauseButtonClick();
    void ChannelCheckClick();
    void FormatComboChange();
    void UnitComboChange();
    void RedrawTimeTimer();
    void ScopeViewZoom(double x, double factor);
    void ScopeViewDrag(double from, double to);
    void ScopeViewDoubleClick();
    void CursorCheckClick();
    void CursorMeasureCheckClick();
    void ScopeRefCheckClick();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Samples per unit of x: the rate when known (x in seconds), else 1 (x in samples).
    double SamplesPerX() const;
    void FollowRun();
    // Follows a run begun since the last look: cursors and pause go with the old one.
    void CatchUpRun();
    void PlaceLiveRange(uint64_t end);
    // Pauses at the newest sample unless paused already.
    void Freeze();
    // Lets a pan or zoom to the right show samples that came after the pause.
    void ReachRight();
    void UpdateCursorTable();
    void AddReferenceSeries();
    // The live writes in view as marks on the plot.
    void ShowEvents();
    QString PausedNote() const;
    void UpdateTable();
    void UpdateStatus();
    QString Readout(double x) const;
    QString ValueText(double value, int decimals) const;

    SampleStream *stream_;
    ChannelScale scale_[2];
    bool volts_ = false;
    bool viewChanged_ = true;
    bool tablePending_ = false;
    uint64_t drawnEnd_ = 0;
    uint64_t frozenEnd_ = 0;
    std::optional<uint64_t> cursor_[2];
    uint64_t drawnGeneration_ = 0;
    uint64_t knownGeneration_ = 0;
    QString extraStatus_;
    QString message_;
    qint64 messageAt_ = 0;
    QElapsedTimer clock_;
    qint64 tableAt_ = -1000000;
    // (ms, samples) seen at redraws over the last second or so, for the read rate.
    std::deque<std::pair<qint64, uint64_t>> reads_;
    std::array<std::shared_ptr<const CodeTrace>, 2> reference_;
    int referenceSeries_ = -1; // the first of its two series
};

} // namespace tornavex
