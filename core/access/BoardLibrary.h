// Which file answers the board calls: the vendor's library or the simulated one, as the
// dynamic loader resolved them for this process.
#pragma once

#include <QString>

namespace tornavex {

// The absolute path of the object that defines the board calls in this process; empty
// when the loader can't tell.
QString BoardLibraryPath();

} // namespace tornavex
