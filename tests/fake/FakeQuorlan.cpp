/*
 * Answers the board library's C calls from one shared state that a test fills in beforehand and
 * inspects afterwards. Each call is logged with its time before it is answered, except register
 * reads while logReads is off. The device number indexes the board list for the name and
 * identifier calls; the other calls accept whatever device they are given. Boards, counters and
 * log carry over between tests until Reset is called.
 */
#include "fake/FakeQuorlan.h"

#include "Quorlan.h"
#include "RegTable.h"

#include <algorithm>
#include <cstring>

namespace fake {

State &Fake() {
    static State state;
    return state;
}

void Reset() {
    // Also drops an installed read function, so a LagBoard has to be installed again after this.
    Fake() = State{};
}

std::vector<Call> Calls(Fn fn) {
    std::vector<Call> calls;
    for (const Call &call : Fake().log)
        if (call.fn == fn)
            calls.push_back(call);
    return calls;
}

namespace {

void Log(Call call) {
    call.at = std::chrono::steady_clock::now();
    Fake().log.push_back(call);
}

Board *Find(int64_t device) {
    auto &boards = Fake().boards;
    // Compared while still signed: cast first, -1 would become a huge index.
    if (device < 0 || device >= static_cast<int64_t>(boards.size()))
        return nullptr;
    return &boards[static_cast<size_t>(device)];
}

} // namespace

} // namespace fake

using namespace fake;

extern "C" {

int32_t BRD_GetHighestBoardIndex(void) {
    Log({Fn::HighestIndex});
    return Fake().highest.value_or(static_cast<int32_t>(Fake().boards.size()) - 1);
}

uint32_t BRD_GetNameA(int64_t device, uint32_t capacity, char *name, uint32_t *length) {
    Log({Fn::GetName, device, capacity});
    const Board *board = Find(device);
    if (board == nullptr)
        return 2;
    if (board->nameStatus != 0)
        return board->nameStatus;
    if (name == nullptr || length == nullptr || capacity == 0)
        return 3;
    if (board->terminated) {
        // One byte is kept for the terminator: with capacity 8, "Fake Board" is cut to seven
        // characters while the reported length stays 10.
        const size_t n = std::min<size_t>(board->name.size(), capacity - 1);
        std::memcpy(name, board->name.data(), n);
        name[n] = '\0';
    } else {
        // The name repeats to the end: "AB" with capacity 5 gives ABABA.
        for (uint32_t i = 0; i < capacity; ++i)
            name[i] = board->name.empty() ? 'X' : board->name[i % board->name.size()];
    }
    *length = board->reportedLength.value_or(static_cast<uint32_t>(board->name.size()));
    return 0;
}

uint32_t BRD_GetDeviceID(int64_t device, uint32_t *id) {
    Log({Fn::GetDeviceId, device});
    const Board *board = Find(device);
    if (board != nullptr && board->id)
        *id = *board->id;
    return 0;
}

uint32_t BRD_Reset(int64_t device) {
    Log({Fn::Reset, device});
    return 0;
}

uint32_t PIO_In32(int64_t device, uint32_t offset) {
    State &state = Fake();
    ++state.reads;
    if (state.logReads)
        Log({Fn::In32, device, offset});
    if (state.read)
        return state.read(device, offset);
    if (offset == tornavex::CountOffset)
        return state.count;
    if (offset == tornavex::DataOffset)
        return state.nextSample++;
    return 0;
}

uint32_t PIO_Out32(int64_t device, uint32_t offset, uint32_t value) {
    Log({Fn::Out32, device, offset, value});
    return 0;
}

uint32_t ADC_SetRate(int64_t device, uint32_t reserved, double rateHz) {
    Log({Fn::SetRate, device, 0, reserved, rateHz});
    return fake::Fake().rateStatus;
}
}
