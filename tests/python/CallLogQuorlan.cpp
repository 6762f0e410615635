// A libQuorlan.so that passes every call on to the simulated boards and logs each one but
// the data register's reads to the file QUORLAN_CALL_LOG names: what a script sent to the
// board, in order, as the recording fake shows it to the C++ tests. It takes the simulated
// library's place through LD_LIBRARY_PATH, as a vendor's library would.
#include "Quorlan.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Only PIO_In32 compares against this; a write to the same offset is still logged.
constexpr uint32_t DataOffset = 0x30;

// The pointer types come from the header's own declarations, so a changed signature there reaches
// these members and the calls through them without an edit here.
struct Simulated {
    decltype(&BRD_GetHighestBoardIndex) highest;
    decltype(&BRD_GetNameA) name;
    decltype(&BRD_GetDeviceID) id;
    decltype(&BRD_Reset) reset;
    decltype(&PIO_In32) in32;
    decltype(&PIO_Out32) out32;
    decltype(&ADC_SetRate) setRate;
};

// A missing symbol ends the process at once, with its name on stderr, instead of leaving a null
// pointer to be called later.
template <class F> void Find(void *library, const char *symbol, F &f) {
    f = reinterpret_cast<F>(dlsym(library, symbol));
    if (f == nullptr) {
        std::fprintf(stderr, "call log: %s is not in %s\n", symbol, TORNAVEX_SIM_LIBRARY);
        std::abort();
    }
}

const Simulated &Sim() {
    // A local static is set up once, on the first call, even if several threads arrive together.
    // The library handle is never closed, so the pointers stay valid until the process ends.
    static const Simulated sim = [] {
        // The library exports the same names as this one. RTLD_LOCAL keeps them out of the global
        // lookup, and Find asks this handle for them, so a call can't come back here and recurse.
        void *library = dlopen(TORNAVEX_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "call log: %s\n", dlerror());
            std::abort();
        }
        Simulated s{};
        Find(library, "BRD_GetHighestBoardIndex", s.highest);
        Find(library, "BRD_GetNameA", s.name);
        Find(library, "BRD_GetDeviceID", s.id);
        Find(library, "BRD_Reset", s.reset);
        Find(library, "PIO_In32", s.in32);
        Find(library, "PIO_Out32", s.out32);
        Find(library, "ADC_SetRate", s.setRate);
        return s;
    }();
    return sim;
}

// The format attribute lets the compiler check each call's arguments against its format string.
__attribute__((format(printf, 1, 2))) void Log(const char *format, ...) {
    static std::mutex mutex;
    // The variable is read on each call. Unset or empty turns logging off, and the board calls
    // still go through.
    const char *path = std::getenv("QUORLAN_CALL_LOG");
    if (path == nullptr || *path == '\0')
        return;
    // Held from opening to closing, so lines from two threads can't mix.
    std::lock_guard lock(mutex);
    // Append mode and a close after each line leave every finished line in the file even if the
    // script is killed at the next call.
    FILE *file = std::fopen(path, "a");
    if (file == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

} // namespace

extern "C" {

// The three board queries, this one and the two below, pass straight through and leave no line in
// the log.
QUORLAN_API int32_t BRD_GetHighestBoardIndex(void) {
    return Sim().highest();
}

QUORLAN_API uint32_t BRD_GetNameA(int64_t device, uint32_t capacity, char *name, uint32_t *length) {
    return Sim().name(device, capacity, name, length);
}

QUORLAN_API uint32_t BRD_GetDeviceID(int64_t device, uint32_t *id) {
    return Sim().id(device, id);
}

QUORLAN_API uint32_t BRD_Reset(int64_t device) {
    // Logged before the call is passed on, here and below, so a call that hangs or crashes still
    // shows as the last line.
    Log("Reset %lld", static_cast<long long>(device));
    return Sim().reset(device);
}

QUORLAN_API uint32_t PIO_In32(int64_t device, uint32_t offset) {
    if (offset != DataOffset)
        Log("In32 %lld 0x%X", static_cast<long long>(device), offset);
    return Sim().in32(device, offset);
}

QUORLAN_API uint32_t PIO_Out32(int64_t device, uint32_t offset, uint32_t value) {
    Log("Out32 %lld 0x%X 0x%08X", static_cast<long long>(device), offset, value);
    return Sim().out32(device, offset, value);
}

QUORLAN_API uint32_t ADC_SetRate(int64_t device, uint32_t reserved, double rateHz) {
    // 17 significant digits are enough to give back the exact double, so a test can compare the
    // rate without a tolerance.
    Log("SetRate %lld %u %.17g", static_cast<long long>(device), reserved, rateHz);
    return Sim().setRate(device, reserved, rateHz);
}
}
