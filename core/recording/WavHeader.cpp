/*
 * Finds the format chunk of a RIFF/WAVE file by stepping from chunk header to chunk header, and
 * overwrites it only if it is the extensible integer PCM form. Reads and writes name their
 * offsets, so the descriptor's file position stays where it was. Whatever does not match, or
 * cannot be read, ends in Done with the file unchanged.
 */
#include "recording/WavHeader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace tornavex {

namespace {

uint32_t Le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The extensible form's sub-format for integer PCM: 00000001-0000-0010-8000-00aa00389b71.
constexpr unsigned char PcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

QString Reason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

Outcome MakePlainPcm(int fd) {
    unsigned char head[12];
    if (::pread(fd, head, sizeof head, 0) != ssize_t(sizeof head))
        return Done{};
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return Done{};
    // The chunks in order, up to the format chunk.
    off_t at = 12;
    // The bound keeps a long run of other chunks from being walked to the end of the file.
    for (int chunks = 0; chunks < 64; ++chunks) {
        unsigned char chunk[8 + 40];
        if (::pread(fd, chunk, 8, at) != 8)
            return Done{};
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) != 0) {
            // Chunk bodies are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14
            // bytes.
            at += 8 + off_t(size) + (size & 1);
            continue;
        }
        if (size != 40 || ::pread(fd, chunk + 8, 40, at + 8) != 40)
            return Done{};
        const bool extensible = chunk[8] == 0xFE && chunk[9] == 0xFF;
        if (!extensible || std::memcmp(chunk + 8 + 24, PcmGuid, sizeof PcmGuid) != 0)
            return Done{};
        // Tag 1, the same channels, rate, byte rate, block and bits; then 16 bytes of JUNK.
        unsigned char plain[8 + 16 + 8 + 16] = {};
        std::memcpy(plain, "fmt ", 4);
        PutLe32(plain + 4, 16);
        // Both forms share these first 16 bytes except for the tag, which is set to 1 next.
        std::memcpy(plain + 8, chunk + 8, 16);
        plain[8] = 1;
        plain[9] = 0;
        std::memcpy(plain + 24, "JUNK", 4);
        PutLe32(plain + 28, 16);
        // The 48 bytes replace exactly the old 8 + 40, so the sample data and the RIFF size remain
        // valid.
        if (::pwrite(fd, plain, sizeof plain, at) != ssize_t(sizeof plain))
            return Problem{Reason()};
        return Done{};
    }
    return Done{};
}

} // namespace tornavex
