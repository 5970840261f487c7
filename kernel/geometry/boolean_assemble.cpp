// The engine's last stage: the kept faces as one closed solid, with the
// strips of no width that coinciding faces leave folded away.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/union_find.h"

namespace gw::boolean {

namespace {


// A face without area (two corners on one point, or three on one line):
// what is left of a strip between coinciding faces where the fold could not
// take it out, and what a later boolean refuses. Such a result is refused.
// Faces that are merely thin are kept: the strips are made of unmoved
// positions, so they are of no width at all, and a thin face with area
// comes from the shapes themselves (a crossing near a corner of a long
// face), as it would from any exact boolean.
bool hasFacesWithoutArea(const Mesh& mesh, const std::vector<double>& exact) {
    const size_t nt = mesh.triangleCount();
    std::atomic<bool> found{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nt, 4096), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t t = range.begin(); t < range.end() && !found.load(std::memory_order_relaxed); ++t) {
            P3 p[3];
            for (int k = 0; k < 3; ++k) {
                const double* c = &exact[3 * size_t(mesh.indices[3 * t + k])];
                p[k] = {c[0], c[1], c[2]};
            }
            if (crossLeadSign(p[0], p[1], p[0], p[2]) == 0) found.store(true);
        }
    });
    return found.load();
}

// Where faces of two inputs coincide, moving them apart leaves strips and
// slivers a hair wide. Edges shorter than that are collapsed (the ends
// join at the lower-numbered one), which folds those strips away; faces
// that collapse to a line go, and so do pairs of faces left back to back.
bool collapseShortEdges(Mesh& mesh, std::vector<SolidId>& ids, std::vector<double>& exact, double hair) {
    const size_t nt = mesh.triangleCount(), nv = mesh.vertexCount();
    if (nt == 0 || !(hair > 0)) return false;
    std::vector<uint32_t> target(nv);
    std::iota(target.begin(), target.end(), 0u);
    auto find = [&](uint32_t v) {
        while (target[v] != v) v = target[v] = target[target[v]];
        return v;
    };
    const double hair2 = hair * hair;
    bool any = false;
    for (size_t t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = mesh.indices[3 * t + k], b = mesh.indices[3 * t + (k + 1) % 3];
            const double dx = exact[3 * a] - exact[3 * b], dy = exact[3 * a + 1] - exact[3 * b + 1],
                         dz = exact[3 * a + 2] - exact[3 * b + 2];
            if (dx * dx + dy * dy + dz * dz > hair2) continue;
            const uint32_t ra = find(a), rb = find(b);
            if (ra == rb) continue;
            target[std::max(ra, rb)] = std::min(ra, rb);
            any = true;
        }
    if (!any) return false;
    std::vector<uint32_t> idx;
    std::vector<SolidId> keptIds;
    idx.reserve(mesh.indices.size());
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t a = find(mesh.indices[3 * t]), b = find(mesh.indices[3 * t + 1]), c = find(mesh.indices[3 * t + 2]);
        if (a == b || b == c || a == c) continue;
        idx.insert(idx.end(), {a, b, c});
        keptIds.push_back(ids[t]);
    }
    // Back-to-back pairs: the same three vertices, opposite turns.
    struct Key {
        uint32_t v[3];
        bool flipped;
        uint32_t tri;
    };
    std::vector<Key> keys(idx.size() / 3);
    for (size_t t = 0; t < keys.size(); ++t) {
        uint32_t a = idx[3 * t], b = idx[3 * t + 1], c = idx[3 * t + 2];
        // Rotate the smallest first; the turn is then b < c or not.
        while (a > b || a > c) {
            const uint32_t x = a;
            a = b;
            b = c;
            c = x;
        }
        keys[t] = {{a, std::min(b, c), std::max(b, c)}, b > c, uint32_t(t)};
    }
    std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        for (int k = 0; k < 3; ++k)
            if (x.v[k] != y.v[k]) return x.v[k] < y.v[k];
        return x.tri < y.tri;
    });
    std::vector<uint8_t> drop(keys.size(), 0);
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && std::equal(keys[j].v, keys[j].v + 3, keys[i].v)) ++j;
        // Cancel opposite turns in pairs.
        std::vector<uint32_t> up, down;
        for (size_t k = i; k < j; ++k) (keys[k].flipped ? down : up).push_back(keys[k].tri);
        for (size_t k = 0; k < std::min(up.size(), down.size()); ++k) drop[up[k]] = drop[down[k]] = 1;
        i = j;
    }
    Mesh out;
    std::vector<double> outExact;
    std::vector<SolidId> outIds;
    std::vector<uint32_t> remap(nv, UINT32_MAX);
    for (size_t t = 0; t < keys.size(); ++t) {
        if (drop[t]) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = idx[3 * t + k];
            if (remap[v] == UINT32_MAX) {
                remap[v] = uint32_t(out.vertexCount());
                out.positions.insert(out.positions.end(), mesh.positions.begin() + 3 * v, mesh.positions.begin() + 3 * v + 3);
                outExact.insert(outExact.end(), exact.begin() + 3 * v, exact.begin() + 3 * v + 3);
            }
            out.indices.push_back(remap[v]);
        }
        outIds.push_back(keptIds[t]);
    }
    mesh = std::move(out);
    exact = std::move(outExact);
    ids = std::move(outIds);
    return true;
}

// A face whose third corner lies on its longest side, up to rounding (what
// a strip of no width leaves where its two rims had different corners), is
// taken out by splitting the face across that side at the corner: the
// corner then joins the surface there as an ordinary vertex. A strip is a
// row of such faces and goes one face a round. Faces that are merely thin
// are the shapes' own and are left alone.
bool splitNeedles(Mesh& mesh, std::vector<SolidId>& ids, const std::vector<double>& exact, double hair) {
    std::vector<uint32_t>& idx = mesh.indices;
    const size_t nt = idx.size() / 3;
    auto at = [&](uint32_t v) { return &exact[3 * size_t(v)]; };
    // (face, its longest side k) for every needle.
    std::vector<std::pair<uint32_t, int>> needles;
    for (uint32_t t = 0; t < nt; ++t) {
        double longest = -1;
        int side = 0;
        for (int k = 0; k < 3; ++k) {
            const double* a = at(idx[3 * t + k]);
            const double* b = at(idx[3 * t + (k + 1) % 3]);
            const double d = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
            if (d > longest) longest = d, side = k;
        }
        const double* p0 = at(idx[3 * t]);
        const double* p1 = at(idx[3 * t + 1]);
        const double* p2 = at(idx[3 * t + 2]);
        const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
        const double vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double twice = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (longest > 0 && twice < hair * std::sqrt(longest)) needles.emplace_back(t, side);
    }
    if (needles.empty()) return false;
    struct Directed {
        uint32_t from, to, tri;
        bool operator<(const Directed& o) const {
            return from != o.from ? from < o.from : to != o.to ? to < o.to : tri < o.tri;
        }
    };
    std::vector<Directed> edges(3 * nt);
    for (uint32_t t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) edges[3 * t + k] = {idx[3 * t + k], idx[3 * t + (k + 1) % 3], t};
    std::sort(edges.begin(), edges.end());
    std::vector<uint8_t> touched(nt, 0), gone(nt, 0);
    for (const auto& [t, k] : needles) touched[t] = 2;
    bool changed = false;
    for (const auto& [t, k] : needles) {
        if (touched[t] != 2) continue;
        const uint32_t u = idx[3 * t + k], w = idx[3 * t + (k + 1) % 3], x = idx[3 * t + (k + 2) % 3];
        const auto it = std::lower_bound(edges.begin(), edges.end(), Directed{w, u, 0});
        if (it == edges.end() || it->from != w || it->to != u) continue;
        const uint32_t other = it->tri;
        // A neighbour that is a needle itself is split too (a strip of
        // no width is a row of needles); one changed this round waits.
        if (touched[other] == 1) continue;
        // The neighbour as (w, u, c).
        uint32_t c = 0;
        for (int m = 0; m < 3; ++m)
            if (idx[3 * other + m] == w) c = idx[3 * other + (m + 2) % 3];
        if (c == x) {
            // The same three corners back to back: both go.
            touched[other] = touched[t] = 1;
            gone[t] = gone[other] = 1;
            changed = true;
            continue;
        }
        idx[3 * other] = w, idx[3 * other + 1] = x, idx[3 * other + 2] = c;
        idx.insert(idx.end(), {x, u, c});
        ids.push_back(ids[other]);
        touched[other] = 1;
        touched[t] = 1;
        gone[t] = 1;
        changed = true;
    }
    if (!changed) return false;
    std::vector<uint32_t> kept;
    std::vector<SolidId> keptIds;
    kept.reserve(idx.size());
    for (size_t t = 0; t < idx.size() / 3; ++t) {
        if (t < nt && gone[t]) continue;
        kept.insert(kept.end(), idx.begin() + 3 * t, idx.begin() + 3 * t + 3);
        keptIds.push_back(ids[t]);
    }
    idx = std::move(kept);
    ids = std::move(keptIds);
    return true;
}

// Where faces of two inputs coincide, the perturbation leaves pieces of no
// real thickness (two touching boxes intersect in such a slab): pieces whose
// volume is nothing beside their size are dropped.
void dropFlatPieces(Mesh& mesh, std::vector<SolidId>& ids, std::vector<double>& exact) {
    const size_t nt = mesh.triangleCount(), nv = mesh.vertexCount();
    if (nt == 0) return;
    UnionFind uf(nv);
    for (size_t t = 0; t < nt; ++t) uf.joinTriangle(mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]);
    std::vector<double> volume(nv, 0);
    std::vector<BoundingBox> box(nv);
    for (size_t v = 0; v < nv; ++v) box[uf.root(uint32_t(v))].grow(Point3(exact[3 * v], exact[3 * v + 1], exact[3 * v + 2]));
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t r = uf.root(mesh.indices[3 * t]);
        const Point3 o = box[r].min;
        double c[3][3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = mesh.indices[3 * t + k];
            c[k][0] = exact[3 * v] - o.x;
            c[k][1] = exact[3 * v + 1] - o.y;
            c[k][2] = exact[3 * v + 2] - o.z;
        }
        volume[r] += (c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                      c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                      c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0])) / 6;
    }
    std::vector<uint8_t> flat(nv, 0);
    bool any = false;
    for (size_t v = 0; v < nv; ++v) {
        if (!uf.isRoot(uint32_t(v)) || !box[v].isValid()) continue;
        const double dx = box[v].max.x - box[v].min.x, dy = box[v].max.y - box[v].min.y,
                     dz = box[v].max.z - box[v].min.z;
        const double size = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (std::abs(volume[v]) <= 1e-9 * size * size * size) flat[v] = any = true;
    }
    if (!any) return;
    std::vector<uint32_t> keptIdx;
    std::vector<SolidId> keptIds;
    for (size_t t = 0; t < nt; ++t) {
        if (flat[uf.root(mesh.indices[3 * t])]) continue;
        keptIdx.insert(keptIdx.end(), mesh.indices.begin() + 3 * t, mesh.indices.begin() + 3 * t + 3);
        keptIds.push_back(ids[t]);
    }
    // Renumber the vertices that are still used, in their old order.
    std::vector<uint32_t> remap(nv, UINT32_MAX);
    for (uint32_t i : keptIdx) remap[i] = 0;
    Mesh out;
    std::vector<double> outExact;
    for (size_t v = 0; v < nv; ++v) {
        if (remap[v] == UINT32_MAX) continue;
        remap[v] = uint32_t(out.vertexCount());
        out.positions.insert(out.positions.end(), mesh.positions.begin() + 3 * v, mesh.positions.begin() + 3 * v + 3);
        outExact.insert(outExact.end(), exact.begin() + 3 * v, exact.begin() + 3 * v + 3);
    }
    for (uint32_t& i : keptIdx) i = remap[i];
    out.indices = std::move(keptIdx);
    mesh = std::move(out);
    ids = std::move(keptIds);
    exact = std::move(outExact);
}

// Where point p lies among the unmoved inputs: an input vertex where it
// was, a crossing where its edge meets its triangle's plane (at the same
// place along the edge when the two are parallel there). Strips between
// coinciding faces are then of no width at all.
P3 unmoved(const Work& w, uint32_t p) {
    if (w.original.empty()) return w.points[p];
    if (p < w.inputPointCount) return w.original[p];
    const size_t k = p - w.inputPointCount;
    if (k >= w.crossings.size()) return w.points[p];
    const Work::Crossing& c = w.crossings[k];
    const P3& a = w.original[w.tri[3 * c.tri]];
    const P3& b = w.original[w.tri[3 * c.tri + 1]];
    const P3& d = w.original[w.tri[3 * c.tri + 2]];
    const P3& lo = w.original[c.lo];
    const P3& hi = w.original[c.hi];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = d.x - a.x, vy = d.y - a.y, vz = d.z - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double dp = nx * (lo.x - a.x) + ny * (lo.y - a.y) + nz * (lo.z - a.z);
    const double dq = nx * (hi.x - a.x) + ny * (hi.y - a.y) + nz * (hi.z - a.z);
    double t = -1;
    if ((dp <= 0 && dq >= 0) || (dp >= 0 && dq <= 0))
        if (dp != dq) t = dp / (dp - dq);
    if (!(t >= 0 && t <= 1)) {
        // Along the moved edge as the crossing was found.
        const P3 &ml = w.points[c.lo], &mh = w.points[c.hi], &x = w.points[p];
        const double ex = mh.x - ml.x, ey = mh.y - ml.y, ez = mh.z - ml.z;
        const double len2 = ex * ex + ey * ey + ez * ez;
        t = len2 > 0 ? ((x.x - ml.x) * ex + (x.y - ml.y) * ey + (x.z - ml.z) * ez) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
    }
    return {lo.x + t * (hi.x - lo.x), lo.y + t * (hi.y - lo.y), lo.z + t * (hi.z - lo.z)};
}

}  // namespace

bool assemble(Work& w, Solid& result) {
    const size_t nt = w.triInput.size();
    Mesh mesh;
    std::vector<SolidId> ids;
    std::vector<double> exact;
    std::vector<uint32_t> index(w.points.size(), UINT32_MAX);
    for (uint32_t t = 0; t < nt; ++t) {
        for (uint32_t f = w.faceStart[t] / 3; f < w.faceStart[t + 1] / 3; ++f) {
            const uint8_t k = w.keep[f];
            if (!k) continue;
            uint32_t corner[3] = {w.faces[3 * f], w.faces[3 * f + 1], w.faces[3 * f + 2]};
            if (k == 2) std::swap(corner[1], corner[2]);
            for (uint32_t p : corner) {
                if (index[p] == UINT32_MAX) {
                    index[p] = uint32_t(exact.size() / 3);
                    const P3 q = unmoved(w, p);
                    exact.insert(exact.end(), {q.x, q.y, q.z});
                    mesh.positions.insert(mesh.positions.end(), {float(q.x), float(q.y), float(q.z)});
                }
                mesh.indices.push_back(index[p]);
            }
            ids.push_back(w.triId[t]);
        }
    }
    // Strips of no width fold away: short edges collapse, and the faces
    // without width that leaves are split out, until neither finds anything.
    for (int round = 0; round < 128; ++round) {
        const bool collapsed = collapseShortEdges(mesh, ids, exact, w.hair);
        const bool split = splitNeedles(mesh, ids, exact, w.size * std::ldexp(1.0, -40));
        if (!collapsed && !split) break;
    }
    if (!closedByIndex(mesh.indices)) return w.refuse(Refusal::NotClosed);
    dropFlatPieces(mesh, ids, exact);
    // Solids that touch at a point (corners that met, or a strip folded to
    // one) are left side by side, each with its own copy of that point.
    {
        std::vector<uint32_t> copiedFrom;
        std::vector<uint32_t> corners = fanVertices(mesh.indices, mesh.vertexCount(), copiedFrom);
        for (uint32_t v : copiedFrom) {
            mesh.positions.insert(mesh.positions.end(), {mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]});
            exact.insert(exact.end(), {exact[3 * v], exact[3 * v + 1], exact[3 * v + 2]});
        }
        mesh.indices = std::move(corners);
    }
    if ((w.apart || w.tied) && hasFacesWithoutArea(mesh, exact)) return w.refuse(Refusal::Sliver);
    result = makeSolid(std::move(mesh), std::move(ids), 0, std::move(exact));
    result.impl().crossing.store(kCrossingNone);
    return true;
}

}  // namespace gw::boolean
