// The measured edges of a recording whose sidecar lists step events (docs/identify.md):
// the words, rate and Test from the sidecar, the codes from the recording read as a
// stream, keeping only the dwells after the reference row's writes.
#pragma once

#include "base/Result.h"
#include "steps/StepEdges.h"

#include <QString>

namespace tornavex {

// channel: 0 or 1, or -1 for the channel whose reference row the events write (channel 1
// when both are). A recording without such events gives edges with none in them. The
// problem names the file: the files could not be read or disagree.
Result<StepEdges> ReadRecordingEdges(const QString &recordingPath, int channel = -1);

} // namespace tornavex
