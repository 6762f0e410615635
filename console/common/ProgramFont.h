#pragma once

#include <QApplication>
#include <QFont>

namespace tornavex {

// An 8-point sans-serif face (11 pixels), the one the designed sizes are made for.
inline void UseProgramFont() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    QApplication::setFont(font);
}

} // namespace tornavex
