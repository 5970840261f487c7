// 128-bit identifiers for layers, blocks and model objects.
//
// The bytes are held in text order: bytes[0] is the first two hex digits of
// "xxxxxxxx-xxxx-...". The model file stores the first three fields
// little-endian instead; toFileBytes / fromFileBytes do that swap so nothing
// else has to know about it.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace gw {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};  // text order; all zero is the nil id

    constexpr Uuid() = default;
    constexpr explicit Uuid(const std::array<std::uint8_t, 16>& b) : bytes(b) {}

    static constexpr Uuid nil() { return Uuid(); }
    // A version-4 (random) id. Safe to call from any thread.
    static Uuid random();

    constexpr bool isNil() const {
        for (std::uint8_t b : bytes)
            if (b != 0) return false;
        return true;
    }

    // Lower-case 8-4-4-4-12 text, 36 characters.
    std::string toString() const;
    // Accepts the 8-4-4-4-12 form in either case of hex digits, optionally
    // wrapped in one pair of braces, with blanks (spaces, tabs) before and
    // after. Anything else is refused and `out` is left as it was.
    static bool parse(std::string_view text, Uuid& out);

    // The 16 bytes as the model file holds them: a 32-bit, then two 16-bit
    // fields, each little-endian, then the last 8 bytes in text order.
    void toFileBytes(std::uint8_t out[16]) const;
    static Uuid fromFileBytes(const std::uint8_t in[16]);

    // Ordering follows the text form, so sorted ids list in text order.
    constexpr auto operator<=>(const Uuid&) const = default;
    // Two words rather than a byte compare: every id table lookup compares.
    constexpr bool operator==(const Uuid& other) const {
        if (std::is_constant_evaluated()) return bytes == other.bytes;
        return word(0) == other.word(0) && word(8) == other.word(8);
    }

    std::uint64_t word(std::size_t at) const {
        std::uint64_t w;
        std::memcpy(&w, bytes.data() + at, sizeof w);
        return w;
    }
};

// Inline, as id tables hash the ids along a bucket's chain on every lookup.
struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept {
        // Ids are not always random (hand-written ones in files and tests),
        // so mix both halves rather than take a slice of the bytes.
        const std::uint64_t lo = id.word(0), hi = id.word(8);
        std::uint64_t h = lo * 0x9E3779B97F4A7C15ull ^ (hi + 0x632BE59BD9B4E019ull + (lo << 6) + (lo >> 2));
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 27;
        return static_cast<std::size_t>(h);
    }
};

}  // namespace gw
