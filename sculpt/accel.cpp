// Binning triangles into the ray grid.
#include "sculpt/accel.h"

#include <algorithm>
#include <cmath>

namespace vorlik_sculpt::accel {

std::optional<TriGrid> TriGrid::build(const mesh::Mesh& mesh) {
    const auto box = mesh.bounds();
    if (!box) return std::nullopt;
    TriGrid g;
    g.origin = box->min;
    Vec3 e;
    for (int a = 0; a < 3; ++a) e[a] = std::max(box->max[a] - box->min[a], 0.001f);
    const float T = float(mesh.triangle_count());
    float s = std::cbrt(e.x * e.y * e.z / std::max(T / 2.0f, 1.0f));
    s = std::max(s, std::max(e.x, std::max(e.y, e.z)) / 256.0f);
    g.cell = s;
    for (int a = 0; a < 3; ++a) g.dims[a] = std::max(std::int32_t(std::ceil(e[a] / s)), 1);
    const std::size_t cells = std::size_t(g.dims[0]) * std::size_t(g.dims[1]) * std::size_t(g.dims[2]);
    g.starts.assign(cells + 1, 0);
    const auto& P = mesh.positions;
    auto range = [&](const mesh::Triangle& t, std::int32_t lo[3], std::int32_t hi[3]) {
        for (int a = 0; a < 3; ++a) {
            const float mn = std::min(P[t[0]][a], std::min(P[t[1]][a], P[t[2]][a]));
            const float mx = std::max(P[t[0]][a], std::max(P[t[1]][a], P[t[2]][a]));
            lo[a] = std::clamp(std::int32_t(std::floor((mn - g.origin[a]) / s)), 0, g.dims[a] - 1);
            hi[a] = std::clamp(std::int32_t(std::floor((mx - g.origin[a]) / s)), 0, g.dims[a] - 1);
        }
    };
    auto index = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        return std::size_t(x) + std::size_t(g.dims[0]) * (std::size_t(y) + std::size_t(g.dims[1]) * std::size_t(z));
    };
    for (const auto& t : mesh.triangles) {
        std::int32_t lo[3], hi[3];
        range(t, lo, hi);
        for (std::int32_t z = lo[2]; z <= hi[2]; ++z)
            for (std::int32_t y = lo[1]; y <= hi[1]; ++y)
                for (std::int32_t x = lo[0]; x <= hi[0]; ++x) ++g.starts[index(x, y, z) + 1];
    }
    for (std::size_t i = 1; i <= cells; ++i) g.starts[i] += g.starts[i - 1];
    std::vector<std::uint32_t> cursor(g.starts.begin(), g.starts.end() - 1);
    g.ids.resize(g.starts[cells]);
    for (std::uint32_t ti = 0; ti < mesh.triangles.size(); ++ti) {
        std::int32_t lo[3], hi[3];
        range(mesh.triangles[ti], lo, hi);
        for (std::int32_t z = lo[2]; z <= hi[2]; ++z)
            for (std::int32_t y = lo[1]; y <= hi[1]; ++y)
                for (std::int32_t x = lo[0]; x <= hi[0]; ++x) g.ids[cursor[index(x, y, z)]++] = ti;
    }
    return g;
}

}  // namespace vorlik_sculpt::accel
