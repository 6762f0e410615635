/*
 * Turns a sample index into its time in seconds as text. The constructor looks for a power of ten
 * that the rate divides and keeps the whole step per sample; Write multiplies by it, strips
 * trailing zeros and lays the digits out. Rates and indices without such an exact step go through
 * std::to_chars on the quotient.
 */
#include "recording/SampleTimeText.h"

#include <charconv>
#include <cmath>

namespace tornavex {

namespace {

constexpr int MostPlaces = 9;

int DigitCount(uint64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

char *Digits(char *p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + n;
}

} // namespace

SampleTimeText::SampleTimeText(double rateHz) : rateHz_(rateHz) {
    // The negated range test also turns away NaN; step_ then stays 0 and Counted is false for
    // every index.
    if (!(rateHz >= 1 && rateHz <= 1e9) || rateHz != std::floor(rateHz))
        return;
    const auto rate = static_cast<uint64_t>(rateHz);
    uint64_t power = 1;
    // The smallest power wins: 500000 first divides 10^6, giving step 2 and 6 places, so index 3
    // is 6 * 10^-6. 48000 has a factor of 3 and divides none.
    for (int places = 0; places <= MostPlaces; ++places, power *= 10)
        if (power % rate == 0) {
            step_ = power / rate;
            places_ = places;
            return;
        }
}

char *SampleTimeText::Write(char *p, char *end, uint64_t index) const {
    if (!Counted(index))
        return std::to_chars(p, end, static_cast<double>(index) / rateHz_).ptr;
    // The value is digits * 10^exponent, digits without trailing zeros.
    uint64_t digits = index * step_;
    // Zero returns here because the loop below would never end on it.
    if (digits == 0) {
        *p++ = '0';
        return p;
    }
    int exponent = -places_;
    while (digits % 10 == 0) {
        digits /= 10;
        ++exponent;
    }
    const int n = DigitCount(digits);
    // As std::to_chars: fixed notation unless scientific is shorter.
    const int scientificExponent = exponent + n - 1;
    const int absExponent = scientificExponent < 0 ? -scientificExponent : scientificExponent;
    const int scientificLength = n + (n > 1 ? 1 : 0) + 2 + (absExponent >= 100 ? 3 : 2);
    const int fixedLength = exponent >= 0 ? n + exponent : (-exponent < n ? n + 1 : 2 - exponent);
    // A tie goes to fixed. 6 * 10^-6 takes 8 characters as 0.000006 but 5 as 6e-06, so it is
    // written scientific.
    if (fixedLength <= scientificLength) {
        if (exponent >= 0) {
            p = Digits(p, digits, n);
            for (int i = 0; i < exponent; ++i)
                *p++ = '0';
        } else if (-exponent < n) {
            const int whole = n + exponent;
            char *const start = p;
            // Written one place to the right, so that moving the whole digits back opens the gap
            // for the point: 1234 with exponent -3 becomes 1.234.
            Digits(p + 1, digits, n);
            for (int i = 0; i < whole; ++i)
                start[i] = start[i + 1];
            start[whole] = '.';
            p = start + n + 1;
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int i = 0; i < -exponent - n; ++i)
                *p++ = '0';
            p = Digits(p, digits, n);
        }
        return p;
    }
    char *const start = p;
    Digits(p + 1, digits, n);
    start[0] = start[1];
    p = start + 1;
    if (n > 1) {
        *p++ = '.';
        p = start + n + 1;
    }
    *p++ = 'e';
    *p++ = scientificExponent < 0 ? '-' : '+';
    return Digits(p, static_cast<uint64_t>(absExponent), absExponent >= 100 ? 3 : 2);
}

} // namespace tornavex
