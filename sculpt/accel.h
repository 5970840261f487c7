#pragma once
// A uniform grid of triangle lists over a mesh's box, for many nearest-hit
// ray casts against one mesh.

#include "sculpt/mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vorlik_sculpt::accel {

struct RayHit {
    float t;
    std::uint32_t triangle;
};

struct TriGrid {
    std::vector<std::uint32_t> starts;  // cell count + 1
    std::vector<std::uint32_t> ids;     // triangle ids grouped by cell
    Vec3 origin;
    float cell = 1.0f;
    std::array<std::int32_t, 3> dims{1, 1, 1};

    /// None when the mesh has no vertices.
    static std::optional<TriGrid> build(const mesh::Mesh& mesh);
    /// The nearest hit within `max_t` of a triangle the filter accepts (of
    /// equally near ones, the first met).
    template <class Filter>
    std::optional<RayHit> raycast(const mesh::Mesh& mesh, Vec3 o, Vec3 d, float max_t, Filter&& accept) const;
    std::optional<RayHit> raycast(const mesh::Mesh& mesh, Vec3 o, Vec3 d, float max_t) const {
        return raycast(mesh, o, d, max_t, [](std::uint32_t) { return true; });
    }
    /// Calls visit(cell index) for the cells the ray crosses within `max_t`,
    /// in order, stopping once `best` (the caller's held hit, which visit may
    /// change) is no farther than the next cell boundary.
    template <class Visit>
    void walk(Vec3 o, Vec3 d, float max_t, const std::optional<RayHit>& best, Visit&& visit) const;
};

namespace detail {
typedef float f4 __attribute__((vector_size(16)));
typedef std::int32_t i4 __attribute__((vector_size(16)));
}  // namespace detail

/// The grid's triangle lists again, each cell's triangles (in the same
/// order) as packets of four with their first corners and two edges side by
/// side: a ray tests four triangles at once and reads memory in order
/// instead of gathering corners. Casts answer exactly as the grid's own
/// (same distances, same triangles, ties alike). Valid while the grid and
/// the mesh it was built from are.
struct TriPackets {
    struct Packet {
        detail::f4 a[3], e1[3], e2[3];  // per axis, four triangles; unused lanes are all 0 (never hit)
        std::uint32_t id[4];
    };
    const TriGrid& grid;
    std::vector<std::uint32_t> first;  // packets of cell c: first[c] up to first[c + 1]
    std::vector<std::uint64_t> occupied;  // bit c: cell c has triangles (a walk through empty space reads only these)
    std::unique_ptr<Packet[], void (*)(void*)> packets{nullptr, std::free};

    TriPackets(const TriGrid& grid, const mesh::Mesh& mesh);
    template <class Filter>
    std::optional<RayHit> raycast(Vec3 o, Vec3 d, float max_t, Filter&& accept) const;
};

template <class Visit>
void TriGrid::walk(Vec3 o, Vec3 d, float max_t, const std::optional<RayHit>& best, Visit&& visit) const {
    float inv[3], t_enter = -3.4028235e38f, t_exit = 3.4028235e38f;
    for (int a = 0; a < 3; ++a) {
        inv[a] = 1.0f / d[a];
        const float lo = origin[a], hi = origin[a] + float(dims[a]) * cell;
        float t0 = (lo - o[a]) * inv[a], t1 = (hi - o[a]) * inv[a];
        if (t0 > t1) std::swap(t0, t1);
        if (!std::isnan(t0)) t_enter = std::max(t_enter, t0);
        if (!std::isnan(t1)) t_exit = std::min(t_exit, t1);
    }
    const float t_start = std::max(t_enter, 0.0f), t_end = std::min(t_exit, max_t);
    if (!(t_start <= t_end)) return;
    std::int32_t c[3], step[3];
    float t_max[3], t_delta[3];
    for (int a = 0; a < 3; ++a) {
        const float p = o[a] + d[a] * t_start;
        c[a] = std::clamp(std::int32_t(std::floor((p - origin[a]) / cell)), 0, dims[a] - 1);
        step[a] = std::signbit(d[a]) ? -1 : 1;
        t_max[a] = d[a] == 0.0f ? 3.4028235e38f
                                : (origin[a] + cell * float(c[a] + (step[a] > 0 ? 1 : 0)) - o[a]) * inv[a];
        t_delta[a] = std::fabs(cell * inv[a]);
    }
    // The cell's linear index moves with the cell: by ±1, ±nx or ±nx·ny.
    const std::ptrdiff_t move[3] = {step[0], step[1] * std::ptrdiff_t(dims[0]),
                                    step[2] * std::ptrdiff_t(dims[0]) * std::ptrdiff_t(dims[1])};
    std::size_t ci = std::size_t(c[0]) + std::size_t(dims[0]) * (std::size_t(c[1]) + std::size_t(dims[1]) * std::size_t(c[2]));
    for (;;) {
        visit(ci);
        const float t_next = std::min(t_max[0], std::min(t_max[1], t_max[2]));
        if (t_next > t_end || (best && best->t <= t_next)) break;
        // The axis with the smallest t_max, ties to x, then y (worked out
        // without branches: the choice is hard to predict).
        const bool x = (t_max[0] <= t_max[1]) & (t_max[0] <= t_max[2]);
        const bool y = t_max[1] <= t_max[2];
        const int a = int(!x) + int(!x & !y);
        c[a] += step[a];
        if (std::uint32_t(c[a]) >= std::uint32_t(dims[a])) break;
        ci += std::size_t(move[a]);
        t_max[a] += t_delta[a];
    }
}

template <class Filter>
std::optional<RayHit> TriGrid::raycast(const mesh::Mesh& mesh, Vec3 o, Vec3 d, float max_t, Filter&& accept) const {
    std::optional<RayHit> best;
    const auto& P = mesh.positions;
    walk(o, d, max_t, best, [&](std::size_t ci) {
        for (std::uint32_t k = starts[ci]; k < starts[ci + 1]; ++k) {
            const std::uint32_t t = ids[k];
            if (!accept(t)) continue;
            const auto& tri = mesh.triangles[t];
            const auto hit = mesh::ray_triangle(o, d, P[tri[0]], P[tri[1]], P[tri[2]]);
            if (hit && *hit <= max_t && (!best || *hit < best->t)) best = RayHit{*hit, t};
        }
    });
    return best;
}

template <class Filter>
std::optional<RayHit> TriPackets::raycast(Vec3 o, Vec3 d, float max_t, Filter&& accept) const {
    using f4 = detail::f4;
    using i4 = detail::i4;
    std::optional<RayHit> best;
    const f4 dx = {d.x, d.x, d.x, d.x}, dy = {d.y, d.y, d.y, d.y}, dz = {d.z, d.z, d.z, d.z};
    const f4 ox = {o.x, o.x, o.x, o.x}, oy = {o.y, o.y, o.y, o.y}, oz = {o.z, o.z, o.z, o.z};
    const f4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1}, tiny = {1e-14f, 1e-14f, 1e-14f, 1e-14f};
    const f4 reach = {max_t, max_t, max_t, max_t};
    grid.walk(o, d, max_t, best, [&](std::size_t ci) {
        if (!((occupied[ci >> 6] >> (ci & 63)) & 1u)) return;
        for (std::uint32_t k = first[ci], end = first[ci + 1]; k < end; ++k) {
            const Packet& p = packets[k];
            // The single-triangle test above, four lanes at a time and in the
            // same order of operations, so each lane's numbers are the same.
            const f4 qx = dy * p.e2[2] - dz * p.e2[1], qy = dz * p.e2[0] - dx * p.e2[2], qz = dx * p.e2[1] - dy * p.e2[0];
            const f4 det = p.e1[0] * qx + p.e1[1] * qy + p.e1[2] * qz;
            const f4 f = one / det;
            const f4 sx = ox - p.a[0], sy = oy - p.a[1], sz = oz - p.a[2];
            const f4 u = f * (sx * qx + sy * qy + sz * qz);
            const i4 off = ((det < tiny) & (det > -tiny)) | (u < zero) | (u > one);
            if (!~(off[0] & off[1] & off[2] & off[3])) continue;  // most packets end here
            const f4 rx = sy * p.e1[2] - sz * p.e1[1], ry = sz * p.e1[0] - sx * p.e1[2], rz = sx * p.e1[1] - sy * p.e1[0];
            const f4 v = f * (dx * rx + dy * ry + dz * rz);
            const f4 t = f * (p.e2[0] * rx + p.e2[1] * ry + p.e2[2] * rz);
            const i4 miss = off | (v < zero) | (u + v > one);
            const i4 hit = ~miss & (t > zero) & (t <= reach);
            if (!(hit[0] | hit[1] | hit[2] | hit[3])) continue;
            for (int l = 0; l < 4; ++l)
                if (hit[l] && (!best || t[l] < best->t) && accept(p.id[l])) best = RayHit{t[l], p.id[l]};
        }
    });
    return best;
}

}  // namespace vorlik_sculpt::accel
