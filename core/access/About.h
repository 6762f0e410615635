// What the program says about itself: its version, the Qt it runs on, and the board
// library that answers, for the tool's --version and the window's About box.
#pragma once

#include <QStringList>

namespace tornavex {

// The project's version, e.g. "0.1".
QString AppVersion();

// "Version 0.1", "Qt 6.4.2", "Board library: /path/libQuorlan.so" (or that it is unknown).
QStringList AboutLines();

} // namespace tornavex
