#pragma once
// An open-addressing table of u32 indices into the caller's own list, for
// deduplicating keys that the caller can hash and compare by index (bit
// patterns of positions, vertex sets of triangles). Linear probing over a
// power-of-two slot count, grown at half load.

#include <cstdint>
#include <utility>
#include <vector>

namespace vorlik_sculpt::mesh::detail {

inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

inline std::uint64_t hash3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return mix64((std::uint64_t(a) << 32 | b) ^ mix64(std::uint64_t(c) + 0x9e3779b97f4a7c15ull));
}

class IndexTable {
public:
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;

    explicit IndexTable(std::size_t expected) {
        std::size_t n = 16;
        while (n < expected * 2) n *= 2;
        slots_.assign(n, EMPTY);
        hashes_.assign(n, 0);
    }

    /// The stored index whose key equals the probe's (same_as(stored)), or
    /// else stores `fresh` and returns it.
    template <class Same>
    std::uint32_t find_or_insert(std::uint64_t hash, Same&& same_as, std::uint32_t fresh) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint32_t s = slots_[i];
            if (s == EMPTY) {
                slots_[i] = fresh;
                hashes_[i] = hash;
                ++used_;
                return fresh;
            }
            if (hashes_[i] == hash && same_as(s)) return s;
        }
    }

private:
    void grow() {
        std::vector<std::uint32_t> slots(slots_.size() * 2, EMPTY);
        std::vector<std::uint64_t> hashes(slots.size(), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t j = 0; j < slots_.size(); ++j) {
            if (slots_[j] == EMPTY) continue;
            std::size_t i = hashes_[j] & mask;
            while (slots[i] != EMPTY) i = (i + 1) & mask;
            slots[i] = slots_[j];
            hashes[i] = hashes_[j];
        }
        slots_ = std::move(slots);
        hashes_ = std::move(hashes);
    }

    std::vector<std::uint32_t> slots_;
    std::vector<std::uint64_t> hashes_;
    std::size_t used_ = 0;
};

}  // namespace vorlik_sculpt::mesh::detail
