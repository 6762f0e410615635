/*
 * Simulates one board behind its register space, without a thread: time advances only when a call
 * asks for it. CatchUp turns the clock time since the epoch into a number of loop steps and queues
 * their results in a ring FIFO that data reads drain. Writes and rate changes catch up first, so
 * earlier samples keep the earlier settings. Nothing here locks; the C functions call in under
 * their mutex.
 */
#include "RegTable.h"
#include "sim/SimControl.h"

#include <algorithm>
#include <cmath>

namespace quorlan_sim {

namespace {

constexpr uint32_t FifoMask = FifoDepth - 1;
static_assert((FifoDepth & FifoMask) == 0, "the ring index wraps with a mask");

// Covers 56 words from 0x80, so 0x15C is the last parameter offset and 0x160 is outside.
constexpr bool IsParam(uint32_t offset) {
    return offset >= tornavex::ParamBase && offset < tornavex::ParamOffset(tornavex::RegCount);
}

} // namespace

std::chrono::nanoseconds SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

Board::Board(BoardInfo info, const Plant &plant, double noiseVolts, uint64_t seed, Clock clock)
    : info_(std::move(info)), clock_(std::move(clock)), loop_(plant, noiseVolts, seed),
      regs_(RegisterSpace / 4), fifo_(std::make_unique<uint32_t[]>(FifoDepth)) {
    Reset();
}

void Board::Reset() {
    std::fill(regs_.begin(), regs_.end(), 0u);
    loop_.Reset();
    // Power-on parameters are the table's defaults, so a board started without a
    // parameter load still runs a sensible loop.
    for (int row = 0; row < tornavex::RegCount; ++row) {
        // The word goes to both the register file and the loop, which holds its own converted
        // copy; updating one alone would make reads disagree with the running loop.
        const uint32_t word = tornavex::DefaultWord(row);
        regs_[tornavex::ParamOffset(row) / 4] = word;
        loop_.SetParam(row, word);
    }
    rateMilliHz_ = static_cast<uint64_t>(PowerOnRateHz * 1000.0);
    loop_.SetRate(Rate());
    // Old words stay in the ring storage, but a zero fill makes them unreachable.
    head_ = fill_ = 0;
    status_ = 0;
    started_ = false;
    epoch_ = {};
    stepsSinceEpoch_ = 0;
}

uint32_t Board::Read(uint32_t offset) {
    if ((offset & 3u) != 0 || offset >= RegisterSpace) {
        return tornavex::CountInvalid;
    }
    switch (offset) {
    case IdOffset:
        return info_.id;
    case StatusOffset:
        CatchUp();
        return status_;
    case tornavex::CountOffset:
        // Tests started_, not the running bit, so samples left after a stop can still be counted
        // and read.
        if (!started_) {
            return tornavex::CountNotStarted;
        }
        CatchUp();
        return fill_;
    case tornavex::DataOffset:
        // Readers normally read the count first; only an empty FIFO consults the clock.
        if (fill_ == 0) {
            CatchUp();
        }
        return Pop();
    default:
        return regs_[offset / 4];
    }
}

Status Board::Write(uint32_t offset, uint32_t value) {
    if ((offset & 3u) != 0 || offset >= RegisterSpace || offset == IdOffset ||
        offset == StatusOffset || offset == tornavex::CountOffset ||
        offset == tornavex::DataOffset) {
        return Status::BadOffset;
    }
    // Samples due before this write were taken with the old settings.
    CatchUp();
    regs_[offset / 4] = value;
    if (offset == tornavex::StartOffset) {
        // Clearing the run bit only pauses: the FIFO and loop state stay. Setting it again while
        // running leaves the epoch alone, so the channel selection can change without disturbing
        // the timing.
        if ((value & StartRun) == 0) {
            status_ &= ~StatusRunning;
        } else if ((status_ & StatusRunning) == 0) {
            status_ |= StatusRunning;
            started_ = true;
            // A fresh epoch keeps the paused time from being counted as samples.
            epoch_ = clock_();
            stepsSinceEpoch_ = 0;
        }
    } else if (IsParam(offset)) {
        loop_.SetParam(static_cast<int>((offset - tornavex::ParamBase) / 4), value);
    }
    return Status::Ok;
}

Status Board::SetRate(double hz) {
    // Written negated so that NaN is refused as well.
    if (!(hz >= MinRateHz && hz <= MaxRateHz)) {
        return Status::InvalidArgument;
    }
    CatchUp();
    rateMilliHz_ = static_cast<uint64_t>(std::llround(hz * 1000.0));
    loop_.SetRate(Rate());
    // Steps counted at the old rate cannot be compared with the new one. After 1 s at 1000 Hz, a
    // switch to 100 Hz without this would produce nothing until 10 s, when the due count passed
    // 1000 again.
    if (status_ & StatusRunning) {
        epoch_ = clock_();
        stepsSinceEpoch_ = 0;
    }
    return Status::Ok;
}

void Board::CatchUp() {
    if ((status_ & StatusRunning) == 0) {
        return;
    }
    const auto now = clock_();
    if (now <= epoch_) {
        return;
    }
    // Exact integer count of conversions since the epoch: sample k lands at (k+1)/rate.
    __extension__ using U128 = unsigned __int128;
    const auto elapsed = static_cast<uint64_t>((now - epoch_).count());
    // Nanoseconds times millihertz is 10^12 per sample: 2,500,000 ns at 1,000,000 mHz gives 2. At
    // that rate the product would outgrow 64 bits after about five hours.
    const auto due = static_cast<uint64_t>(U128{elapsed} * rateMilliHz_ / 1'000'000'000'000u);
    if (due <= stepsSinceEpoch_) {
        return;
    }
    uint64_t pending = due - stepsSinceEpoch_;
    stepsSinceEpoch_ = due;

    const uint64_t kept = std::min<uint64_t>(pending, FifoDepth - fill_);
    for (uint64_t i = 0; i < kept; ++i) {
        Push(loop_.Step());
    }
    pending -= kept;
    if (pending == 0) {
        return;
    }
    // Full FIFO: new samples are lost. The loop keeps running, but only the most recent
    // CatchUpSteps of a long gap are computed.
    status_ |= StatusOverflow;
    // The cap bounds the work one call can do after a long gap. The results are dropped; only the
    // loop state moves on.
    for (uint64_t i = std::min(pending, CatchUpSteps); i > 0; --i) {
        loop_.Step();
    }
}

// Expects a free slot, which CatchUp ensures by limiting its count to the space left.
void Board::Push(const std::array<ChannelOut, 2> &out) {
    const uint32_t start = regs_[tornavex::StartOffset / 4];
    auto half = [start](const ChannelOut &ch, uint32_t enable, uint32_t dac) -> uint32_t {
        if ((start & enable) == 0) {
            return 0;
        }
        // The unsigned cast stops a negative code from spreading its sign into the other half:
        // codes -1 and 2 pack as 0xFFFF0002.
        return static_cast<uint16_t>((start & dac) ? ch.dac : ch.adc);
    };
    fifo_[(head_ + fill_) & FifoMask] =
        half(out[0], StartChannel1, StartDac1) << 16 | half(out[1], StartChannel2, StartDac2);
    ++fill_;
}

uint32_t Board::Pop() {
    // An empty FIFO reads as 0, just like a real zero sample, so the count register has to tell
    // them apart.
    if (fill_ == 0) {
        return 0;
    }
    const uint32_t word = fifo_[head_];
    head_ = (head_ + 1) & FifoMask;
    --fill_;
    return word;
}

} // namespace quorlan_sim
