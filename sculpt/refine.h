#pragma once
// Refinement: splitting edges that are too long, everywhere or near a
// point, with new vertices rounded towards the surface the end normals
// describe.

#include "sculpt/mesh.h"

#include <cstdint>
#include <optional>

namespace vorlik_sculpt::refine {

/// The sphere edges are split in; none means the whole mesh.
struct Region {
    Vec3 centre;
    float radius = 1.0f;
};

/// The most triangles a refinement pass may leave behind.
inline constexpr std::uint64_t kMaxTriangles = 40'000'000;

struct Refined {
    std::uint64_t split = 0;  // edges split over all passes made
    bool capped = false;      // a pass was not made: it would pass the cap
};

/// Whether a pass would split the edge (a, b): longer than `target` (any
/// edge when target <= 0) with its midpoint in the region (anywhere when
/// there is none).
inline bool splits(const mesh::Mesh& m, const std::optional<Region>& region, float target, std::uint32_t a,
                   std::uint32_t b) {
    const Vec3 pa = m.positions[a], pb = m.positions[b], d = pa - pb;
    if (target > 0.0f && !(dot(d, d) > target * target)) return false;
    return !region || length((pa + pb) * 0.5f - region->centre) <= region->radius;
}

/// Splits the edges longer than `target` (every edge when target <= 0)
/// whose midpoint lies in the region, `passes` times at most (0 means 1).
/// A pass that would leave more than `max_triangles` triangles is not made
/// and the result says so; earlier passes stay.
Refined refine(mesh::Mesh& m, const std::optional<Region>& region, unsigned passes, float target,
               std::uint64_t max_triangles = kMaxTriangles);

/// `levels` rounds of splitting every edge: each triangle becomes four.
Refined subdivide(mesh::Mesh& m, unsigned levels, std::uint64_t max_triangles = kMaxTriangles);

/// The message of a refinement refused by the cap.
inline constexpr const char* kTooManyTriangles = "that would make more than 40 million triangles";

}  // namespace vorlik_sculpt::refine
