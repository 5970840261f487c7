// Binning triangles into the ray grid.
#include "sculpt/accel.h"

#include "sculpt/large.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vorlik_sculpt::accel {

namespace {

// A convex polygon of up to nine corners in double precision: a triangle
// cut by two slabs.
struct Polygon {
    std::array<std::array<double, 3>, 9> p;
    int n = 0;
    void add(Vec3 v) { p[n++] = {double(v.x), double(v.y), double(v.z)}; }
    // The part between from and to on axis a.
    Polygon clipped(int a, double from, double to) const { return cut(a, from, true).cut(a, to, false); }
    Polygon cut(int a, double at, bool keep_above) const {
        Polygon out;
        if (n == 0) return out;
        const auto in = [&](const std::array<double, 3>& q) { return keep_above ? q[a] >= at : q[a] <= at; };
        for (int k = 0; k < n; ++k) {
            const auto& c = p[k];
            const auto& d = p[(k + 1) % n];
            const bool ci = in(c), di = in(d);
            if (ci && out.n < 9) out.p[out.n++] = c;
            if (ci != di && out.n < 9) {
                const double u = (at - c[a]) / (d[a] - c[a]);
                std::array<double, 3> e;
                for (int x = 0; x < 3; ++x) e[x] = c[x] + (d[x] - c[x]) * u;
                e[a] = at;
                out.p[out.n++] = e;
            }
        }
        return out;
    }
};

}  // namespace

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
    // A hair by which each cell is taken wider when a triangle is tested
    // against it, so that rounding never leaves out a cell the triangle
    // touches.
    double far = 0.0;
    for (int a = 0; a < 3; ++a) far = std::max({far, std::fabs(double(box->min[a])), std::fabs(double(box->max[a]))});
    const double hair = 1e-3 * double(s) + 1e-6 * far;
    // Both passes run over the triangles in parallel: counts are sums, so
    // exact in any order; the fill writes through per-cell cursors in any
    // order and each cell's list is then sorted, which is the ascending
    // order of a serial fill.
    const std::size_t tri_count = mesh.triangles.size();
    // A triangle is listed in the cells it meets, not in every cell of its
    // box: a long thin one across the grid (a fan round one vertex, a strip)
    // meets a row of cells where its box holds a square of them. It is cut
    // to each layer of cells and that piece to each row, and the row's
    // cells are those between the piece's ends.
    auto each_cell = [&](std::uint32_t ti, auto&& f) {
        std::int32_t lo[3], hi[3];
        range(mesh.triangles[ti], lo, hi);
        const std::size_t boxed = std::size_t(hi[0] - lo[0] + 1) * std::size_t(hi[1] - lo[1] + 1) *
                                  std::size_t(hi[2] - lo[2] + 1);
        if (boxed <= 8) {
            for (std::int32_t z = lo[2]; z <= hi[2]; ++z)
                for (std::int32_t y = lo[1]; y <= hi[1]; ++y)
                    for (std::int32_t x = lo[0]; x <= hi[0]; ++x) f(index(x, y, z));
            return;
        }
        const auto& t = mesh.triangles[ti];
        Polygon tri;
        for (int k = 0; k < 3; ++k) tri.add(P[t[k]]);
        // The slab of cells c on an axis; the outer cells reach on for ever,
        // as the clamped binning of the corners has it.
        const auto slab = [&](int a, std::int32_t c, double& from, double& to) {
            from = c == 0 ? -HUGE_VAL : double(g.origin[a]) + double(c) * double(s) - hair;
            to = c == g.dims[a] - 1 ? HUGE_VAL : double(g.origin[a]) + double(c + 1) * double(s) + hair;
        };
        for (std::int32_t z = lo[2]; z <= hi[2]; ++z) {
            double z0, z1;
            slab(2, z, z0, z1);
            const Polygon layer = tri.clipped(2, z0, z1);
            if (layer.n == 0) continue;
            for (std::int32_t y = lo[1]; y <= hi[1]; ++y) {
                double y0, y1;
                slab(1, y, y0, y1);
                const Polygon row = layer.clipped(1, y0, y1);
                if (row.n == 0) continue;
                double x0 = HUGE_VAL, x1 = -HUGE_VAL;
                for (int k = 0; k < row.n; ++k) x0 = std::min(x0, row.p[k][0]), x1 = std::max(x1, row.p[k][0]);
                const auto cell_x = [&](double x) {
                    const double c = std::floor((x - double(g.origin[0])) / double(s));
                    return std::int32_t(std::clamp(c, double(lo[0]), double(hi[0])));
                };
                for (std::int32_t x = cell_x(x0 - hair), last = cell_x(x1 + hair); x <= last; ++x) f(index(x, y, z));
            }
        }
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tri_count, 4096), [&](const auto& r) {
        for (std::size_t ti = r.begin(); ti != r.end(); ++ti)
            each_cell(std::uint32_t(ti), [&](std::size_t c) {
                std::atomic_ref<std::uint32_t>(g.starts[c + 1]).fetch_add(1, std::memory_order_relaxed);
            });
    });
    for (std::size_t i = 1; i <= cells; ++i) g.starts[i] += g.starts[i - 1];
    std::vector<std::uint32_t> cursor(g.starts.begin(), g.starts.end() - 1);
    g.ids.resize(g.starts[cells]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tri_count, 4096), [&](const auto& r) {
        for (std::size_t ti = r.begin(); ti != r.end(); ++ti)
            each_cell(std::uint32_t(ti), [&](std::size_t c) {
                g.ids[std::atomic_ref<std::uint32_t>(cursor[c]).fetch_add(1, std::memory_order_relaxed)] = std::uint32_t(ti);
            });
    });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 1024), [&](const auto& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c)
            if (g.starts[c + 1] - g.starts[c] > 1) std::sort(g.ids.begin() + g.starts[c], g.ids.begin() + g.starts[c + 1]);
    });
    return g;
}

TriPackets::TriPackets(const TriGrid& grid, const mesh::Mesh& mesh) : grid(grid) {
    const std::size_t cells = grid.starts.size() - 1;
    first.resize(cells + 1);
    first[0] = 0;
    for (std::size_t c = 0; c < cells; ++c) first[c + 1] = first[c] + (grid.starts[c + 1] - grid.starts[c] + 3) / 4;
    packets = vorlik_sculpt::detail::scratch<Packet>(first[cells]);
    occupied.assign((cells + 63) / 64, 0);
    for (std::size_t c = 0; c < cells; ++c)
        if (grid.starts[c + 1] > grid.starts[c]) occupied[c >> 6] |= std::uint64_t(1) << (c & 63);
    const auto& P = mesh.positions;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 1024), [&](const auto& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            const std::uint32_t n = grid.starts[c + 1] - grid.starts[c];
            for (std::uint32_t k = 0; k < (n + 3) / 4 * 4; ++k) {
                Packet& p = packets[first[c] + k / 4];
                const int l = int(k % 4);
                if (k >= n) {
                    for (int a = 0; a < 3; ++a) p.a[a][l] = p.e1[a][l] = p.e2[a][l] = 0.0f;
                    p.id[l] = 0;
                    continue;
                }
                const std::uint32_t t = grid.ids[grid.starts[c] + k];
                const auto& tri = mesh.triangles[t];
                const Vec3 a = P[tri[0]], e1 = P[tri[1]] - a, e2 = P[tri[2]] - a;
                for (int x = 0; x < 3; ++x) {
                    p.a[x][l] = a[x];
                    p.e1[x][l] = e1[x];
                    p.e2[x][l] = e2[x];
                }
                p.id[l] = t;
            }
        }
    });
}

}  // namespace vorlik_sculpt::accel
