/*
 * Builds the simulator's settings by laying environment values over two default boards. The lookup
 * is a parameter, so a caller can supply values without touching the process environment. The
 * board count is applied first because it rebuilds the list; names and identifiers then land on
 * that list by position. A value that fails its check leaves what was there.
 */
#include "sim/SimControl.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace quorlan_sim {

namespace {

constexpr int MaxBoards = 16;
constexpr size_t MaxNameLength = 255;

// Calls each(index, item) for the comma-separated items of s.
template <typename F> void ForEachItem(std::string_view s, F each) {
    // Runs at least once: an empty string gives one empty item, and "a,,b" gives an empty item at
    // index 1, so later items keep their positions.
    for (size_t i = 0;; ++i) {
        const auto comma = s.find(',');
        each(i, quorlan_model::TrimSetting(s.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return;
        }
        s.remove_prefix(comma + 1);
    }
}

bool Printable(std::string_view s) {
    for (const char c : s) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters; with it, UTF-8 names pass.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

BoardInfo DefaultBoard(size_t index) {
    // One identifier wider than four hex digits, as some boards report.
    constexpr uint32_t Ids[] = {0x51A0, 0x51A001};
    // Index 1 takes 0x51A001 from the table and index 2 gets 0x51A002 from the sum, so the
    // identifiers stay distinct.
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
    // Assigns the base part alone, so the boards set above survive.
    static_cast<quorlan_model::ModelSettings &>(s) =
        quorlan_model::ModelSettingsFromEnvironment(lookup);
    auto get = [&lookup](const char *name) -> std::optional<std::string_view> {
        const char *v = lookup(name);
        if (v == nullptr) {
            return std::nullopt;
        }
        return std::string_view(v);
    };

    if (auto v = get("QUORLAN_SIM_BOARDS")) {
        // Zero is accepted and leaves no boards; 17 is ignored and the default two stay.
        if (auto n = quorlan_model::ParseUnsignedSetting(*v); n && *n <= MaxBoards) {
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
            // The bound is tested before the cast, which would wrap 0x100000000 to 0.
            if (auto id = quorlan_model::ParseUnsignedSetting(text);
                i < s.boards.size() && id && *id <= 0xFFFFFFFF) {
                s.boards[i].id = static_cast<uint32_t>(*id);
            }
        });
    }
    return s;
}

Settings SettingsFromEnvironment() {
    return SettingsFromEnvironment([](const char *name) { return std::getenv(name); });
}

} // namespace quorlan_sim
