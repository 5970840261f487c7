#pragma once
// The signed distance field of a triangle mesh: distances to the nearest
// triangle capped at a band, signs from vertical rays through the sample
// columns read with a nonzero winding rule (overlapping, inverted and
// many-shelled meshes still give a sound solid).

#include "sculpt/voxel.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vorlik_sculpt::voxel {

/// The point of triangle abc nearest to p.
Vec3 closest_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c);

/// Whether the vertical line through (px, py) meets triangle c, and at
/// which height. A line through an edge or a corner shared by triangles
/// that cover the plane around it is counted by exactly one of them.
bool column_crosses(const Vec3 c[3], double px, double py, double& z);

class MeshField final : public Field {
public:
    /// The mesh is borrowed: it must outlive the field and stay unchanged.
    MeshField(const mesh::Mesh& mesh, float v, float band);

    std::vector<BlockKey> candidates(float v) const override;
    BlockValues block(BlockKey key, float v) const override;

    /// Columns whose crossings do not sum to zero (the mesh has holes).
    std::uint64_t open_columns() const { return open_columns_; }
    float band() const { return band_; }
    /// Whether the point at height z of column (X, Y) is inside.
    bool inside(std::int32_t X, std::int32_t Y, float z) const;

    struct Crossing {
        float z;
        std::int32_t winding;  // running sum from the bottom
    };

private:
    const mesh::Mesh& mesh_;
    float v_;
    float band_;
    std::uint64_t open_columns_ = 0;
    KeyMap columns_;                                   // (X, Y, 0) -> column number
    std::vector<std::pair<std::uint32_t, std::uint32_t>> column_spans_;
    std::vector<Crossing> crossings_;
    KeyMap blocks_;                                    // key -> block number
    std::vector<BlockKey> block_keys_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> block_spans_;
    std::vector<std::uint32_t> block_triangles_;
};

/// The mesh rebuilt through its distance field at voxel size v, with the
/// field's open column count.
std::pair<mesh::Mesh, std::uint64_t> remesh(const mesh::Mesh& mesh, float v);
/// How many (triangle, block) pairs a field of the mesh at voxel v with this
/// band would look at: each triangle's box grown by the band, in blocks.
/// The work and the memory of building the field grow with it.
double band_block_visits(const mesh::Mesh& mesh, float v, float band);

}  // namespace vorlik_sculpt::voxel
