#pragma once

#include <csignal>

namespace tornavex {

// A write past a file-size limit (ulimit -f) fails with EFBIG and says so in its box,
// instead of SIGXFSZ killing the program and the unsaved work with it. The program and its
// window tests call this.
inline void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace tornavex
