// The scope's reference trace: a recording of a good board drawn dashed beside each live
// channel, lined up at the Test, so a run can be judged by eye against it.
#include "scope/ScopeUnit.h"

#include "common/ErrorBox.h"
#include "plot/PlotView.h"

#include <QCheckBox>

namespace tornavex {

namespace {

// Lighter than the channels' own colours, and dashed: told apart by shape as by colour.
const QColor ReferenceColours[2] = {QColor(0x56, 0xB4, 0xE9), QColor(0xD5, 0x5E, 0x00)};

} // namespace

void TScopeForm::AddReferenceSeries() {
    for (int ch = 0; ch < 2; ++ch) {
        const int series = ScopeView->AddSeries(
            QStringLiteral("Reference %1").arg(ch + 1), ReferenceColours[ch],
            [this, ch](std::span<const double> edges, std::span<ColumnExtent> out) {
                if (reference_[size_t(ch)])
                    TraceColumns(reference_[size_t(ch)], SamplesPerX(), scale_[ch])(edges, out);
                else
                    for (ColumnExtent &e : out)
                        e = {std::nan(""), std::nan("")};
            });
        ScopeView->SetSeriesDashed(series, true);
        ScopeView->SetSeriesVisible(series, false);
        if (ch == 0)
            referenceSeries_ = series;
    }
}

void TScopeForm::SetReference(std::vector<int32_t> channel1, std::vector<int32_t> channel2,
                              uint64_t offset, const QString &name) {
    reference_[0] = std::make_shared<const CodeTrace>(std::move(channel1), offset);
    reference_[1] =
        channel2.empty() ? nullptr : std::make_shared<const CodeTrace>(std::move(channel2), offset);
    ScopeRefCheck->setEnabled(true);
    ScopeRefCheck->setToolTip(QStringLiteral("Reference: %1").arg(name));
    if (ScopeRefCheck->isChecked())
        ScopeRefCheckClick();
    else
        ScopeRefCheck->setChecked(true);
}

void TScopeForm::ScopeRefCheckClick() {
    Guarded([&] {
        for (int ch = 0; ch < 2; ++ch)
            ScopeView->SetSeriesVisible(referenceSeries_ + ch, ScopeRefCheck->isChecked() &&
                                                                   reference_[size_t(ch)] &&
                                                                   ScopeView->SeriesVisible(ch));
        viewChanged_ = true;
    });
}

} // namespace tornavex
