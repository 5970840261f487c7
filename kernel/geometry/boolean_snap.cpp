// Faces of different inputs a hair apart, made to coincide. Two solids
// whose faces lie within rounding-sized distances of each other without
// meeting exactly (a plate nudged by a ten-thousandth of a micron, a cube
// touching another within a nanometre) make the crossing points of their
// faces ill-conditioned: the points are found where an edge meets a plane
// it nearly lies in, and rounding scatters them outside the triangles they
// belong to. Moving such faces into one plane, a far smaller change than
// the modelling tolerance, turns the configuration into one the exact
// predicates settle: coinciding faces, which the engine works out exactly.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

struct V3 {
    double x[3];
};

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A plane a vertex is moved into: along an axis (the exact coordinate of
// its triangle's corners) or through a unit normal.
struct SnapPlane {
    int axis = -1;
    double n[3] = {0, 0, 0};
    double d = 0;
};

// A uniform grid of cells `cell` wide over boxes, keyed by packed cell
// coordinates.
class Grid {
public:
    explicit Grid(double cell) : cell_(cell) {}
    template <class Visit>
    void forCells(const double lo[3], const double hi[3], Visit&& visit) const {
        int64_t a[3], b[3];
        for (int k = 0; k < 3; ++k) a[k] = index(lo[k]), b[k] = index(hi[k]);
        for (int64_t x = a[0]; x <= b[0]; ++x)
            for (int64_t y = a[1]; y <= b[1]; ++y)
                for (int64_t z = a[2]; z <= b[2]; ++z) visit(key(x, y, z));
    }
    size_t cellsOf(const double lo[3], const double hi[3]) const {
        size_t n = 1;
        for (int k = 0; k < 3; ++k) n *= size_t(index(hi[k]) - index(lo[k]) + 1);
        return n;
    }
    void insert(const double lo[3], const double hi[3], uint32_t item) {
        forCells(lo, hi, [&](uint64_t k) { cells_[k].push_back(item); });
    }
    const std::vector<uint32_t>* at(uint64_t k) const {
        const auto it = cells_.find(k);
        return it == cells_.end() ? nullptr : &it->second;
    }

private:
    int64_t index(double v) const { return int64_t(std::floor(v / cell_)); }
    static uint64_t key(int64_t x, int64_t y, int64_t z) {
        return (uint64_t(x & 0x1fffff) << 42) | (uint64_t(y & 0x1fffff) << 21) | uint64_t(z & 0x1fffff);
    }
    double cell_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

// Triangles covering more cells than this are kept in a list every query
// looks at.
constexpr size_t kMaxCells = 512;

}  // namespace

bool snapNearFaces(std::span<const Solid* const> inputs, double tolerance, bool slanted, std::vector<Solid>& out) {
    out.clear();
    const size_t n = inputs.size();
    if (n < 2 || !(tolerance > 0)) return false;
    // Positions and triangles of all inputs, numbered globally.
    std::vector<uint32_t> vStart(n + 1, 0), tStart(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        vStart[i + 1] = vStart[i] + uint32_t(inputs[i]->impl().mesh.vertexCount());
        tStart[i + 1] = tStart[i] + uint32_t(inputs[i]->impl().mesh.triangleCount());
    }
    std::vector<V3> pos(vStart[n]);
    std::vector<uint32_t> tri(3 * size_t(tStart[n]));
    for (size_t i = 0; i < n; ++i) {
        const Solid::Impl& impl = inputs[i]->impl();
        const bool exact = impl.exact.size() == impl.mesh.positions.size();
        for (size_t v = 0; v < impl.mesh.vertexCount(); ++v)
            for (int k = 0; k < 3; ++k)
                pos[vStart[i] + v].x[k] = exact ? impl.exact[3 * v + k] : double(impl.mesh.positions[3 * v + k]);
        for (size_t c = 0; c < impl.mesh.indices.size(); ++c)
            tri[3 * size_t(tStart[i]) + c] = vStart[i] + impl.mesh.indices[c];
    }
    // The grid's cells are about as wide as the typical triangle.
    std::vector<double> extent(tStart[n]);
    for (uint32_t t = 0; t < tStart[n]; ++t) {
        double e = 0;
        for (int k = 0; k < 3; ++k) {
            const double a = pos[tri[3 * t]].x[k], b = pos[tri[3 * t + 1]].x[k], c = pos[tri[3 * t + 2]].x[k];
            e = std::max(e, std::max({a, b, c}) - std::min({a, b, c}));
        }
        extent[t] = e;
    }
    std::nth_element(extent.begin(), extent.begin() + ptrdiff_t(extent.size() / 2), extent.end());
    const double cell = std::max(extent[extent.size() / 2], 8 * tolerance);
    Grid faces(cell), corners(4 * tolerance);
    std::vector<uint32_t> large;
    auto boxOf = [&](uint32_t t, double grow, double lo[3], double hi[3]) {
        for (int k = 0; k < 3; ++k) {
            const double a = pos[tri[3 * t]].x[k], b = pos[tri[3 * t + 1]].x[k], c = pos[tri[3 * t + 2]].x[k];
            lo[k] = std::min({a, b, c}) - grow;
            hi[k] = std::max({a, b, c}) + grow;
        }
    };
    auto addInput = [&](size_t i) {
        for (uint32_t t = tStart[i]; t < tStart[i + 1]; ++t) {
            double lo[3], hi[3];
            boxOf(t, 0, lo, hi);
            if (faces.cellsOf(lo, hi) > kMaxCells) large.push_back(t);
            else faces.insert(lo, hi, t);
        }
        for (uint32_t v = vStart[i]; v < vStart[i + 1]; ++v) corners.insert(pos[v].x, pos[v].x, v);
    };
    const double tol2 = tolerance * tolerance;
    bool moved = false;
    std::vector<uint8_t> changed(n, 0);
    addInput(0);
    for (size_t i = 1; i < n; ++i) {
        const uint32_t v0 = vStart[i], nv = vStart[i + 1] - v0;
        // Each vertex onto a vertex of an earlier input within the
        // tolerance (the nearest), where there is one.
        std::vector<uint32_t> onto(nv, UINT32_MAX);
        tbb::parallel_for(uint32_t(0), nv, [&](uint32_t k) {
            const double* p = pos[v0 + k].x;
            double lo[3], hi[3];
            for (int a = 0; a < 3; ++a) lo[a] = p[a] - tolerance, hi[a] = p[a] + tolerance;
            double best = tol2;
            corners.forCells(lo, hi, [&](uint64_t key) {
                if (const auto* items = corners.at(key))
                    for (const uint32_t u : *items) {
                        const double* q = pos[u].x;
                        const double d2 = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                          (p[2] - q[2]) * (p[2] - q[2]);
                        if (d2 < best || (d2 == best && u < onto[k])) best = d2, onto[k] = u;
                    }
            });
        });
        // The planes of earlier inputs' triangles that a triangle of this
        // input lies within the tolerance of, for each of its corners.
        std::vector<std::vector<uint32_t>> found(tStart[i + 1] - tStart[i]);
        tbb::parallel_for(tStart[i], tStart[i + 1], [&](uint32_t t) {
            double lo[3], hi[3];
            boxOf(t, tolerance, lo, hi);
            std::vector<uint32_t> near = large;
            faces.forCells(lo, hi, [&](uint64_t key) {
                if (const auto* items = faces.at(key)) near.insert(near.end(), items->begin(), items->end());
            });
            std::sort(near.begin(), near.end());
            near.erase(std::unique(near.begin(), near.end()), near.end());
            const double* p[3] = {pos[tri[3 * t]].x, pos[tri[3 * t + 1]].x, pos[tri[3 * t + 2]].x};
            for (const uint32_t u : near) {
                double ulo[3], uhi[3];
                boxOf(u, 0, ulo, uhi);
                if (ulo[0] > hi[0] || ulo[1] > hi[1] || ulo[2] > hi[2] || uhi[0] < lo[0] || uhi[1] < lo[1] ||
                    uhi[2] < lo[2])
                    continue;
                const double* q[3] = {pos[tri[3 * u]].x, pos[tri[3 * u + 1]].x, pos[tri[3 * u + 2]].x};
                const double e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
                const double e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
                double nn[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
                const double len = std::sqrt(dot(nn, nn));
                if (!(len > 0)) continue;
                bool close = true, apart = false;
                for (int c = 0; c < 3 && close; ++c) {
                    const double d[3] = {p[c][0] - q[0][0], p[c][1] - q[0][1], p[c][2] - q[0][2]};
                    const double h = std::abs(dot(nn, d)) / len;
                    close = h <= tolerance;
                    apart = apart || h > 0;
                }
                // Faces already in one plane need nothing.
                if (close && apart) found[t - tStart[i]].push_back(u);
            }
        });
        // Per vertex of this input, the planes it goes into, in a fixed order.
        std::vector<std::vector<uint32_t>> planesOf(nv);
        for (uint32_t t = tStart[i]; t < tStart[i + 1]; ++t)
            for (const uint32_t u : found[t - tStart[i]])
                for (int c = 0; c < 3; ++c) planesOf[tri[3 * t + c] - v0].push_back(u);
        std::vector<V3> next(nv);
        std::vector<uint8_t> moves(nv, 0);
        tbb::parallel_for(uint32_t(0), nv, [&](uint32_t k) {
            const V3& p = pos[v0 + k];
            next[k] = p;
            if (onto[k] != UINT32_MAX) {
                next[k] = pos[onto[k]];
                moves[k] = next[k].x[0] != p.x[0] || next[k].x[1] != p.x[1] || next[k].x[2] != p.x[2];
                return;
            }
            std::vector<uint32_t>& us = planesOf[k];
            if (us.empty()) return;
            std::sort(us.begin(), us.end());
            us.erase(std::unique(us.begin(), us.end()), us.end());
            // Planes of distinct directions, at most three.
            std::vector<SnapPlane> planes;
            for (const uint32_t u : us) {
                const double* q[3] = {pos[tri[3 * u]].x, pos[tri[3 * u + 1]].x, pos[tri[3 * u + 2]].x};
                SnapPlane s;
                for (int a = 0; a < 3; ++a)
                    if (q[0][a] == q[1][a] && q[1][a] == q[2][a]) s.axis = a;
                const double e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
                const double e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
                s.n[0] = e1[1] * e2[2] - e1[2] * e2[1];
                s.n[1] = e1[2] * e2[0] - e1[0] * e2[2];
                s.n[2] = e1[0] * e2[1] - e1[1] * e2[0];
                if (s.axis >= 0) {
                    s.n[0] = s.n[1] = s.n[2] = 0;
                    s.n[s.axis] = 1;
                    s.d = q[0][s.axis];
                } else {
                    const double len = std::sqrt(dot(s.n, s.n));
                    for (double& c : s.n) c /= len;
                    s.d = dot(s.n, q[0]);
                }
                // A slanted plane holds no rounded point exactly: moved
                // into it, a vertex still lies a rounding off it.
                if (s.axis < 0 && !slanted) continue;
                bool distinct = true;
                for (const SnapPlane& o : planes) distinct = distinct && std::abs(dot(o.n, s.n)) < 1 - 1e-6;
                if (distinct) planes.push_back(s);
                if (planes.size() == 3) break;
            }
            // The nearest point in all of them: p plus a combination of
            // their normals, from the Gram system of the normals.
            const size_t m = planes.size();
            double g[3][3] = {}, r[3] = {}, lambda[3] = {};
            for (size_t a = 0; a < m; ++a) {
                r[a] = planes[a].d - dot(planes[a].n, p.x);
                for (size_t b = 0; b < m; ++b) g[a][b] = dot(planes[a].n, planes[b].n);
            }
            if (m == 1) {
                lambda[0] = r[0];
            } else if (m == 2) {
                const double det = g[0][0] * g[1][1] - g[0][1] * g[1][0];
                if (!(std::abs(det) > 1e-9)) return;
                lambda[0] = (r[0] * g[1][1] - g[0][1] * r[1]) / det;
                lambda[1] = (g[0][0] * r[1] - r[0] * g[1][0]) / det;
            } else {
                const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                                   g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                                   g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
                if (!(std::abs(det) > 1e-9)) return;
                for (int c = 0; c < 3; ++c) {
                    double h[3][3];
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b) h[a][b] = b == c ? r[a] : g[a][b];
                    lambda[c] = (h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                                 h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                                 h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0])) /
                                det;
                }
            }
            V3 x = p;
            for (size_t a = 0; a < m; ++a)
                for (int c = 0; c < 3; ++c) x.x[c] += lambda[a] * planes[a].n[c];
            for (const SnapPlane& s : planes)
                if (s.axis >= 0) x.x[s.axis] = s.d;
            const double d[3] = {x.x[0] - p.x[0], x.x[1] - p.x[1], x.x[2] - p.x[2]};
            // A vertex near planes that meet at a shallow angle would be
            // carried far along their line: it stays.
            if (!(dot(d, d) <= 9 * tol2)) return;
            next[k] = x;
            moves[k] = d[0] != 0 || d[1] != 0 || d[2] != 0;
        });
        for (uint32_t k = 0; k < nv; ++k)
            if (moves[k]) {
                pos[v0 + k] = next[k];
                changed[i] = 1;
            }
        moved = moved || changed[i];
        addInput(i);
    }
    if (!moved) return false;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (!changed[i]) {
            out.push_back(*inputs[i]);
            continue;
        }
        const Solid::Impl& impl = inputs[i]->impl();
        Mesh mesh;
        mesh.indices = impl.mesh.indices;
        const uint32_t nv = vStart[i + 1] - vStart[i];
        mesh.positions.resize(3 * size_t(nv));
        std::vector<double> exact(3 * size_t(nv));
        for (uint32_t v = 0; v < nv; ++v)
            for (int k = 0; k < 3; ++k) {
                exact[3 * v + k] = pos[vStart[i] + v].x[k];
                mesh.positions[3 * v + k] = float(exact[3 * v + k]);
            }
        out.push_back(makeSolid(std::move(mesh), impl.triangleIds, impl.original, std::move(exact)));
    }
    return true;
}

}  // namespace gw::boolean
