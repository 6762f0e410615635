/*
 * Turns setting texts into a ModelSettings that starts from the struct's defaults. The parsers
 * trim their input and return nullopt unless the whole text is a number they accept; the
 * environment reader then keeps the default of just that field, so one bad setting leaves the
 * others in force. BoardSeed stands apart and spreads one configured seed over several boards.
 */
#include "model/ModelSettings.h"

#include <charconv>
#include <cstdlib>

namespace quorlan_model {

std::string_view TrimSetting(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // A non-blank character exists at this point, so the second search succeeds too; "  5 " gives
    // first 2, last 2 and length 1.
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::optional<uint64_t> ParseUnsignedSetting(std::string_view s) {
    s = TrimSetting(s);
    int base = 10;
    // from_chars does not take a 0x prefix, so it is removed here. A bare "0x" keeps base 10 and
    // fails at the x; "010" is decimal ten.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // The end check rejects trailing text such as "12abc", and ec reports values beyond 64 bits.
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseDoubleSetting(std::string_view s, double lo, double hi) {
    s = TrimSetting(s);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The range test is negated so that NaN, which from_chars can parse, fails it and is rejected.
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() ||
        !(value >= lo && value <= hi)) {
        return std::nullopt;
    }
    return value;
}

ModelSettings
ModelSettingsFromEnvironment(const std::function<const char *(const char *)> &lookup) {
    ModelSettings s;
    // The view borrows the looked-up string, so each setting is parsed before the next lookup.
    auto get = [&lookup](const char *name) -> std::optional<std::string_view> {
        const char *v = lookup(name);
        if (v == nullptr) {
            return std::nullopt;
        }
        return std::string_view(v);
    };
    if (auto v = get("QUORLAN_SIM_PLANT_GAIN")) {
        s.plant.gain = ParseDoubleSetting(*v, -100.0, 100.0).value_or(s.plant.gain);
    }
    if (auto v = get("QUORLAN_SIM_PLANT_HZ")) {
        s.plant.resonanceHz = ParseDoubleSetting(*v, 0.001, 1e9).value_or(s.plant.resonanceHz);
    }
    if (auto v = get("QUORLAN_SIM_PLANT_DAMPING")) {
        // Open interval: an undamped or overdamped plant is outside the model.
        if (auto z = ParseDoubleSetting(*v, 0.0, 1.0); z && *z > 0.0 && *z < 1.0) {
            s.plant.damping = *z;
        }
    }
    if (auto v = get("QUORLAN_SIM_PLANT_DELAY")) {
        // The upper bound also keeps the cast to int in range. "2.5" is ignored because parsing
        // stops at the point.
        if (auto d = ParseUnsignedSetting(*v); d && *d <= uint64_t(MaxDelaySamples)) {
            s.plant.delaySamples = static_cast<int>(*d);
        }
    }
    if (auto v = get("QUORLAN_SIM_NOISE")) {
        s.noiseVolts = ParseDoubleSetting(*v, 0.0, 10.0).value_or(s.noiseVolts);
    }
    if (auto v = get("QUORLAN_SIM_HUM_HZ")) {
        if (auto hz = ParseDoubleSetting(*v, 0.0, 1e9); hz && *hz > 0.0) {
            s.humHz = *hz;
        }
    }
    if (auto v = get("QUORLAN_SIM_HUM_V")) {
        s.humVolts = ParseDoubleSetting(*v, 0.0, 10.0).value_or(s.humVolts);
    }
    if (auto v = get("QUORLAN_SIM_SEED")) {
        s.seed = ParseUnsignedSetting(*v).value_or(s.seed);
    }
    return s;
}

ModelSettings ModelSettingsFromEnvironment() {
    return ModelSettingsFromEnvironment([](const char *name) { return std::getenv(name); });
}

// Distinct indices give distinct seeds: the odd multiplier separates them and each mixing step is
// reversible. Using index + 1 keeps board 0 from mixing the bare seed.
uint64_t BoardSeed(uint64_t seed, uint64_t index) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace quorlan_model
