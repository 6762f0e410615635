// A plot's short texts laid out once: a live plot draws the same few dozen tick labels each
// frame, and shaping them again was a tenth of its frame.
#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>

class QPainter;
class QRect;

namespace tornavex {

class PlotLabels {
public:
    // The text's advance in font, as QFontMetrics::horizontalAdvance gives it.
    int Width(const QFont &font, const QString &text);
    // Draws text in the painter's font and pen, placed in box as QPainter::drawText(box,
    // flags, text) places a line: left, right or centred across, centred down.
    void Draw(QPainter &painter, const QRect &box, int flags, const QString &text);

private:
    struct Label {
        QStaticText text;
        int width = 0;
        int height = 0;
    };
    Label &At(const QFont &font, const QString &text);

    QFont font_;
    QHash<QString, Label> labels_;
};

} // namespace tornavex
