#pragma once
// The sparse sample lattice every volumetric operation works on: signed
// fields sampled over 8x8x8 blocks near their surface, and the surface-nets
// extraction that turns a field back into a closed triangle mesh.
//
// Values are millimetres, negative inside, zero or positive outside; NaN
// marks a sample without a value (no surface is built next to it).

#include "sculpt/mesh.h"

#include <array>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <vector>

namespace vorlik_sculpt::voxel {

/// A block of the lattice: samples 8*key + (0..7) on each axis.
struct BlockKey {
    std::int32_t x = 0, y = 0, z = 0;
    constexpr bool operator==(const BlockKey&) const = default;
};

/// Ascending by z, then y, then x.
constexpr bool key_less(const BlockKey& a, const BlockKey& b) {
    if (a.z != b.z) return a.z < b.z;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
}

/// The 512 values of one block, local (x, y, z) at z*64 + y*8 + x.
using BlockValues = std::array<float, 512>;

constexpr std::uint32_t NO_VERTEX = 0xFFFFFFFFu;

/// A signed field over the lattice. `block` is called for many keys at
/// once from worker threads, so a field must be read-only while sampled.
class Field {
public:
    virtual ~Field() = default;
    /// The blocks that may hold the surface at voxel size v (a superset;
    /// order and repeats free).
    virtual std::vector<BlockKey> candidates(float v) const = 0;
    /// The values of one block at voxel size v.
    virtual BlockValues block(BlockKey key, float v) const = 0;
};

/// The centre of a block (the middle of its samples).
Vec3 block_center(BlockKey key, float v);
/// The sample point of local sample (x, y, z) of a block.
inline Vec3 sample_point(BlockKey key, int x, int y, int z, float v) {
    return {float(8 * key.x + x) * v, float(8 * key.y + y) * v, float(8 * key.z + z) * v};
}

/// Every key whose block meets the box, z outermost, x innermost; none when
/// the box is inverted on an axis.
std::vector<BlockKey> blocks_in(Vec3 lo, Vec3 hi, float v);
/// Every key within r blocks (each axis) of a listed key, once each; the
/// input unchanged when r <= 0.
std::vector<BlockKey> dilate(const std::vector<BlockKey>& keys, int r);
/// The keys of dilate(keys, r) in key order, or none as soon as they would
/// be more than `most` (or would leave the key range): the grown set is
/// made one axis at a time, never holding more than `most` keys.
std::optional<std::vector<BlockKey>> dilate_within(const std::vector<BlockKey>& keys, std::int64_t r,
                                                   std::size_t most);

/// Splits each consecutive pair of triangles (one quad q0 q1 q2 q3) along
/// its shorter diagonal; ties keep q0-q2.
void shorter_diagonals(const std::vector<Vec3>& positions, std::vector<mesh::Triangle>& triangles);

/// The raw surface-nets mesh of the field's zero surface (before repair).
mesh::Mesh extract_raw(const Field& field, float v);
/// The zero surface of the field as a repaired mesh.
mesh::Mesh extract(const Field& field, float v);

/// A hash map from block key to a number, open addressing, for the sample
/// and vertex maps.
class KeyMap {
public:
    explicit KeyMap(std::size_t expected = 16);
    /// The number stored for the key, or NO_VERTEX.
    std::uint32_t find(BlockKey key) const;
    bool contains(BlockKey key) const { return find(key) != NO_VERTEX; }
    /// Stores (or replaces) the number of the key.
    void insert(BlockKey key, std::uint32_t value);
    std::size_t size() const { return size_; }

private:
    static std::size_t hash(BlockKey key);
    void grow();
    std::vector<BlockKey> keys_;
    std::vector<std::uint32_t> values_;  // NO_VERTEX: empty slot
    std::size_t size_ = 0;
};

}  // namespace vorlik_sculpt::voxel
