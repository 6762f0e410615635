// The scope window's fixed choices, shared by its units: its spans, how its figures are
// written, and how often its table follows the data.
#pragma once

#include <QLocale>
#include <QString>

#include <array>

namespace tornavex::scope {

struct Span {
    const char *text;
    double seconds; // 0: all of the history
};
constexpr std::array<Span, 5> Spans{
    {{"0.1 s", 0.1}, {"1 s", 1}, {"10 s", 10}, {"1 min", 60}, {"All", 0}}};
constexpr int DefaultSpan = 1;
// Without a known rate, spans count samples as at the board's power-on rate.
constexpr double PowerOnRate = 1000;

// The user's decimal separator, without grouping: figures read as the entries are typed.
inline QLocale Numbers() {
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

// Shown where there is no figure.
inline const QString Dash = QStringLiteral("\u2014");

// The table and the status line's counts are laid out a few times a second, not 30.
constexpr qint64 TableMs = 250;

} // namespace tornavex::scope
