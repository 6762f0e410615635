/*
 * Draws list rows with one text layout when plain text is all they need, and hands the rest to
 * QStyledItemDelegate. paint fills a copy of the option, lets Plain judge it, then lays the text
 * out and measures it. The painter is first touched after the last of these tests, so a row handed
 * on reaches the base class with the painter as it came.
 */
#include "DataLineDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace tornavex {

namespace {

// A line as the style draws it, and nothing it would draw otherwise: no selection, focus,
// hover, check box, icon, background or wrapping, left to right, left and centred.
bool Plain(const QStyleOptionViewItem &opt) {
    constexpr QStyle::State Marked = QStyle::State_Selected | QStyle::State_HasFocus |
                                     QStyle::State_MouseOver | QStyle::State_Editing;
    constexpr auto Extras = QStyleOptionViewItem::HasCheckIndicator |
                            QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::WrapText |
                            QStyleOptionViewItem::Alternate;
    // The alignment is compared whole, so one more flag in it already sends the row to the style.
    return !(opt.state & Marked) && !(opt.features & Extras) &&
           opt.backgroundBrush.style() == Qt::NoBrush && opt.direction == Qt::LeftToRight &&
           opt.displayAlignment == (Qt::AlignLeft | Qt::AlignVCenter) &&
           opt.decorationPosition == QStyleOptionViewItem::Left && !opt.text.isEmpty();
}

} // namespace

QSize DataLineDelegate::sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    return {QStyledItemDelegate::sizeHint(option, index).width(), 13};
}

void DataLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
    QStyleOptionViewItem opt = option;
    // Fills in the index's text and font, which Plain and the layout need. The base class does
    // this itself, so the fallbacks pass the untouched option.
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    if (!Plain(opt)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The text's room and place as the style works them out for a line with text alone.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(opt.direction);
    textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
    QTextLayout layout(opt.text, opt.font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(textRect.width());
    line.setPosition(QPointF(0, 0));
    // ManualWrap breaks only at separators in the text, so a second line means there was one; text
    // that is merely too long stays on one line and is caught by its width.
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    if (more || line.naturalTextWidth() > textRect.width()) {
        // Elided or on several lines: the style's own path.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Only the top is used below: a text 11 high in a row of 13 starts 6 - 5 = 1 pixel down.
    const QRect placed = QStyle::alignedRect(Qt::LeftToRight, opt.displayAlignment,
                                             layout.boundingRect().size().toSize(), textRect);

    // The clip and the pen must not carry over to the next row.
    painter->save();
    painter->setClipRect(opt.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    QPalette::ColorGroup group =
        opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    painter->setPen(opt.palette.color(group, QPalette::Text));
    layout.draw(painter, QPointF(textRect.x(), placed.top()));
    painter->restore();
}

} // namespace tornavex
