// 8-bit RGBA colours as the model file keeps them.
//
// alpha has the model file's meaning: 0 is opaque, 255 fully transparent.
// Keeping the stored sense avoids a lossy flip on every read and write;
// code that talks to a viewer that expects opacity converts at that edge.
#pragma once

#include <cstdint>

namespace gw {

struct Color {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;

    constexpr Color() = default;  // opaque black
    constexpr Color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 0)
        : red(r), green(g), blue(b), alpha(a) {}

    // All four bytes 255: the file's "no colour set".
    static constexpr Color unset() { return Color(255, 255, 255, 255); }
    constexpr bool isUnset() const { return *this == unset(); }

    // Channels in 0..1, each becoming trunc(x * 255) after clamping to 0..1;
    // a NaN channel becomes 0. The fourth channel is taken in alpha's sense.
    static Color fromFloat(double r, double g, double b, double a = 0.0);

    // The 32-bit word whose little-endian bytes are red, green, blue, alpha,
    // the order the model file stores them in.
    constexpr std::uint32_t toFileWord() const {
        return std::uint32_t{red} | std::uint32_t{green} << 8 | std::uint32_t{blue} << 16 |
               std::uint32_t{alpha} << 24;
    }
    static constexpr Color fromFileWord(std::uint32_t w) {
        return Color(static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8 & 0xFF),
                     static_cast<std::uint8_t>(w >> 16 & 0xFF), static_cast<std::uint8_t>(w >> 24 & 0xFF));
    }

    constexpr bool operator==(const Color&) const = default;
};

}  // namespace gw
