// The data window's lines: 13 pixels high, and a plain line painted with one text layout
// where the style's path lays the same text out three times. The list repaints all its
// lines at every tick, and the style's path was a tenth of the program's CPU at 500 kHz.
#pragma once

#include <QStyledItemDelegate>

namespace tornavex {

class DataLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

} // namespace tornavex
