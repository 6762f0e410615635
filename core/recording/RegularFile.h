// Opening a file named by the user for reading, only when it is a regular file. The check is
// made on the descriptor opened without blocking, so a FIFO or a device named as a recording
// can't hold the program in open(), and nothing can be swapped in between check and open.
#pragma once

#include "base/Result.h"
#include <QString>

namespace tornavex {

// The descriptor (blocking again, closed on exec), or the problem in plain words:
// "no such file", "it is not a regular file", or the system's reason in lower case
// ("too many levels of symbolic links").
Result<int> OpenRegularFile(const QString &path);

} // namespace tornavex
