// The seven C functions over the process-wide board set. One mutex serialises every call,
// so calls may come from any thread.
#include "Quorlan.h"
#include "RegTable.h"
#include "sim/SimControl.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace quorlan_sim {

namespace {

// The mutex guards the other members. Build and Find do not take it themselves, so callers must
// hold it.
struct Registry {
    std::mutex mutex;
    // Kept here as well as in the boards, so that a later Build hands the same clock to new ones.
    Clock clock = SteadyNow;
    bool built = false;
    std::vector<std::unique_ptr<Board>> boards;

    // Destroys the previous boards, so a pointer from Find must not outlive the lock under which
    // it was obtained.
    void Build(const Settings &s) {
        boards.clear();
        for (size_t i = 0; i < s.boards.size(); ++i) {
            boards.push_back(std::make_unique<Board>(s.boards[i], s.plant, s.noiseVolts,
                                                     BoardSeed(s.seed, i), clock));
            // Once is enough, because a board reset restarts the hum's phase but keeps its
            // frequency and amplitude.
            boards.back()->Model().SetHum(s.humHz, s.humVolts);
        }
        built = true;
    }

    Board *Find(int64_t device) {
        // The environment is read at the first lookup, not at load; a Configure call before that
        // replaces it entirely.
        if (!built) {
            Build(SettingsFromEnvironment());
        }
        if (device < 0 || static_cast<uint64_t>(device) >= boards.size()) {
            return nullptr;
        }
        return boards[static_cast<size_t>(device)].get();
    }
};

// A function-local static is constructed once, on first use, even when several threads arrive
// together.
Registry &TheRegistry() {
    static Registry registry;
    return registry;
}

uint32_t Code(Status s) {
    return static_cast<uint32_t>(s);
}

} // namespace

void SetClock(Clock now) {
    Registry &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // An empty clock falls back to SteadyNow, so the boards are not handed one they cannot call.
    r.clock = now ? std::move(now) : Clock(SteadyNow);
    for (auto &b : r.boards) {
        b->SetClock(r.clock);
    }
}

void ResetClock() {
    SetClock(SteadyNow);
}

// Builds new boards, so register contents and queued samples of the old set are lost.
void Configure(const Settings &settings) {
    Registry &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.Build(settings);
}

} // namespace quorlan_sim

using quorlan_sim::Code;
using quorlan_sim::Status;
using quorlan_sim::TheRegistry;

extern "C" {

int32_t BRD_GetHighestBoardIndex(void) {
    auto &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.Find(-1); // builds the set on first use
    // An empty set gives -1, the negative answer that means no board.
    return static_cast<int32_t>(r.boards.size()) - 1;
}

uint32_t BRD_GetNameA(int64_t device, uint32_t capacity, char *name, uint32_t *length) {
    // Zero capacity is refused because there is no room for the terminator and capacity - 1 would
    // wrap around.
    if (name == nullptr || length == nullptr || capacity == 0) {
        if (length != nullptr) {
            *length = 0;
        }
        return Code(Status::InvalidArgument);
    }
    auto &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const quorlan_sim::Board *b = r.Find(device);
    if (b == nullptr) {
        name[0] = '\0';
        *length = 0;
        return Code(Status::NoSuchBoard);
    }
    // The length counts the characters copied, without the terminator.
    const std::string &full = b->Name();
    // One place is reserved for the terminator: with capacity 5, an eight-character name yields
    // four characters and Truncated, still a terminated string.
    const size_t n = std::min<size_t>(full.size(), capacity - 1);
    std::memcpy(name, full.data(), n);
    name[n] = '\0';
    *length = static_cast<uint32_t>(n);
    return Code(n < full.size() ? Status::Truncated : Status::Ok);
}

uint32_t BRD_GetDeviceID(int64_t device, uint32_t *id) {
    if (id == nullptr) {
        return Code(Status::InvalidArgument);
    }
    auto &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const quorlan_sim::Board *b = r.Find(device);
    // On failure the caller's id is left untouched.
    if (b == nullptr) {
        return Code(Status::NoSuchBoard);
    }
    *id = b->Id();
    return Code(Status::Ok);
}

uint32_t BRD_Reset(int64_t device) {
    auto &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    quorlan_sim::Board *b = r.Find(device);
    if (b == nullptr) {
        return Code(Status::NoSuchBoard);
    }
    b->Reset();
    return Code(Status::Ok);
}

uint32_t PIO_In32(int64_t device, uint32_t offset) {
    auto &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    quorlan_sim::Board *b = r.Find(device);
    // There is no status to return, so a missing board reads as all ones. A data word with both
    // codes at -1 looks the same.
    return b == nullptr ? tornavex::CountInvalid : b->Read(offset);
}

uint32_t PIO_Out32(int64_t device, uint32_t offset, uint32_t value) {
    auto &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    quorlan_sim::Board *b = r.Find(device);
    return Code(b == nullptr ? Status::NoSuchBoard : b->Write(offset, value));
}

uint32_t ADC_SetRate(int64_t device, uint32_t reserved, double rateHz) {
    auto &r = TheRegistry();
    std::lock_guard lock(r.mutex);
    quorlan_sim::Board *b = r.Find(device);
    // The board is checked first, so a bad index reports NoSuchBoard even when reserved is
    // nonzero.
    if (b == nullptr) {
        return Code(Status::NoSuchBoard);
    }
    return Code(reserved != 0 ? Status::InvalidArgument : b->SetRate(rateHz));
}

} // extern "C"
