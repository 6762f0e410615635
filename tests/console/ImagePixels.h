// Counting a colour in a grabbed picture: how a test sees that something was drawn.
#pragma once

#include <QColor>
#include <QImage>

inline int Pixels(const QImage &image, const QColor &colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour ? 1 : 0;
    return n;
}
