// Writes to a running board beside the Test: single rows, sent while polling goes on, each
// told to the sample stream as an event. Nothing here resets the board or sets a rate.
#pragma once

#include "params/ParamWords.h"
#include "stream/SampleStream.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tornavex {

// The words a board holds: those of its last Test with each live write since. Unknown
// before the first Test on the board, and after the device changes.
class BoardWords {
public:
    bool Known() const { return words_.has_value(); }
    const ParamWords &Words() const { return *words_; }
    // The words a Test just sent; and forgetting them on a device change.
    void Loaded(const ParamWords &words) { words_ = words; }
    void Forget() { words_.reset(); }
    // The rows of fields that differ from the board, in row order; none while unknown.
    std::vector<int> ChangedRows(const ParamWords &fields) const;

    // One live write of row: a PIO_Out32 at its offset between two reads of the count
    // register, which bracket where it takes effect; the event told to stream, and the word
    // kept. Returns the event; does nothing while the words are unknown.
    std::optional<StreamEvent> Write(int64_t device, int row, uint32_t word,
                                     SampleStream &stream);
    // Writes each row of fields that differs, in row order; returns the rows written.
    std::vector<int> Apply(int64_t device, const ParamWords &fields, SampleStream &stream);

private:
    std::optional<ParamWords> words_;
};

// A row's short name for marks on a plot: "PID Control Kp1" is "Kp1".
QString ShortRowName(int row);
// "Kp1 0.004 → 0.006": the short name and both words as the display rule writes them.
QString EventText(int row, uint32_t oldWord, uint32_t newWord);

} // namespace tornavex
