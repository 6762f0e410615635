#pragma once

#include <QString>

#include <exception>

namespace tornavex {

inline constexpr char AppTitle[] = "Tornavex";

// The application's error box: captioned with the application's title, an error icon,
// the text ending in a full stop.
void ShowErrorBox(const QString &text);

// Runs a handler body so that no exception unwinds into the event loop; whatever
// escapes is reported in the error box and the program goes on.
template <class Body> void Guarded(Body &&body) noexcept {
    try {
        body();
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
}

} // namespace tornavex
