#include "stream/Poll.h"

#include "Quorlan.h"
#include "RegTable.h"

#include <algorithm>

namespace tornavex {

bool NothingToRead(uint32_t count) {
    return count == 0 || count == CountInvalid || count == CountNotStarted;
}

uint64_t ReadSamples(int64_t device, uint32_t n, SampleStream &stream, const PollBudget &budget) {
    using namespace std::chrono_literals;
    // The clock is looked at between batches; a batch grows while reads are quick and
    // shrinks when they turn slow, so the budget is kept without a clock call per read.
    // The cap bounds the overrun when a board's reads turn slow within a batch.
    constexpr uint64_t MaxStride = 256;
    std::vector<uint32_t> &buffer = stream.Buffer();
    if (buffer.size() < StreamBlock)
        buffer.resize(StreamBlock);
    // Written through a local pointer whose address never escapes, so the library calls
    // between the stores can't force it out to memory.
    uint32_t *const block = buffer.data();
    uint64_t filled = 0;
    const auto start = budget.now();
    auto lastCheck = start;
    uint64_t stride = 1;
    uint64_t read = 0;
    while (read < n) {
        const uint64_t batch = std::min({stride, n - read, StreamBlock - filled});
        uint32_t *out = block + filled;
        for (uint64_t i = 0; i < batch; ++i)
            out[i] = PIO_In32(device, DataOffset);
        filled += batch;
        read += batch;
        if (filled == StreamBlock) {
            stream.Feed({block, filled});
            filled = 0;
        }
        if (read == n)
            break;
        const auto now = budget.now();
        if (now - start >= budget.limit)
            break;
        if (now - lastCheck < 1ms)
            stride = std::min(stride * 2, MaxStride);
        else
            stride = std::max<uint64_t>(stride / 2, 1);
        lastCheck = now;
    }
    stream.Feed({block, filled});
    return read;
}

} // namespace tornavex
