// Preloaded into the real program by scripts/scope-e2e.sh: looks at board 0's status
// register every 20 ms through the loaded board library and writes what it saw to
// $QUORLAN_PROBE_OUT, so a run can be checked for FIFO overflow from outside. It adds no
// board function of its own: the calls go to whatever library the program loaded.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using In32 = uint32_t (*)(int64_t, uint32_t);
constexpr uint32_t StatusOffset = 0x20;

// At exit the board library's state goes away: no call may be under way then or after.
std::mutex calling;
bool exiting = false;

void StopCalling() {
    std::lock_guard lock(calling);
    exiting = true;
}

// Rewrites the file each time, with when (ms after start) the overflow bit first showed.
void Watch(const char *path) {
    const auto start = std::chrono::steady_clock::now();
    long long overflowAt = -1, runningAt = -1;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto in32 = reinterpret_cast<In32>(dlsym(RTLD_DEFAULT, "PIO_In32"));
        if (in32 == nullptr)
            continue;
        uint32_t status = 0;
        {
            std::lock_guard lock(calling);
            if (exiting)
                return;
            status = in32(0, StatusOffset);
        }
        // Registered after the library's first call, so it runs before the library's
        // own clean-up.
        static const bool registered = std::atexit(StopCalling) == 0;
        (void)registered;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        if ((status & 2u) != 0 && overflowAt < 0)
            overflowAt = ms;
        if ((status & 2u) == 0)
            overflowAt = -1; // a reset clears it
        if ((status & 1u) == 0)
            runningAt = -1;
        else if (runningAt < 0)
            runningAt = ms;
        // Written aside and renamed, so a reader never finds the file half written.
        const std::string aside = std::string(path) + ".tmp";
        if (FILE *out = std::fopen(aside.c_str(), "w")) {
            std::fprintf(out, "status=0x%X running=%u overflow=%u", status, status & 1u,
                         (status >> 1) & 1u);
            if (overflowAt >= 0)
                std::fprintf(out, " (%lld ms after the start, running for %lld ms)",
                             overflowAt - runningAt, static_cast<long long>(ms - runningAt));
            std::fprintf(out, "\n");
            std::fclose(out);
            std::rename(aside.c_str(), path);
        }
    }
}

struct Start {
    Start() {
        if (const char *path = std::getenv("QUORLAN_PROBE_OUT"))
            std::thread(Watch, path).detach();
    }
} start;

} // namespace
