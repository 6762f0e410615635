#include "SimControl.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace quorlan_sim {

namespace {

constexpr int MaxBoards = 16;
constexpr size_t MaxNameLength = 255;

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::optional<uint64_t> ParseUnsigned(std::string_view s) {
    s = Trim(s);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseDouble(std::string_view s, double lo, double hi) {
    s = Trim(s);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() ||
        !(value >= lo && value <= hi)) {
        return std::nullopt;
    }
    return value;
}

// Calls each(index, item) for the comma-separated items of s.
template <typename F> void ForEachItem(std::string_view s, F each) {
    for (size_t i = 0;; ++i) {
        const auto comma = s.find(',');
        each(i, Trim(s.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return;
        }
        s.remove_prefix(comma + 1);
    }
}

bool Printable(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

BoardInfo DefaultBoard(size_t index) {
    // One identifier wider than four hex digits, as some boards report.
    constexpr uint32_t Ids[] = {0x51A0, 0x51A001};
    return {"Quorlan Sim " + std::to_string(index),
            index < 2 ? Ids[index] : 0x51A000u + static_cast<uint32_t>(index)};
}

} // namespace

Settings DefaultSettings() {
    Settings s;
    s.boards = {DefaultBoard(0), DefaultBoard(1)};
    return s;
}

Settings SettingsFromEnvironment(const std::function<const char *(const char *)> &lookup) {
    Settings s = DefaultSettings();
    auto get = [&lookup](const char *name) -> std::optional<std::string_view> {
        const char *v = lookup(name);
        if (v == nullptr) {
            return std::nullopt;
        }
        return std::string_view(v);
    };

    if (auto v = get("QUORLAN_SIM_BOARDS")) {
        if (auto n = ParseUnsigned(*v); n && *n <= MaxBoards) {
            s.boards.clear();
            for (size_t i = 0; i < *n; ++i) {
                s.boards.push_back(DefaultBoard(i));
            }
        }
    }
    if (auto v = get("QUORLAN_SIM_NAMES")) {
        ForEachItem(*v, [&s](size_t i, std::string_view name) {
            if (i < s.boards.size() && !name.empty() && name.size() <= MaxNameLength &&
                Printable(name)) {
                s.boards[i].name = std::string(name);
            }
        });
    }
    if (auto v = get("QUORLAN_SIM_IDS")) {
        ForEachItem(*v, [&s](size_t i, std::string_view text) {
            if (auto id = ParseUnsigned(text); i < s.boards.size() && id && *id <= 0xFFFFFFFF) {
                s.boards[i].id = static_cast<uint32_t>(*id);
            }
        });
    }
    if (auto v = get("QUORLAN_SIM_PLANT_GAIN")) {
        s.plant.gain = ParseDouble(*v, -100.0, 100.0).value_or(s.plant.gain);
    }
    if (auto v = get("QUORLAN_SIM_PLANT_HZ")) {
        if (auto hz = ParseDouble(*v, 0.001, 1e9); hz) {
            s.plant.resonanceHz = *hz;
        }
    }
    if (auto v = get("QUORLAN_SIM_PLANT_DAMPING")) {
        // Open interval: an undamped or overdamped plant is outside the model.
        if (auto z = ParseDouble(*v, 0.0, 1.0); z && *z > 0.0 && *z < 1.0) {
            s.plant.damping = *z;
        }
    }
    if (auto v = get("QUORLAN_SIM_NOISE")) {
        s.noiseVolts = ParseDouble(*v, 0.0, 10.0).value_or(s.noiseVolts);
    }
    if (auto v = get("QUORLAN_SIM_SEED")) {
        s.seed = ParseUnsigned(*v).value_or(s.seed);
    }
    return s;
}

Settings SettingsFromEnvironment() {
    return SettingsFromEnvironment([](const char *name) { return std::getenv(name); });
}

} // namespace quorlan_sim
