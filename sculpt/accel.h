#pragma once
// A uniform grid of triangle lists over a mesh's box, for many nearest-hit
// ray casts against one mesh.

#include "sculpt/mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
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
};

template <class Filter>
std::optional<RayHit> TriGrid::raycast(const mesh::Mesh& mesh, Vec3 o, Vec3 d, float max_t, Filter&& accept) const {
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
    if (!(t_start <= t_end)) return std::nullopt;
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
    std::optional<RayHit> best;
    const auto& P = mesh.positions;
    for (;;) {
        const std::size_t ci = std::size_t(c[0]) + std::size_t(dims[0]) * (std::size_t(c[1]) + std::size_t(dims[1]) * std::size_t(c[2]));
        for (std::uint32_t k = starts[ci]; k < starts[ci + 1]; ++k) {
            const std::uint32_t t = ids[k];
            if (!accept(t)) continue;
            const auto& tri = mesh.triangles[t];
            const auto hit = mesh::ray_triangle(o, d, P[tri[0]], P[tri[1]], P[tri[2]]);
            if (hit && *hit <= max_t && (!best || *hit < best->t)) best = RayHit{*hit, t};
        }
        const float t_next = std::min(t_max[0], std::min(t_max[1], t_max[2]));
        if (t_next > t_end || (best && best->t <= t_next)) break;
        const int a = (t_max[0] <= t_max[1] && t_max[0] <= t_max[2]) ? 0 : (t_max[1] <= t_max[2] ? 1 : 2);
        c[a] += step[a];
        if (c[a] < 0 || c[a] >= dims[a]) break;
        t_max[a] += t_delta[a];
    }
    return best;
}

}  // namespace vorlik_sculpt::accel
