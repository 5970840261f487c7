// Damaged copies of a valid .3dm file, for checking that the reader fails
// cleanly on them: truncations, random byte changes (some with the chunk's
// CRC repaired, so the damage gets past the CRC check into the decoders),
// and chunk lengths made huge. Chunk headers are not covered by any CRC, so
// a damaged length always reaches the reader's own bounds checks.
//
// Everything is driven by a fixed seed: the same file gives the same mutants.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace gw::fuzz {

// What a mutant must do to the reader: Fail means any clean failure; Any
// allows success too (the damage may sit in data nobody checks).
enum class Expect { Fail, Any };

using MutantSink = std::function<void(const std::string& what, std::span<const std::uint8_t> bytes, Expect)>;

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

struct ChunkHeader {
    std::size_t offset;  // of the typecode
    std::uint32_t typecode;
    std::uint64_t length;  // long chunks: data bytes after the 12-byte header
    int depth;             // 0: a top-level chunk (a table)
};

// Long-chunk headers of a version 5+ file (8-byte lengths), found by walking
// the top level and descending into every chunk whose data parses as chunks
// from its start, the way tables and class records are laid out.
inline std::vector<ChunkHeader> chunkHeaders(std::span<const std::uint8_t> file) {
    std::vector<ChunkHeader> out;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    auto u64 = [&](std::size_t at) {
        std::uint64_t v;
        std::memcpy(&v, file.data() + at, 8);
        return v;
    };
    std::function<void(std::size_t, std::size_t, int)> walk = [&](std::size_t at, std::size_t end, int depth) {
        while (at + 12 <= end && depth < 12) {
            const std::uint32_t tc = u32(at);
            const std::uint64_t value = u64(at + 4);
            if (tc & 0x80000000u) {  // short chunk: no data
                at += 12;
                continue;
            }
            if (value > end - at - 12) return;  // not a chunk: stop this level
            out.push_back({at, tc, value, depth});
            const std::size_t dataEnd = at + 12 + std::size_t(value);
            walk(at + 12, dataEnd, depth + 1);
            at = dataEnd;
        }
    };
    if (file.size() > 32) walk(32, file.size(), 0);
    return out;
}

inline void forEachMutant(std::span<const std::uint8_t> file, std::uint32_t seed, const MutantSink& sink) {
    std::vector<std::uint8_t> copy(file.begin(), file.end());
    const std::size_t n = file.size();

    // Truncations: the end-of-file chunk goes missing, so every one must fail.
    // Every offset in the first 512 bytes and the last 64, evenly spaced ones
    // (about 1500) in between.
    const std::size_t step = std::max<std::size_t>(1, n / 1500);
    for (std::size_t len = 0; len < n; len += (len < 512 || len + 64 >= n) ? 1 : step)
        sink("truncated to " + std::to_string(len) + " bytes", std::span(file.data(), len), Expect::Fail);

    std::mt19937 rng(seed);
    auto below = [&](std::size_t k) { return std::uniform_int_distribution<std::size_t>(0, k - 1)(rng); };

    // Random byte changes anywhere (mostly caught by CRCs, but headers are not).
    for (int i = 0; i < 600 && n > 0; ++i) {
        copy.assign(file.begin(), file.end());
        const int flips = 1 + int(below(4));
        std::string what = "bytes changed at";
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = below(n);
            copy[at] = std::uint8_t(below(256));
            what += " " + std::to_string(at);
        }
        sink(what, copy, Expect::Any);
    }

    const std::vector<ChunkHeader> headers = chunkHeaders(file);

    // Byte changes inside one CRC-carrying chunk with the CRC recomputed over
    // its whole data: leaf chunks (class data, attributes) then pass the CRC
    // check and the damage reaches the decoders.
    std::vector<ChunkHeader> crcChunks;
    for (const ChunkHeader& h : headers)
        if ((h.typecode & 0x8000u) && h.length > 4) crcChunks.push_back(h);
    for (int i = 0; i < 1500 && !crcChunks.empty(); ++i) {
        copy.assign(file.begin(), file.end());
        const ChunkHeader& h = crcChunks[below(crcChunks.size())];
        const std::size_t data = h.offset + 12, size = std::size_t(h.length) - 4;
        const int flips = 1 + int(below(3));
        std::string what = "chunk " + std::to_string(h.offset) + " changed at";
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = data + below(size);
            // Half the time a plausible small or huge count, else any byte.
            copy[at] = below(2) ? std::uint8_t(below(256)) : std::uint8_t(below(2) ? 0xFF : 0x7F);
            what += " " + std::to_string(at);
        }
        const std::uint32_t crc = crc32(copy.data() + data, size);
        std::memcpy(copy.data() + data + size, &crc, 4);
        sink(what, copy, Expect::Any);
    }

    // Chunk lengths past the end of the file or absurd. A table's must fail
    // the read; deeper down the damage may sit in a record the reader carries
    // without opening, or in one object that is skipped with a warning, and
    // the walk above also finds chunk-like bytes inside record data.
    for (const ChunkHeader& h : headers) {
        const Expect expect = h.depth == 0 ? Expect::Fail : Expect::Any;
        const std::uint64_t remaining = n - h.offset - 12;
        for (std::uint64_t huge : {remaining + 1, remaining + 4096, std::uint64_t{1} << 40,
                                   std::uint64_t(std::numeric_limits<std::int64_t>::max()), ~std::uint64_t{0}}) {
            copy.assign(file.begin(), file.end());
            std::memcpy(copy.data() + h.offset + 4, &huge, 8);
            sink("chunk " + std::to_string(h.offset) + " length set to " + std::to_string(huge), copy, expect);
        }
    }
}

}  // namespace gw::fuzz
