// Copies standing in one place: solids whose surfaces lie within the
// modelling tolerance of each other's everywhere, however they are meshed. Their
// union is that other solid, as a modeller working to that tolerance sees
// it; worked out exactly it costs every triangle of every copy crossing
// its neighbours in all the others, for faces that part by nothing anyone
// could cast or measure.
#include "kernel/geometry/solid_copies.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "kernel/geometry/mesh_tree.h"
#include "kernel/geometry/solid_impl.h"

namespace gw {

namespace {

// The largest coordinate either box reaches: the floats the vertices are
// kept in are only that fine.
double reachOf(const BoundingBox& a, const BoundingBox& b) {
    return std::max({std::fabs(a.min.x), std::fabs(a.min.y), std::fabs(a.min.z), std::fabs(a.max.x),
                     std::fabs(a.max.y), std::fabs(a.max.z), std::fabs(b.min.x), std::fabs(b.min.y),
                     std::fabs(b.min.z), std::fabs(b.max.x), std::fabs(b.max.y), std::fabs(b.max.z)});
}

bool boxesWithin(const BoundingBox& a, const BoundingBox& b, double d) {
    return std::fabs(a.min.x - b.min.x) <= d && std::fabs(a.min.y - b.min.y) <= d &&
           std::fabs(a.min.z - b.min.z) <= d && std::fabs(a.max.x - b.max.x) <= d &&
           std::fabs(a.max.y - b.max.y) <= d && std::fabs(a.max.z - b.max.z) <= d;
}

// The distance two copies may stand apart and still be one: the tolerance,
// and the rounding of the floats their vertices are kept in.
double slackFor(const BoundingBox& a, const BoundingBox& b, double tolerance) {
    return tolerance + 8 * std::numeric_limits<float>::epsilon() * reachOf(a, b);
}

// The faces of `from` (all of them and every vertex, or only those listed)
// within `d` of the surface in `to`: their corners, middles and the
// middles of two of their sides.
bool nearEverywhere(const Mesh& from, const MeshTree& to, double d, const std::vector<uint32_t>* only = nullptr) {
    const size_t nv = only ? 0 : from.vertexCount(), nt = only ? only->size() : from.triangleCount();
    std::atomic<bool> near{true};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nv + nt, 2048), [&](const tbb::blocked_range<size_t>& r) {
        MeshTree::Hit hit;
        for (size_t i = r.begin(); i < r.end() && near.load(std::memory_order_relaxed); ++i) {
            Point3 samples[6];
            int count = 0;
            if (i < nv) {
                samples[count++] = from.vertex(uint32_t(i));
            } else {
                const size_t t = only ? (*only)[i - nv] : i - nv;
                const Point3 a = from.vertex(from.indices[3 * t]), b = from.vertex(from.indices[3 * t + 1]),
                             c = from.vertex(from.indices[3 * t + 2]);
                if (only) {
                    samples[count++] = a;
                    samples[count++] = b;
                    samples[count++] = c;
                }
                samples[count++] = a + ((b - a) + (c - a)) * (1.0 / 3);
                samples[count++] = a + (b - a) * 0.5;
                samples[count++] = b + (c - b) * 0.5;
            }
            for (int k = 0; k < count; ++k)
                if (!to.closest(samples[k], d * (1 + 1e-9), hit)) {
                    near.store(false, std::memory_order_relaxed);
                    break;
                }
        }
    });
    return near.load();
}

struct Vertex {
    double x, y, z;
};

std::vector<Vertex> verticesOf(const Solid::Impl& impl) {
    const Mesh& m = impl.mesh;
    const bool exact = impl.exact.size() == m.positions.size();
    std::vector<Vertex> out(m.vertexCount());
    for (size_t v = 0; v < out.size(); ++v) {
        if (exact) out[v] = {impl.exact[3 * v], impl.exact[3 * v + 1], impl.exact[3 * v + 2]};
        else out[v] = {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
    }
    return out;
}

// Each vertex of b paired with the vertex of a nearest to it once the two
// are laid over each other by their mean vertices; false when two of b's
// pair with one of a's or a pair stands further apart than `d`.
bool pairVertices(const std::vector<Vertex>& a, const std::vector<Vertex>& b, double d,
                  std::vector<uint32_t>& pairOf) {
    const size_t n = a.size();
    Vertex shift{0, 0, 0};
    for (size_t v = 0; v < n; ++v) {
        shift.x += b[v].x - a[v].x;
        shift.y += b[v].y - a[v].y;
        shift.z += b[v].z - a[v].z;
    }
    shift = {shift.x / double(n), shift.y / double(n), shift.z / double(n)};
    // A grid of cells twice the distance wide over a's vertices: the vertex
    // paired with a shifted vertex of b lies in its cell or a neighbour.
    const double cell = 2 * d;
    auto cellOf = [&](double x) { return int64_t(std::floor(x / cell)); };
    auto keyOf = [](int64_t i, int64_t j, int64_t k) {
        return (uint64_t(i) * 73856093u) ^ (uint64_t(j) * 19349663u) ^ (uint64_t(k) * 83492791u);
    };
    std::vector<std::pair<uint64_t, uint32_t>> grid(n);
    for (size_t v = 0; v < n; ++v)
        grid[v] = {keyOf(cellOf(a[v].x), cellOf(a[v].y), cellOf(a[v].z)), uint32_t(v)};
    std::sort(grid.begin(), grid.end());
    std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> cells;
    cells.reserve(n);
    for (uint32_t at = 0; at < n;) {
        uint32_t end = at + 1;
        while (end < n && grid[end].first == grid[at].first) ++end;
        cells.emplace(grid[at].first, std::make_pair(at, end));
        at = end;
    }
    pairOf.assign(n, UINT32_MAX);
    std::vector<uint8_t> taken(n, 0);
    for (size_t v = 0; v < n; ++v) {
        const Vertex q{b[v].x - shift.x, b[v].y - shift.y, b[v].z - shift.z};
        uint32_t best = UINT32_MAX;
        double bestD2 = std::numeric_limits<double>::infinity();
        // The cells the ball of the distance round q reaches: two at most
        // along each axis.
        for (int64_t i = cellOf(q.x - d); i <= cellOf(q.x + d); ++i)
            for (int64_t j = cellOf(q.y - d); j <= cellOf(q.y + d); ++j)
                for (int64_t k = cellOf(q.z - d); k <= cellOf(q.z + d); ++k) {
                    const auto found = cells.find(keyOf(i, j, k));
                    if (found == cells.end()) continue;
                    for (uint32_t at = found->second.first; at < found->second.second; ++at) {
                        const uint32_t u = grid[at].second;
                        const Vertex& p = a[u];
                        const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
                        const double d2 = dx * dx + dy * dy + dz * dz;
                        if (d2 < bestD2 || (d2 == bestD2 && u < best)) {
                            bestD2 = d2;
                            best = u;
                        }
                    }
                }
        if (best == UINT32_MAX || taken[best]) return false;
        const Vertex& p = a[best];
        const double dx = p.x - b[v].x, dy = p.y - b[v].y, dz = p.z - b[v].z;
        if (dx * dx + dy * dy + dz * dz > d * d) return false;
        taken[best] = 1;
        pairOf[v] = best;
    }
    return true;
}


// The squared distance from p to the triangle a, b, c.
double squaredDistanceToTriangle(const Point3& p, const Point3& a, const Point3& b, const Point3& c) {
    const Vector3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto to = [&](const Point3& q) { return (p - q).lengthSquared(); };
    if (d1 <= 0 && d2 <= 0) return to(a);
    const Vector3 bp = p - b;
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return to(b);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return to(a + ab * (d1 / (d1 - d3)));
    const Vector3 cp = p - c;
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return to(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return to(a + ac * (d2 / (d2 - d6)));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return to(b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))));
    const double denom = 1 / (va + vb + vc);
    return to(a + ab * (vb * denom) + ac * (vc * denom));
}

// The faces round each vertex: those of vertex v are ring[start[v] .. start[v + 1]).
void facesRound(const Mesh& m, std::vector<uint32_t>& start, std::vector<uint32_t>& ring) {
    start.assign(m.vertexCount() + 1, 0);
    for (const uint32_t v : m.indices) ++start[v + 1];
    for (size_t v = 0; v < m.vertexCount(); ++v) start[v + 1] += start[v];
    ring.resize(m.indices.size());
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (size_t c = 0; c < m.indices.size(); ++c) ring[at[m.indices[c]]++] = uint32_t(c / 3);
}

// The faces with their corners numbered by `map` (or as they are), each
// turned to start at its lowest number (its turn kept), sorted, with the
// face each came from.
std::vector<std::pair<std::array<uint32_t, 3>, uint32_t>> canonicalFaces(const std::vector<uint32_t>& indices,
                                                                         const std::vector<uint32_t>* map) {
    std::vector<std::pair<std::array<uint32_t, 3>, uint32_t>> out(indices.size() / 3);
    for (size_t t = 0; t < out.size(); ++t) {
        std::array<uint32_t, 3> c;
        for (int k = 0; k < 3; ++k) c[k] = map ? (*map)[indices[3 * t + k]] : indices[3 * t + k];
        const int low = c[0] < c[1] ? (c[0] < c[2] ? 0 : 2) : (c[1] < c[2] ? 1 : 2);
        out[t] = {{c[low], c[(low + 1) % 3], c[(low + 2) % 3]}, uint32_t(t)};
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A solid a list keeps, with what the copies of it are measured against.
struct CopyCandidate {
    const Solid* solid = nullptr;
    double area = -1;
    std::unique_ptr<MeshTree> tree;
    explicit CopyCandidate(const Solid* s) : solid(s) {}
    double surface() {
        if (area < 0) area = solid->impl().mesh.area();
        return area;
    }
    const MeshTree& nearest() {
        if (!tree) tree = std::make_unique<MeshTree>(solid->impl().mesh);
        return *tree;
    }
};

// The listed faces of `from`, whose corners have partners in `to`
// (`pairOf`) within `d`: the middle of each face and of two of its sides
// within `d` of the faces round those partners, or, failing that, of the
// surface of `to` anywhere.
bool facesNearPartners(const Mesh& from, const std::vector<uint32_t>& faces, const std::vector<uint32_t>& pairOf,
                       CopyCandidate& to, double d) {
    const Mesh& m = to.solid->impl().mesh;
    std::vector<uint32_t> start, ring;
    facesRound(m, start, ring);
    auto samplesOf = [&](size_t t, Point3 (&samples)[3]) {
        const Point3 a = from.vertex(from.indices[3 * t]), b = from.vertex(from.indices[3 * t + 1]),
                     c = from.vertex(from.indices[3 * t + 2]);
        samples[0] = a + ((b - a) + (c - a)) * (1.0 / 3);
        samples[1] = a + (b - a) * 0.5;
        samples[2] = b + (c - b) * 0.5;
    };
    std::vector<uint8_t> farOff(faces.size(), 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, faces.size(), 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i < r.end(); ++i) {
            const size_t t = faces[i];
            Point3 samples[3];
            samplesOf(t, samples);
            for (const Point3& p : samples) {
                bool found = false;
                for (int k = 0; k < 3 && !found; ++k) {
                    const uint32_t v = pairOf[from.indices[3 * t + k]];
                    for (uint32_t e = start[v]; e < start[v + 1] && !found; ++e) {
                        const uint32_t f = ring[e];
                        found = squaredDistanceToTriangle(p, m.vertex(m.indices[3 * f]), m.vertex(m.indices[3 * f + 1]),
                                                          m.vertex(m.indices[3 * f + 2])) <= d * d;
                    }
                }
                if (!found) farOff[i] = 1;
            }
        }
    });
    MeshTree::Hit hit;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (!farOff[i]) continue;
        Point3 samples[3];
        samplesOf(faces[i], samples);
        for (const Point3& p : samples)
            if (!to.nearest().closest(p, d * (1 + 1e-9), hit)) return false;
    }
    return true;
}

bool copyOf(CopyCandidate& a, CopyCandidate& b, double tolerance) {
    const Solid& sa = *a.solid;
    const Solid& sb = *b.solid;
    if (&sa == &sb) return true;
    if (!sa.ok() || !sb.ok() || sa.empty() || sb.empty()) return false;
    if ((sa.volume() < 0) != (sb.volume() < 0)) return false;
    const double d = slackFor(sa.bbox(), sb.bbox(), tolerance);
    if (!boxesWithin(sa.bbox(), sb.bbox(), d)) return false;
    const Solid::Impl& ia = sa.impl();
    const Solid::Impl& ib = sb.impl();
    // A copy made by moving the solid keeps its numbering: vertex by vertex.
    if (ia.mesh.indices == ib.mesh.indices) {
        bool near = true;
        for (size_t k = 0; k < ia.mesh.positions.size() && near; k += 3) {
            const Point3 p = ia.mesh.vertex(uint32_t(k / 3)), q = ib.mesh.vertex(uint32_t(k / 3));
            near = (p - q).length() <= d;
        }
        if (near) return true;
    }
    // Otherwise (meshed afresh, numbered or its diagonals turned another
    // way) each surface must lie within the distance of the other
    // everywhere, the volumes differing by no more than that skin.
    const double skin = d * std::max(a.surface(), b.surface());
    if (std::fabs(std::fabs(sa.volume()) - std::fabs(sb.volume())) > 1.01 * skin) return false;
    // Where each vertex has a partner within the distance, the faces over
    // partners are near each other already: only the others are sampled.
    std::vector<uint32_t> pairOf;
    if (ia.mesh.vertexCount() == ib.mesh.vertexCount() && ia.mesh.indices.size() == ib.mesh.indices.size() &&
        pairVertices(verticesOf(ia), verticesOf(ib), d, pairOf)) {
        const auto fa = canonicalFaces(ia.mesh.indices, nullptr), fb = canonicalFaces(ib.mesh.indices, &pairOf);
        std::vector<uint32_t> onlyA, onlyB;
        size_t i = 0, j = 0;
        while (i < fa.size() || j < fb.size()) {
            if (j == fb.size() || (i < fa.size() && fa[i].first < fb[j].first)) onlyA.push_back(fa[i++].second);
            else if (i == fa.size() || fb[j].first < fa[i].first) onlyB.push_back(fb[j++].second);
            else ++i, ++j;
        }
        if (onlyA.empty() && onlyB.empty()) return true;
        std::vector<uint32_t> backOf(pairOf.size());
        for (size_t v = 0; v < pairOf.size(); ++v) backOf[pairOf[v]] = uint32_t(v);
        return facesNearPartners(ib.mesh, onlyB, pairOf, a, d) && facesNearPartners(ia.mesh, onlyA, backOf, b, d);
    }
    return nearEverywhere(ib.mesh, a.nearest(), d) && nearEverywhere(ia.mesh, b.nearest(), d);
}

}  // namespace

bool copyInPlace(const Solid& a, const Solid& b, double tolerance) {
    CopyCandidate ca(&a), cb(&b);
    return copyOf(ca, cb, tolerance);
}

std::vector<const Solid*> withoutCopies(const std::vector<const Solid*>& solids, double tolerance) {
    if (solids.size() < 2) return solids;
    // The solids kept so far by the low x of their boxes: a copy is looked
    // for only among those that could be one.
    std::deque<CopyCandidate> kept;
    std::multimap<double, CopyCandidate*> byX;
    std::vector<const Solid*> out;
    out.reserve(solids.size());
    for (const Solid* s : solids) {
        if (!s->ok() || s->empty()) {
            out.push_back(s);
            continue;
        }
        const BoundingBox box = s->bbox();
        const double d = slackFor(box, box, tolerance) + tolerance;
        CopyCandidate candidate(s);
        bool copy = false;
        for (auto it = byX.lower_bound(box.min.x - d); it != byX.end() && it->first <= box.min.x + d && !copy; ++it)
            copy = copyOf(*it->second, candidate, tolerance);
        if (copy) continue;
        kept.push_back(std::move(candidate));
        byX.emplace(box.min.x, &kept.back());
        out.push_back(s);
    }
    return out;
}

}  // namespace gw
