// A CSV row's time: sample / rate as the shortest decimal that reads back as the same
// double, character for character what std::to_chars gives. At the usual rates (a whole
// number of hertz dividing a power of ten: 1000, 500000) the decimal is the index times a
// whole step, written without the general algorithm that costs most of a row.
#pragma once

#include <cstdint>

namespace tornavex {

class SampleTimeText {
public:
    explicit SampleTimeText(double rateHz);
    // Writes the time of sample index at p; end must leave room for 32 characters.
    char *Write(char *p, char *end, uint64_t index) const;
    // 10^Places() / rate when that is whole, else 0.
    uint64_t Step() const { return step_; }
    int Places() const { return places_; }
    // Whether index * Step() is the time's exact decimal (at most 15 digits), as written
    // without the general algorithm.
    bool Counted(uint64_t index) const { return step_ != 0 && index < ExactBelow / step_; }

private:
    // Decimals of up to 15 significant digits are the shortest that read back as their
    // double: two of them never round to the same one.
    static constexpr uint64_t ExactBelow = 1'000'000'000'000'000;

    double rateHz_;
    // 10^places / rate when that is whole, else 0: then index / rate = index * step / 10^places.
    uint64_t step_ = 0;
    int places_ = 0;
};

} // namespace tornavex
