#include "recording/ConsecutiveSampleText.h"

#include <charconv>
#include <cstring>

namespace tornavex {

void DecimalText::Set(uint64_t value) {
    begin_ = Size;
    do {
        text_[--begin_] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
}

void DecimalText::AddWithCarry(uint64_t value) {
    int i = Size - 1;
    unsigned carry = 0;
    while (value != 0 || carry != 0) {
        if (i < begin_) {
            text_[i] = '0';
            begin_ = i;
        }
        unsigned digit = unsigned(text_[i] - '0') + unsigned(value % 10) + carry;
        value /= 10;
        carry = digit >= 10;
        if (carry)
            digit -= 10;
        text_[i--] = static_cast<char>('0' + digit);
    }
}

ConsecutiveSampleText::ConsecutiveSampleText(double rateHz)
    : rateHz_(rateHz), time_(rateHz), step_(time_.Step()), places_(time_.Places()) {}

char *ConsecutiveSampleText::Write(char *p, char *end, uint64_t index) {
    if (!counting_ || index != next_) {
        index_.Set(index);
        if (time_.Counted(index))
            scaled_.Set(index * step_);
        counting_ = true;
    } else {
        index_.Add(1);
        if (time_.Counted(index))
            scaled_.Add(step_);
    }
    next_ = index + 1;
    p = index_.CopyTo(p);
    *p++ = ',';
    if (rateHz_ > 0)
        p = WriteTime(p, end, index);
    return p;
}

char *ConsecutiveSampleText::WriteTime(char *p, char *end, uint64_t index) {
    // The counted decimal serves when it has a whole part and a fraction: then fixed
    // notation is always the shorter. Whole seconds and times under one go the long way.
    const int length = scaled_.Length();
    if (!time_.Counted(index) || places_ == 0 || length <= places_)
        return time_.Write(p, end, index);
    const char *digits = scaled_.Digits();
    int last = length - 1;
    while (last >= length - places_ && digits[last] == '0')
        --last;
    if (last < length - places_)
        return time_.Write(p, end, index);
    // Fixed-size copies: the whole part, then the fraction (at most 9 digits) after the
    // point; the text's padding makes both safe to read.
    const int whole = length - places_;
    std::memcpy(p, digits, DecimalText::Size);
    p[whole] = '.';
    std::memcpy(p + whole + 1, digits + whole, 16);
    return p + last + 2;
}

} // namespace tornavex
