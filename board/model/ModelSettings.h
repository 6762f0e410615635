// What the loop model needs from the QUORLAN_SIM_* settings: the plant, the sensor noise
// and the seed. The simulated board library and the console's offline run read them
// through here, so both run the same plant.
#pragma once

#include "model/Loop.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quorlan_model {

struct ModelSettings {
    Plant plant;
    double noiseVolts = 0.001; // RMS at the sensor
    uint64_t seed = 1;
    // A sine at the plant's output, amplitude in volts; off while either is 0.
    double humHz = 0;
    double humVolts = 0;
};

// The defaults overridden by QUORLAN_SIM_PLANT_GAIN, _PLANT_HZ, _PLANT_DAMPING,
// _PLANT_DELAY, _NOISE, _SEED, _HUM_HZ and _HUM_V; a malformed or out-of-range value is ignored.
// lookup stands in for std::getenv.
ModelSettings ModelSettingsFromEnvironment(const std::function<const char *(const char *)> &lookup);
ModelSettings ModelSettingsFromEnvironment();

// The noise seed of board `index`: distinct and reproducible per board from one setting.
uint64_t BoardSeed(uint64_t seed, uint64_t index);

// The setting texts' rules, shared with the board list settings: spaces and tabs trimmed,
// decimal or 0x hexadecimal unsigned, decimal real within [lo, hi]; nothing else parses.
std::string_view TrimSetting(std::string_view s);
std::optional<uint64_t> ParseUnsignedSetting(std::string_view s);
std::optional<double> ParseDoubleSetting(std::string_view s, double lo, double hi);

} // namespace quorlan_model
