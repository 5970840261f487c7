/*
 * Builds, edits and queries a sculpting mesh held as parallel vertex lists plus a triangle list
 * indexing them. Normals come from summing face vectors over each vertex's triangles, which are
 * looked up through the cached adjacency that topology() builds on demand. Edits that renumber,
 * reverse or add triangles must therefore reset or replace that cache, and they prepare new lists
 * or reserve room before touching the old ones. Heavy loops run in parallel, with tasks writing
 * separate elements or folding into a reduction. Raycasting tests every triangle rather than using
 * a search structure.
 */
#include "sculpt/mesh.h"

#include "sculpt/fatal.h"
#include "sculpt/large.h"
#include "sculpt/mesh_internal.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <limits>

namespace vorlik_sculpt::mesh {

namespace detail {

// Works in two passes: one face vector per triangle, then a sum per vertex over its row in the
// adjacency. Gathering per vertex, rather than scattering from triangles, means no two tasks write
// the same element, so no locking is needed, and the order of each sum does not depend on how the
// work is split. The topology must have been built from these same triangles and this vertex
// count.
std::vector<Vec3> vertex_normals(const std::vector<Vec3>& positions,
                                 const std::vector<Triangle>& triangles, const Topology& topo) {
    const std::size_t tc = triangles.size();
    struct Face {
        float x, y, z;
    };
    const auto face = vorlik_sculpt::detail::scratch<Face>(tc);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tc, 8192),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t t = r.begin(); t != r.end(); ++t)
                          {
                              const Vec3 f = face_vector(positions, triangles[t]);
                              face[t] = {f.x, f.y, f.z};
                          }
                      });
    const std::size_t vc = positions.size();
    std::vector<Vec3> normals = vorlik_sculpt::detail::large<Vec3>(vc);
    const std::uint32_t* offsets = topo.triangle_offsets.data();
    const std::uint32_t* vt = topo.vertex_triangles.data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vc, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t v = r.begin(); v != r.end(); ++v) {
                              Vec3 sum;
                              for (std::uint32_t e = offsets[v]; e < offsets[v + 1]; ++e) {
                                  const Face& f = face[vt[e]];
                                  sum += Vec3{f.x, f.y, f.z};
                              }
                              // A vertex without triangles has an empty row, so its sum keeps its
                              // starting value and takes the fallback direction.
                              normals[v] = unit_or_up(sum);
                          }
                      });
    return normals;
}

}  // namespace detail

Mesh::Mesh(std::vector<Vec3> p, std::vector<Triangle> t)
    : positions(std::move(p)), triangles(std::move(t)) {
    mask = vorlik_sculpt::detail::large<float>(positions.size(), 0.0f);
    update_normals();
}

// Sharing the cache is sound because a Topology is const once built: when either mesh changes, it
// points at another one and leaves this one to its remaining owners.
Mesh::Mesh(const Mesh& other)
    : positions(vorlik_sculpt::detail::large_copy(other.positions)),
      triangles(vorlik_sculpt::detail::large_copy(other.triangles)),
      normals(vorlik_sculpt::detail::large_copy(other.normals)),
      mask(vorlik_sculpt::detail::large_copy(other.mask)),
      topology_cache(other.topology_cache) {}

Mesh& Mesh::operator=(const Mesh& other) {
    if (this != &other) *this = Mesh(other);  // built aside, then moved in
    return *this;
}

void Mesh::append(const Mesh& other) {
    const std::size_t base = positions.size();
    const std::size_t added = other.positions.size();
    // Room first, so a failed allocation leaves this mesh as it was.
    positions.reserve(base + added);
    mask.reserve(mask.size() + added);
    // The padding below may need more room than the two normal lists together. With 10 vertices
    // and 10 normals here, and 5 vertices but 2 normals in the other, the sum is 12 while 15 are
    // needed; reserving the larger number keeps the later resize from allocating.
    normals.reserve(std::max(normals.size() + other.normals.size(), base + added));
    triangles.reserve(triangles.size() + other.triangles.size());

    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    for (std::size_t i = 0; i < added; ++i) mask.push_back(i < other.mask.size() ? other.mask[i] : 0.0f);
    normals.insert(normals.end(), other.normals.begin(), other.normals.end());
    if (normals.size() < positions.size()) normals.resize(positions.size(), Vec3{0.0f, 0.0f, 1.0f});
    const std::uint32_t offset = static_cast<std::uint32_t>(base);
    // With 100 vertices already here, corner 2 of the other mesh becomes 102.
    for (const Triangle& t : other.triangles) triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    topology_cache.reset();
}

std::optional<Bounds> Mesh::bounds() const {
    if (positions.empty()) return std::nullopt;
    constexpr float big = std::numeric_limits<float>::max();
    // The inverted box is the identity of the merge: the first finite position replaces both
    // corners, and a range that starts from it adds nothing of its own.
    const Bounds start{Vec3::splat(big), Vec3::splat(-big)};
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, positions.size(), 16384), start,
        [&](const tbb::blocked_range<std::size_t>& r, Bounds b) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                b.min = vmin(b.min, positions[i]);
                b.max = vmax(b.max, positions[i]);
            }
            return b;
        },
        [](Bounds a, const Bounds& b) { return Bounds{vmin(a.min, b.min), vmax(a.max, b.max)}; });
}

// Numbers vertices in the order triangles first mention them. With five vertices and the single
// triangle (4, 2, 0), 4 becomes 0, 2 becomes 1 and 0 becomes 2; vertices 1 and 3 stay unset and
// are dropped, and the triangle becomes (0, 1, 2). A mesh with vertices but no triangles ends up
// empty.
void Mesh::compact() {
    constexpr std::uint32_t unset = std::numeric_limits<std::uint32_t>::max();
    const std::size_t vc = positions.size();
    std::vector<std::uint32_t> remap(vc, unset);
    std::uint32_t next = 0;
    for (const Triangle& t : triangles)
        for (std::uint32_t c : t) {
            if (c >= vc) programming_error("triangle corner beyond the vertex list");
            if (remap[c] == unset) remap[c] = next++;
        }
    // next counts the distinct vertices in use, so equality means none is spare. The mesh then
    // keeps its numbering even where that differs from first-use order.
    if (next == vc) return;

    std::vector<Vec3> new_positions(next);
    std::vector<float> new_mask(next);
    for (std::size_t v = 0; v < vc; ++v)
        if (remap[v] != unset) {
            new_positions[remap[v]] = positions[v];
            new_mask[remap[v]] = v < mask.size() ? mask[v] : 0.0f;
        }
    std::vector<Triangle> new_triangles(triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) new_triangles[t][k] = remap[triangles[t][k]];
    // The constructor computes normals and adjacency for the new numbering but also fills the mask
    // with zeros, so the carried mask has to be assigned after it.
    Mesh rebuilt(std::move(new_positions), std::move(new_triangles));
    rebuilt.mask = std::move(new_mask);
    *this = std::move(rebuilt);
}

std::shared_ptr<const Topology> Mesh::topology() {
    // Only the vertex count is compared. Code that changes triangles while keeping that count must
    // reset or replace topology_cache itself, as transform does when it mirrors.
    if (topology_cache && topology_cache->neighbour_offsets.size() == positions.size() + 1)
        return topology_cache;
    auto built = std::make_shared<const Topology>(Topology::build(positions.size(), triangles));
    topology_cache = built;
    return built;
}

void Mesh::update_normals() {
    const auto topo = topology();
    normals = detail::vertex_normals(positions, triangles, *topo);
}

void Mesh::update_normals_of(const std::vector<std::uint32_t>& vertices) {
    const auto topo = topology();
    // The whole list is checked before any normal is computed, since the parallel loop indexes the
    // offsets without a check.
    for (std::uint32_t v : vertices)
        if (v >= normals.size() || v >= positions.size()) programming_error("normal of a missing vertex");
    std::vector<Vec3> fresh(vertices.size());
    const std::uint32_t* offsets = topo->triangle_offsets.data();
    const std::uint32_t* vt = topo->vertex_triangles.data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vertices.size(), 1024),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              const std::uint32_t v = vertices[i];
                              Vec3 sum;
                              for (std::uint32_t e = offsets[v]; e < offsets[v + 1]; ++e)
                                  sum += detail::face_vector(positions, triangles[vt[e]]);
                              fresh[i] = detail::unit_or_up(sum);
                          }
                      });
    // Written back serially, so a vertex listed twice is merely given the same value twice instead
    // of being written by two tasks at once.
    for (std::size_t i = 0; i < vertices.size(); ++i) normals[vertices[i]] = fresh[i];
}

float Mesh::mean_edge() const {
    const std::size_t tc = triangles.size();
    if (tc == 0) return 0.0f;
    // Integer division keeps the step at 1 up to 39999 triangles, all of which are then sampled;
    // 45000 triangles give step 2 and 22500 samples.
    const std::size_t step = std::max<std::size_t>(1, tc / 20000);
    double sum = 0.0;
    std::size_t sampled = 0;
    for (std::size_t t = 0; t < tc; t += step) {
        const Vec3 a = positions[triangles[t][0]];
        const Vec3 b = positions[triangles[t][1]];
        const Vec3 c = positions[triangles[t][2]];
        const float perimeter = length(a - b) + length(b - c) + length(c - a);
        sum += perimeter;
        ++sampled;
    }
    return static_cast<float>(sum / (3.0 * static_cast<double>(sampled)));
}

// Weighs each corner normal by the area of the sub-triangle opposite it, relative to the whole. At
// p = A this gives wa = 1 and wb = wc = 0; at the centroid each weight is a third. Lengths carry
// no sign, so p is expected to lie on the triangle.
Vec3 Mesh::normal_at(std::uint32_t t, Vec3 p) const {
    if (t >= triangles.size()) programming_error("normal_at of a missing triangle");
    const Triangle& tri = triangles[t];
    for (std::uint32_t c : tri)
        if (c >= positions.size() || c >= normals.size()) programming_error("normal_at of a missing vertex");
    const Vec3 A = positions[tri[0]], B = positions[tri[1]], C = positions[tri[2]];
    const Vec3 n = cross(B - A, C - A);
    // The floor keeps the divisions below finite for a triangle without area.
    const float s = std::max(length(n), 1e-20f);
    const float wa = length(cross(B - p, C - p)) / s;
    const float wb = length(cross(C - p, A - p)) / s;
    const float wc = 1.0f - wa - wb;
    const Vec3 N = normals[tri[0]] * wa + normals[tri[1]] * wb + normals[tri[2]] * wc;
    const float inv = 1.0f / length(N);
    // Corner normals that cancel out give an infinite inverse, and the face's own direction is
    // used instead; the test also catches NaN.
    if (!(std::isfinite(inv) && inv > 0.0f)) return n / s;
    return N * inv;
}

void Mesh::transform(const Mat4& m) {
    const bool mirrors = m.determinant() < 0.0;
    std::vector<Vec3> moved = vorlik_sculpt::detail::large<Vec3>(positions.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), 16384),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i)
                              moved[i] = m.transform_point(positions[i]);
                      });
    if (!mirrors) {
        // Moving vertices leaves the connectivity alone, so the cached adjacency still serves the
        // moved positions.
        const auto topo = topology();
        std::vector<Vec3> fresh = detail::vertex_normals(moved, triangles, *topo);
        positions = std::move(moved);
        normals = std::move(fresh);
        return;
    }
    // Mirrored: the corners turn round, so the adjacency is built afresh
    // for the reversed triangles before anything is replaced.
    std::vector<Triangle> reversed(triangles.size());
    for (std::size_t t = 0; t < triangles.size(); ++t)
        reversed[t] = {triangles[t][0], triangles[t][2], triangles[t][1]};
    auto topo = std::make_shared<const Topology>(Topology::build(moved.size(), reversed));
    std::vector<Vec3> fresh = detail::vertex_normals(moved, reversed, *topo);
    // Everything that can allocate is done by now; only moves remain, so the four members change
    // together.
    positions = std::move(moved);
    triangles = std::move(reversed);
    topology_cache = std::move(topo);
    normals = std::move(fresh);
}

// Solves o + t*d = a + u*e1 + v*e2 for t, u and v. For o = (0.25, 0.25, 1), d = (0, 0, -1) and the
// triangle (0,0,0), (1,0,0), (0,1,0), det is 1, u and v are 0.25 and t is 1. The sign of det is
// divided out, which is why both sides are hit.
std::optional<float> ray_triangle(Vec3 o, Vec3 d, Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 e1 = b - a, e2 = c - a;
    const Vec3 q = cross(d, e2);
    const float det = dot(e1, q);
    if (std::fabs(det) < 1e-14f) return std::nullopt;
    const float f = 1.0f / det;
    const Vec3 s = o - a;
    const float u = f * dot(s, q);
    // Borders count as inside, so a ray through a shared edge can hit both triangles; raycast
    // settles such ties by index.
    if (u < 0.0f || u > 1.0f) return std::nullopt;
    const Vec3 r = cross(s, e1);
    const float v = f * dot(d, r);
    if (v < 0.0f || u + v > 1.0f) return std::nullopt;
    const float t = f * dot(e2, r);
    // Written as a negation so that a NaN distance is rejected too.
    if (!(t > 0.0f)) return std::nullopt;
    return t;
}

std::optional<Hit> Mesh::raycast(Vec3 origin, Vec3 direction) const {
    struct Best {
        bool found = false;
        float t = 0.0f;
        std::uint32_t index = 0;
    };
    // Nearest by the total order of f32, then by lower triangle index: a
    // strict order, so the result does not depend on how the work is split.
    const auto better = [](const Best& a, const Best& b) {
        if (!b.found) return a;
        if (!a.found) return b;
        const std::uint32_t ka = detail::total_order_key(a.t), kb = detail::total_order_key(b.t);
        if (kb < ka || (kb == ka && b.index < a.index)) return b;
        return a;
    };
    // The same comparison folds hits within a range and merges ranges. A Best with found false
    // loses to any hit, which makes it a neutral start for each range. Corners are not checked
    // here, so they must lie within positions.
    const Best best = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, triangles.size(), 4096), Best{},
        [&](const tbb::blocked_range<std::size_t>& r, Best acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const Triangle& t = triangles[i];
                const auto hit = ray_triangle(origin, direction, positions[t[0]], positions[t[1]], positions[t[2]]);
                if (hit) acc = better(acc, Best{true, *hit, static_cast<std::uint32_t>(i)});
            }
            return acc;
        },
        better);
    if (!best.found) return std::nullopt;
    return Hit{best.t, best.index};
}

void Mesh::pad_vertex_lists() {
    const std::size_t vc = positions.size();
    // Both reservations come before either resize, so if the second one fails neither list has
    // changed length. Lists already long enough are left alone.
    if (normals.size() < vc) normals.reserve(vc);
    if (mask.size() < vc) mask.reserve(vc);
    if (normals.size() < vc) normals.resize(vc, Vec3{0.0f, 0.0f, 1.0f});
    if (mask.size() < vc) mask.resize(vc, 0.0f);
}

}  // namespace vorlik_sculpt::mesh
