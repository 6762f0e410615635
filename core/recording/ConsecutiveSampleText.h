// A CSV row's sample index and time for samples that come one after another, as a
// recording's do: both kept as decimal text and counted up in place, rather than each
// converted anew. Character for character what std::to_chars and SampleTimeText write.
#pragma once

#include "recording/SampleTimeText.h"

#include <cstdint>
#include <cstring>

namespace tornavex {

// A whole number as decimal text, right-aligned in a fixed buffer.
class DecimalText {
public:
    void Set(uint64_t value);
    void Add(uint64_t value) {
        // Most additions end in the last digit.
        if (value < 10 && begin_ < Size && text_[Size - 1] - '0' + int(value) <= 9)
            text_[Size - 1] = static_cast<char>(text_[Size - 1] + int(value));
        else
            AddWithCarry(value);
    }
    int Length() const { return Size - begin_; }
    const char *Digits() const { return text_ + begin_; }
    // Copies the digits to p; p must have room for Size characters.
    char *CopyTo(char *p) const {
        std::memcpy(p, text_ + begin_, Size);
        return p + Length();
    }

    static constexpr int Size = 24;

private:
    void AddWithCarry(uint64_t value);

    // Padded so that CopyTo can copy a fixed length from any start.
    char text_[2 * Size] = {};
    int begin_ = Size;
};

class ConsecutiveSampleText {
public:
    explicit ConsecutiveSampleText(double rateHz);
    // Writes "index,time" (the time empty without a rate) at p; end must leave room for 64
    // characters.
    char *Write(char *p, char *end, uint64_t index);

private:
    char *WriteTime(char *p, char *end, uint64_t index);

    double rateHz_;
    SampleTimeText time_;
    DecimalText index_;
    // index * step, when the time is counted: see SampleTimeText.
    DecimalText scaled_;
    uint64_t step_ = 0;
    int places_ = 0;
    uint64_t next_ = 0;
    bool counting_ = false;
};

} // namespace tornavex
