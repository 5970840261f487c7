#include "kernel/base/uuid.h"

#include <cstring>
#include <random>

namespace gw {

namespace {

// Where the hyphens of the text form sit; every other position is a hex digit.
constexpr bool isHyphenAt(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Text-order index of each file byte. The swap is its own inverse, so the
// same table serves reading and writing.
constexpr std::uint8_t kFileOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

std::mt19937_64& threadGenerator() {
    // One generator per thread avoids a lock; each is seeded from several
    // words of the system's entropy so threads never share a sequence.
    thread_local std::mt19937_64 gen = [] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }();
    return gen;
}

}  // namespace

Uuid Uuid::random() {
    std::mt19937_64& gen = threadGenerator();
    // Whole words, not byte by byte: the id is read back as words right
    // away, and byte stores would stall that read.
    const std::uint64_t words[2] = {gen(), gen()};
    Uuid id;
    std::memcpy(id.bytes.data(), words, sizeof words);
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // variant 10xx
    return id;
}

std::string Uuid::toString() const {
    static constexpr char digits[] = "0123456789abcdef";
    // Written in place: every object listing and id table pays for this.
    std::string s(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
        s[at++] = digits[bytes[i] >> 4];
        s[at++] = digits[bytes[i] & 0x0F];
    }
    return s;
}

bool Uuid::parse(std::string_view text, Uuid& out) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;

    Uuid id;
    std::size_t b = 0;
    for (std::size_t i = 0; i < 36; ++i) {
        if (isHyphenAt(i)) {
            if (text[i] != '-') return false;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        id.bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
        ++i;
    }
    out = id;
    return true;
}

void Uuid::toFileBytes(std::uint8_t out[16]) const {
    for (int i = 0; i < 16; ++i) out[i] = bytes[kFileOrder[i]];
}

Uuid Uuid::fromFileBytes(const std::uint8_t in[16]) {
    Uuid id;
    for (int i = 0; i < 16; ++i) id.bytes[kFileOrder[i]] = in[i];
    return id;
}

}  // namespace gw
