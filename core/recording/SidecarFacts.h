// What a recording's sidecar says, read back and checked: what the recorder writes, and
// nothing it could not have written.
#pragma once

#include "recording/RecordingReader.h"

#include <QJsonObject>

namespace tornavex {

// Fills info's rate, format, run, count, Tests and live writes from side, the sidecar at
// info.sidecarPath of the recording info.path of type info.type.
Outcome ReadSidecarFacts(const QJsonObject &side, RecordingInfo &info);

} // namespace tornavex
