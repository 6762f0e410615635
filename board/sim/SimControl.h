// In-process control of the simulated boards behind the seven C functions of Quorlan.h,
// and the Board class itself for tests that drive one board with their own clock.
// docs/simulator.md describes the model, the register semantics and the settings.
#pragma once

#include "model/Loop.h"
#include "model/ModelSettings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorlan_sim {

// The loop, the plant and their settings live in the model library, shared with the
// console's offline analysis.
using namespace quorlan_model;

// Monotonic time since an arbitrary origin.
using Clock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds SteadyNow();

// Statuses returned by the C functions (0 is success).
enum class Status : uint32_t {
    Ok = 0,
    InvalidArgument = 1, // null pointer, zero capacity, reserved != 0, rate out of range
    NoSuchBoard = 2,     // the device index names no board
    BadOffset = 3,       // unaligned, outside the register space, or a read-only register
    Truncated = 4,       // the name did not fit: a terminated prefix was copied
};

// Register map beyond the offsets the console knows (see RegTable.h for those).
inline constexpr uint32_t IdOffset = 0x00;        // read-only: the device identifier
inline constexpr uint32_t StatusOffset = 0x20;    // read-only: StatusRunning | StatusOverflow
inline constexpr uint32_t RegisterSpace = 0x1000; // bytes; 1024 words per board

inline constexpr uint32_t StatusRunning = 1u << 0;
inline constexpr uint32_t StatusOverflow = 1u << 1; // sticky until reset

// Start command bits; all others are reserved and ignored.
inline constexpr uint32_t StartChannel1 = 1u << 0; // channel 1 in the sample (else 0)
inline constexpr uint32_t StartChannel2 = 1u << 1;
inline constexpr uint32_t StartDac1 = 1u << 8; // channel 1 half holds the DAC code
inline constexpr uint32_t StartDac2 = 1u << 9;
inline constexpr uint32_t StartRun = 1u << 17; // set: acquire; clear: stop

// Control Command (row 0) bits: closed loop per channel.
inline constexpr uint32_t ControlLoop1 = 1u << 0;
inline constexpr uint32_t ControlLoop2 = 1u << 1;

inline constexpr uint32_t FifoDepth = 65536; // samples per board
// After a long unread gap, at most this many discarded steps are computed beyond the
// FIFO's free room; older ones are skipped, so one count read costs bounded work.
inline constexpr uint64_t CatchUpSteps = 65536;

inline constexpr double MinRateHz = 1.0;
inline constexpr double MaxRateHz = 10'000'000.0;
inline constexpr double PowerOnRateHz = 1000.0;

struct BoardInfo {
    std::string name;
    uint32_t id = 0;
};

// The model's settings (plant, noise, seed) and the board set.
struct Settings : ModelSettings {
    std::vector<BoardInfo> boards;
};

// Two boards, default plant and noise.
Settings DefaultSettings();
// The defaults overridden by QUORLAN_SIM_* variables; malformed or out-of-range values
// are ignored. lookup stands in for std::getenv.
Settings SettingsFromEnvironment(const std::function<const char *(const char *)> &lookup);
Settings SettingsFromEnvironment();

// One simulated board. Not thread-safe by itself: the C functions serialise access.
class Board {
public:
    Board(BoardInfo info, const Plant &plant, double noiseVolts, uint64_t seed,
          Clock clock = SteadyNow);

    const std::string &Name() const { return info_.name; }
    uint32_t Id() const { return info_.id; }
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    void Reset(); // back to the power-on state
    uint32_t Read(uint32_t offset);
    Status Write(uint32_t offset, uint32_t value);
    Status SetRate(double hz);
    double Rate() const { return static_cast<double>(rateMilliHz_) / 1000.0; }

    Loop &Model() { return loop_; }

private:
    void CatchUp();
    uint32_t Pop();
    void Push(const std::array<ChannelOut, 2> &out);

    BoardInfo info_;
    Clock clock_;
    Loop loop_;
    std::vector<uint32_t> regs_;
    std::unique_ptr<uint32_t[]> fifo_;
    uint32_t head_ = 0, fill_ = 0;
    uint32_t status_ = 0;
    bool started_ = false; // count shows the fill once acquisition has started
    uint64_t rateMilliHz_ = 0;
    std::chrono::nanoseconds epoch_{};
    uint64_t stepsSinceEpoch_ = 0;
};

// The process-wide board set behind the C functions. Each call takes one lock.
void SetClock(Clock now);
void ResetClock(); // back to steady_clock
// Rebuilds the set: every board at power-on. Without a call the first C call builds the
// set from SettingsFromEnvironment().
void Configure(const Settings &settings);

} // namespace quorlan_sim
