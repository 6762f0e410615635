// A WAV's format chunk in the plain PCM form every reader opens. The RF64 writer, once it
// has downgraded a file under 4 GiB to RIFF, leaves the extensible form (format tag
// 0xFFFE), which Python 3.11's wave module refuses.
#pragma once

#include "base/Result.h"
#include <QString>

namespace tornavex {

// Rewrites, in place, a RIFF/WAVE file's 40-byte extensible PCM format chunk as a 16-byte
// plain one (format tag 1) followed by a 16-byte JUNK chunk, so that no other byte moves.
// Leaves any other file alone. The problem is the system's reason for a failed write.
Outcome MakePlainPcm(int fd);

} // namespace tornavex
