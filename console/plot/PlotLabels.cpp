/*
 * Keeps laid-out texts for one font at a time, looked up by string. Width and Draw both fetch
 * their entry through At, which lays a text out on its first use.
 */
#include "plot/PlotLabels.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>

namespace tornavex {

namespace {

// Enough for every label a zoom or a long run shows; past it the cache starts afresh.
constexpr qsizetype MaxLabels = 1024;

} // namespace

PlotLabels::Label &PlotLabels::At(const QFont &font, const QString &text) {
    // The key is the text alone, so a change of font drops every entry. A reference from At holds
    // only until the next call, which may clear or grow the table.
    if (font != font_ || labels_.size() >= MaxLabels) {
        labels_.clear();
        font_ = font;
    }
    auto it = labels_.find(text);
    if (it == labels_.end()) {
        const QFontMetrics fm(font);
        Label label{QStaticText(text), fm.horizontalAdvance(text), fm.height()};
        label.text.setTextFormat(Qt::PlainText);
        label.text.setPerformanceHint(QStaticText::AggressiveCaching);
        label.text.prepare(QTransform(), font);
        it = labels_.insert(text, std::move(label));
    }
    return *it;
}

int PlotLabels::Width(const QFont &font, const QString &text) {
    return At(font, text).width;
}

void PlotLabels::Draw(QPainter &painter, const QRect &box, int flags, const QString &text) {
    const Label &label = At(painter.font(), text);
    int x = box.left();
    if (flags & Qt::AlignRight)
        x = box.left() + box.width() - label.width;
    else if (flags & Qt::AlignHCenter)
        x = box.left() + (box.width() - label.width) / 2;
    // A text taller than its box sticks out above and below it alike.
    const int y = box.top() + (box.height() - label.height) / 2;
    painter.drawStaticText(x, y, label.text);
}

} // namespace tornavex
