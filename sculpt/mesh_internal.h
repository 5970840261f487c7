#pragma once
// Helpers shared by the mesh's own files; not part of the engine's surface.

#include "sculpt/mesh.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vorlik_sculpt::mesh::detail {

/// Area-weighted unit vertex normals of the given lists, (0, 0, 1) where the
/// sum has no usable length.
std::vector<Vec3> vertex_normals(const std::vector<Vec3>& positions,
                                 const std::vector<Triangle>& triangles, const Topology& topo);

/// (b - a) x (c - a): twice the triangle's area along its normal.
inline Vec3 face_vector(const std::vector<Vec3>& positions, const Triangle& t) {
    const Vec3 a = positions[t[0]];
    return cross(positions[t[1]] - a, positions[t[2]] - a);
}

/// Unit vector of v, or (0, 0, 1) when 1/|v| is not a finite number > 0.
inline Vec3 unit_or_up(Vec3 v) {
    const float inv = 1.0f / length(v);
    if (!(std::isfinite(inv) && inv > 0.0f)) return {0.0f, 0.0f, 1.0f};
    return v * inv;
}

/// The IEEE total order of f32 as an unsigned key.
inline std::uint32_t total_order_key(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

inline std::uint32_t float_bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace vorlik_sculpt::mesh::detail
