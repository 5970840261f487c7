// Writing code points as UTF-8, and reading them back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace gw {

// Appends the code point's UTF-8 bytes (one to four) to `out`.
inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The code point that starts at s[i] and the bytes it takes; 0 bytes where
// no valid UTF-8 sequence starts there (a stray or truncated byte, an
// overlong form, a surrogate, a value past U+10FFFF).
inline std::pair<char32_t, std::size_t> utf8CodePointAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) return {c, 1};
    if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
    else if ((c >> 4) == 0xE) n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
    else return {0, 0};
    if (i + n >= s.size()) return {0, 0};
    for (std::size_t k = 1; k <= n; ++k) {
        if ((byte(i + k) >> 6) != 2) return {0, 0};
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
        return {0, 0};
    return {cp, n + 1};
}

}  // namespace gw
