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
#include <string>
#include <string_view>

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
};

struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept;
};

}  // namespace gw
