/*
 * Cuts the stepped channel's codes into levels at each write of the reference row and looks for an
 * oscillation in each. Event closes one level and opens the next, Consume fills it, and Levels
 * closes the last. The split follows the order of calls alone, so samples before a write must be
 * consumed before its Event.
 */
#include "steps/EdgeOscillations.h"

#include "analysis/Oscillation.h"

#include <cmath>

namespace tornavex {

EdgeOscillations::EdgeOscillations(SampleFormat format, int channel, int row, double rateHz)
    : format_(format), channel_(channel), row_(row), rateHz_(rateHz) {}

void EdgeOscillations::Consume(uint64_t, std::span<const uint32_t> words) {
    if (!inEdge_)
        return;
    for (const uint32_t word : words) {
        const ChannelCodes codes = Decode(format_, word);
        if (codes_.size() == MaxEdgeScan)
            codes_.pop_front();
        codes_.push_back(double(channel_ == 0 ? codes.ch1 : codes.ch2));
    }
}

void EdgeOscillations::Event(const StreamEvent &event) {
    if (event.row != row_)
        return;
    EndEdge();
    inEdge_ = true;
    start_ = event.sample;
}

void EdgeOscillations::EndEdge() {
    if (!inEdge_)
        return;
    const std::vector<double> codes(codes_.begin(), codes_.end());
    const auto o = FindOscillation(codes);
    levels_.push_back({start_, o && std::isfinite(o->Hz(rateHz_)) ? std::optional(o->Hz(rateHz_))
                                                                  : std::nullopt});
    codes_.clear();
    inEdge_ = false;
}

const std::vector<EdgeOscillations::Level> &EdgeOscillations::Levels() {
    // Codes that arrive after this are ignored until the row's next write, so asking mid-level
    // cuts that level short.
    EndEdge();
    return levels_;
}

std::optional<double> EdgeOscillations::HzNear(uint64_t sample) {
    const Level *nearest = nullptr;
    auto distance = [&](const Level &l) {
        return l.sample > sample ? l.sample - sample : sample - l.sample;
    };
    // Equal distances go to the earlier level: with writes at 100 and 200, sample 150 takes the
    // one at 100.
    for (const Level &l : Levels())
        if (nearest == nullptr || distance(l) < distance(*nearest))
            nearest = &l;
    return nearest ? nearest->hz : std::nullopt;
}

} // namespace tornavex
