// The plain-array side of gw::Solid: checking meshes on the way in, the
// measures, moves, decomposition and the primitives. Nothing here needs CGAL;
// the booleans and trims that do live in solid_boolean.cpp and solid_trim.cpp.
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <numeric>
#include <span>
#include <utility>

#include "kernel/geometry/solid_impl.h"
#include "kernel/geometry/union_find.h"

namespace gw {

namespace {

std::atomic<SolidId> solidIdCounter{0};

const std::shared_ptr<const Solid::Impl>& emptyImpl() {
    static const std::shared_ptr<const Solid::Impl> empty = std::make_shared<const Solid::Impl>();
    return empty;
}

// An edge seen from one triangle, keyed by its two vertices in ascending
// order; `forward` says whether the triangle runs from the smaller to the
// larger. Sorting these keys (rather than hashing) keeps the check linear in
// memory and independent of any hash order.
struct EdgeUse {
    uint32_t lo, hi;
    bool forward;
    bool operator<(const EdgeUse& o) const {
        if (lo != o.lo) return lo < o.lo;
        if (hi != o.hi) return hi < o.hi;
        return forward < o.forward;
    }
};

std::vector<EdgeUse> edgeUses(const std::vector<uint32_t>& idx) {
    std::vector<EdgeUse> uses;
    uses.reserve(idx.size());
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = idx[t + k], b = idx[t + (k + 1) % 3];
            uses.push_back(a < b ? EdgeUse{a, b, true} : EdgeUse{b, a, false});
        }
    }
    // Equal uses cannot be told apart, so the parallel sort's order is the
    // serial one's.
    tbb::parallel_sort(uses.begin(), uses.end());
    return uses;
}

// Result of the edge check: manifold, or which vertices lie on open edges.
struct EdgeCheck {
    bool manifold = true;
    bool onlyOpen = true;  // every fault is an edge used once
    std::vector<uint32_t> openVertices;
};

EdgeCheck checkEdges(const std::vector<uint32_t>& idx) {
    EdgeCheck check;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        if (idx[t] == idx[t + 1] || idx[t + 1] == idx[t + 2] || idx[t] == idx[t + 2]) {
            check.manifold = false;
            check.onlyOpen = false;
            return check;
        }
    }
    const std::vector<EdgeUse> uses = edgeUses(idx);
    for (size_t i = 0; i < uses.size();) {
        size_t j = i + 1;
        while (j < uses.size() && uses[j].lo == uses[i].lo && uses[j].hi == uses[i].hi) ++j;
        const size_t n = j - i;
        if (n == 1) {
            check.manifold = false;
            check.openVertices.push_back(uses[i].lo);
            check.openVertices.push_back(uses[i].hi);
        } else if (n != 2 || uses[i].forward == uses[i + 1].forward) {
            check.manifold = false;
            check.onlyOpen = false;
        }
        i = j;
    }
    return check;
}

// Merges vertices of open edges lying within tolerance of each other (the
// smallest index survives, so the outcome does not depend on the order the
// edges were found in) and rewrites the triangles. Vertices are binned in
// cells of the tolerance so that a flat face full of seams stays linear.
bool mergeOpenVertices(Mesh& mesh, std::vector<uint32_t> verts, double tolerance) {
    std::sort(verts.begin(), verts.end());
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    tolerance = std::max(tolerance, double(FLT_MIN));
    struct Cell {
        int64_t x, y, z;
        uint32_t v;
        bool operator<(const Cell& o) const {
            if (x != o.x) return x < o.x;
            if (y != o.y) return y < o.y;
            if (z != o.z) return z < o.z;
            return v < o.v;
        }
    };
    auto cellOf = [&](uint32_t v) {
        const Point3 p = mesh.vertex(v);
        return Cell{int64_t(std::floor(p.x / tolerance)), int64_t(std::floor(p.y / tolerance)),
                    int64_t(std::floor(p.z / tolerance)), v};
    };
    std::vector<Cell> cells;
    cells.reserve(verts.size());
    for (uint32_t v : verts) cells.push_back(cellOf(v));
    std::sort(cells.begin(), cells.end());

    std::vector<uint32_t> target(mesh.vertexCount());
    for (uint32_t v = 0; v < target.size(); ++v) target[v] = v;
    auto final = [&](uint32_t v) {
        while (target[v] != v) v = target[v];
        return v;
    };
    bool merged = false;
    for (const Cell& c : cells) {
        const Point3 p = mesh.vertex(c.v);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const Cell lo{c.x + dx, c.y + dy, c.z + dz, 0};
                    for (auto it = std::lower_bound(cells.begin(), cells.end(), lo);
                         it != cells.end() && it->x == lo.x && it->y == lo.y && it->z == lo.z; ++it) {
                        if (it->v <= c.v) continue;
                        const Point3 q = mesh.vertex(it->v);
                        if (std::abs(q.x - p.x) > tolerance || std::abs(q.y - p.y) > tolerance ||
                            std::abs(q.z - p.z) > tolerance)
                            continue;
                        const uint32_t a = final(c.v), b = final(it->v);
                        if (a == b) continue;
                        if (a < b) target[b] = a; else target[a] = b;
                        merged = true;
                    }
                }
    }
    if (!merged) return false;
    for (uint32_t& i : mesh.indices) i = final(i);
    return true;
}

// Drops vertices no triangle names, keeping the order of the rest.
void compactVertices(Mesh& mesh) {
    std::vector<uint32_t> remap(mesh.vertexCount(), UINT32_MAX);
    for (uint32_t i : mesh.indices) remap[i] = 0;
    std::vector<float> pos;
    pos.reserve(mesh.positions.size());
    uint32_t next = 0;
    for (size_t v = 0; v < remap.size(); ++v) {
        if (remap[v] == UINT32_MAX) continue;
        remap[v] = next++;
        pos.insert(pos.end(), mesh.positions.begin() + 3 * v, mesh.positions.begin() + 3 * v + 3);
    }
    for (uint32_t& i : mesh.indices) i = remap[i];
    mesh.positions = std::move(pos);
}

bool finitePoint(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

constexpr uint32_t nextCorner(uint32_t c) { return c - c % 3 + (c % 3 + 1) % 3; }
constexpr uint32_t previousCorner(uint32_t c) { return c - c % 3 + (c % 3 + 2) % 3; }

constexpr size_t kCornerGrain = 1 << 14;

// Up to this many corners at a vertex, its edges are matched pair by pair
// rather than sorted.
constexpr size_t kFewCorners = 16;

}  // namespace

CornerTable cornersByVertex(const std::vector<uint32_t>& indices, size_t vertexCount, std::vector<uint32_t> storage,
                            const std::vector<uint8_t>* only) {
    const size_t nc = indices.size() / 3 * 3;
    CornerTable table;
    auto listed = [&](uint32_t v) { return !only || (*only)[v]; };
    // Counted at each vertex's own place and summed, each start is where
    // the vertex's corners end; placing a corner moves it back by one, so
    // that when all are placed it is where they begin.
    table.start.assign(vertexCount + 1, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nc, kCornerGrain), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c < r.end(); ++c)
            if (listed(indices[c]))
                std::atomic_ref<uint32_t>(table.start[indices[c]]).fetch_add(1, std::memory_order_relaxed);
    });
    for (size_t v = 1; v < vertexCount; ++v) table.start[v] += table.start[v - 1];
    const size_t listedCount = vertexCount ? table.start[vertexCount - 1] : 0;
    table.start[vertexCount] = uint32_t(listedCount);
    table.corners = std::move(storage);
    table.corners.resize(listedCount);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nc, kCornerGrain), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c < r.end(); ++c)
            if (listed(indices[c]))
                table.corners[std::atomic_ref<uint32_t>(table.start[indices[c]]).fetch_sub(1, std::memory_order_relaxed) -
                              1] = uint32_t(c);
    });
    return table;
}

namespace {

bool hasTriangleOnALine(const std::vector<uint32_t>& indices) {
    std::atomic<bool> found{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, indices.size() / 3, kCornerGrain), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t t = r.begin(); t < r.end(); ++t)
            if (indices[3 * t] == indices[3 * t + 1] || indices[3 * t + 1] == indices[3 * t + 2] ||
                indices[3 * t] == indices[3 * t + 2])
                found.store(true, std::memory_order_relaxed);
    });
    return found.load();
}

}  // namespace

bool closedByIndex(const std::vector<uint32_t>& indices, const CornerTable& table) {
    if (hasTriangleOnALine(indices)) return false;
    // Every edge is used once each way exactly when, at every vertex, the
    // edges leaving it go to different vertices and those the edges coming
    // in start from are the same ones.
    // A vertex of few corners is checked by comparing every pair, without
    // sorting: the edges leaving it go to different vertices, and each of
    // those is where an edge coming in starts; with as many coming in as
    // leaving, the two lists are then the same.
    std::atomic<bool> open{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, table.start.size() - 1, 4096), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<uint32_t> out, in;
        for (size_t v = r.begin(); v < r.end() && !open.load(std::memory_order_relaxed); ++v) {
            const std::span<const uint32_t> at = table.at(uint32_t(v));
            if (at.size() <= kFewCorners) {
                uint32_t to[kFewCorners], from[kFewCorners];
                const size_t k = at.size();
                for (size_t i = 0; i < k; ++i) {
                    to[i] = indices[nextCorner(at[i])];
                    from[i] = indices[previousCorner(at[i])];
                }
                bool ok = true;
                for (size_t i = 0; i < k && ok; ++i) {
                    for (size_t j = i + 1; j < k; ++j) ok = ok && to[i] != to[j];
                    bool found = false;
                    for (size_t j = 0; j < k; ++j) found = found || from[j] == to[i];
                    ok = ok && found;
                }
                if (!ok) open.store(true);
                continue;
            }
            out.clear();
            in.clear();
            for (uint32_t c : table.at(uint32_t(v))) {
                out.push_back(indices[nextCorner(c)]);
                in.push_back(indices[previousCorner(c)]);
            }
            std::sort(out.begin(), out.end());
            std::sort(in.begin(), in.end());
            if (std::adjacent_find(out.begin(), out.end()) != out.end() || out != in) open.store(true);
        }
    });
    return !open.load();
}

bool closedByIndex(const std::vector<uint32_t>& indices) {
    const size_t nc = indices.size() / 3 * 3;
    if (nc == 0) return true;
    const size_t nv = size_t(*std::max_element(indices.begin(), indices.begin() + nc)) + 1;
    return closedByIndex(indices, cornersByVertex(indices, nv));
}

void splitPinchPoints(std::vector<uint32_t>& indices, const CornerTable& table, std::vector<uint32_t>& copiedFrom) {
    // Two corners of a vertex meet across an edge when the edge leaving the
    // vertex in one triangle comes into it in the other; corners that meet
    // form one fan, named by its first corner. Only corners of one vertex
    // are ever joined, so the vertices are worked on at once, and the
    // corners of every fan but a vertex's first are gathered.
    const size_t vertexCount = table.start.size() - 1;
    constexpr size_t grain = 4096;
    const size_t blocks = (vertexCount + grain - 1) / grain;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> others(blocks);  // (fan, corner)
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        std::vector<std::pair<uint32_t, uint32_t>> in;  // (vertex the edge comes from, place in `at`)
        std::vector<uint32_t> fan;
        for (size_t v = b * grain; v < std::min(vertexCount, (b + 1) * grain); ++v) {
            const std::span<const uint32_t> at = table.at(uint32_t(v));
            if (at.size() < 2) continue;
            // The usual vertex is one fan: going from a corner to the one
            // its leaving edge comes into, every corner is reached once. A
            // walk that meets every corner joins them all, so the vertex
            // keeps all its corners; anything else is worked out in full.
            if (at.size() <= kFewCorners) {
                const size_t k = at.size();
                uint32_t i = 0;
                size_t steps = 0;
                uint32_t seen = 0;
                for (; steps < k; ++steps) {
                    seen |= uint32_t(1) << i;
                    const uint32_t to = indices[nextCorner(at[i])];
                    uint32_t j = UINT32_MAX;
                    for (uint32_t m = 0; m < k; ++m)
                        if (indices[previousCorner(at[m])] == to) {
                            j = m;
                            break;
                        }
                    if (j == UINT32_MAX) break;
                    i = j;
                }
                if (seen == (k == 32 ? UINT32_MAX : (uint32_t(1) << k) - 1)) continue;
            }
            in.clear();
            for (uint32_t i = 0; i < at.size(); ++i) in.emplace_back(indices[previousCorner(at[i])], i);
            std::sort(in.begin(), in.end());
            fan.resize(at.size());
            std::iota(fan.begin(), fan.end(), 0u);
            auto root = [&](uint32_t i) {
                while (fan[i] != i) i = fan[i] = fan[fan[i]];
                return i;
            };
            for (uint32_t i = 0; i < at.size(); ++i) {
                const uint32_t to = indices[nextCorner(at[i])];
                const auto it = std::lower_bound(in.begin(), in.end(), std::pair<uint32_t, uint32_t>(to, 0));
                if (it == in.end() || it->first != to) continue;
                uint32_t x = root(i), y = root(it->second);
                if (x == y) continue;
                if (at[x] > at[y]) std::swap(x, y);
                fan[y] = x;  // the root is always the fan's first corner
            }
            const uint32_t first = *std::min_element(at.begin(), at.end());
            for (uint32_t i = 0; i < at.size(); ++i)
                if (at[root(i)] != first) others[b].emplace_back(at[root(i)], at[i]);
        }
    });
    // The first fan of a vertex keeps it; the others get copies, numbered
    // from the old vertex count on in the order of their first corners.
    std::vector<std::pair<uint32_t, uint32_t>> all;
    for (const auto& o : others) all.insert(all.end(), o.begin(), o.end());
    std::sort(all.begin(), all.end());
    copiedFrom.clear();
    for (size_t i = 0; i < all.size(); ++i) {
        if (i == 0 || all[i].first != all[i - 1].first) copiedFrom.push_back(indices[all[i].first]);
        indices[all[i].second] = uint32_t(vertexCount + copiedFrom.size() - 1);
    }
}

std::vector<uint32_t> fanVertices(const std::vector<uint32_t>& indices, size_t vertexCount,
                                  std::vector<uint32_t>& copiedFrom) {
    std::vector<uint32_t> corners(indices.begin(), indices.begin() + indices.size() / 3 * 3);
    splitPinchPoints(corners, cornersByVertex(corners, vertexCount), copiedFrom);
    return corners;
}

SolidId newSolidId() { return solidIdCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

Solid makeSolid(Mesh mesh, std::vector<SolidId> triangleIds, SolidId original, std::vector<double> exact) {
    auto impl = std::make_shared<Solid::Impl>();
    if (exact.size() == mesh.positions.size()) impl->exact = std::move(exact);
    mesh.normals.clear();
    if (triangleIds.size() != mesh.triangleCount()) triangleIds.assign(mesh.triangleCount(), original);
    impl->box = mesh.bbox();
    impl->volume = mesh.signedVolume();
    impl->mesh = std::move(mesh);
    impl->triangleIds = std::move(triangleIds);
    impl->original = original;
    return Solid(std::shared_ptr<const Solid::Impl>(std::move(impl)));
}

Solid makeSolid(Mesh mesh, SolidId id) {
    std::vector<SolidId> ids(mesh.triangleCount(), id);
    return makeSolid(std::move(mesh), std::move(ids), id);
}

Solid failedSolid(Solid::Status status) {
    auto impl = std::make_shared<Solid::Impl>();
    impl->status = status;
    return Solid(std::shared_ptr<const Solid::Impl>(std::move(impl)));
}

Solid::Solid() : impl_(emptyImpl()) {}

Solid::Solid(std::shared_ptr<const Impl> impl) : impl_(impl ? std::move(impl) : emptyImpl()) {}

Solid::Solid(const Mesh& input) : impl_(emptyImpl()) {
    if (input.positions.size() % 3 != 0 || input.indices.size() % 3 != 0) {
        *this = failedSolid(Status::Failed);
        return;
    }
    for (float c : input.positions) {
        if (!std::isfinite(c)) {
            *this = failedSolid(Status::NonFiniteVertex);
            return;
        }
    }
    const size_t nv = input.vertexCount();
    for (uint32_t i : input.indices) {
        if (i >= nv) {
            *this = failedSolid(Status::VertexOutOfBounds);
            return;
        }
    }
    if (input.indices.empty()) return;

    Mesh mesh;
    mesh.positions = input.positions;
    mesh.indices = input.indices;
    EdgeCheck check = checkEdges(mesh.indices);
    if (!check.manifold && check.onlyOpen) {
        // Files often repeat the vertices along seams; close those seams when
        // the copies agree to within what float positions can tell apart at
        // this mesh's size.
        const BoundingBox box = mesh.bbox();
        const Vector3 d = box.diagonal();
        const double size = std::max({std::abs(box.min.x), std::abs(box.min.y), std::abs(box.min.z),
                                      std::abs(box.max.x), std::abs(box.max.y), std::abs(box.max.z),
                                      d.x, d.y, d.z});
        const double tolerance = 4.0 * FLT_EPSILON * size;
        if (mergeOpenVertices(mesh, std::move(check.openVertices), tolerance)) {
            compactVertices(mesh);
            check = checkEdges(mesh.indices);
        }
    }
    if (!check.manifold) {
        *this = failedSolid(Status::NotManifold);
        return;
    }
    *this = makeSolid(std::move(mesh), newSolidId());
}

Solid::Status Solid::status() const { return impl_->status; }

std::string_view Solid::statusText(Status status) {
    switch (status) {
        case Status::Ok: return "ok";
        case Status::NonFiniteVertex: return "non-finite vertex";
        case Status::NotManifold: return "input not manifold";
        case Status::VertexOutOfBounds: return "vertex out of bounds";
        case Status::ResultTooLarge: return "result too large";
        case Status::SelfCrossing: return "input crosses itself";
        case Status::Failed: break;
    }
    return "manifold error";
}

bool Solid::empty() const { return impl_->mesh.indices.empty(); }
size_t Solid::triangleCount() const { return impl_->mesh.triangleCount(); }
double Solid::volume() const { return impl_->volume; }
BoundingBox Solid::bbox() const { return impl_->box; }

Mesh Solid::mesh() const {
    Mesh m;
    m.positions = impl_->mesh.positions;
    m.indices = impl_->mesh.indices;
    return m;
}

SolidId Solid::originalId() const { return impl_->original; }

std::vector<SolidId> Solid::inputIds() const {
    std::vector<SolidId> ids = impl_->triangleIds;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

Solid Solid::transformed(const Xform& xf) const {
    if (!ok() || empty()) return *this;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(xf.m[r][c])) return failedSolid(Status::NonFiniteVertex);
    const Impl& src = *impl_;
    Mesh mesh;
    mesh.positions.resize(src.mesh.positions.size());
    const bool exact = !src.exact.empty();
    std::vector<double> moved(exact ? src.exact.size() : 0);
    for (size_t v = 0; v < src.mesh.vertexCount(); ++v) {
        double x, y, z;
        if (exact) {
            x = src.exact[3 * v], y = src.exact[3 * v + 1], z = src.exact[3 * v + 2];
        } else {
            x = src.mesh.positions[3 * v], y = src.mesh.positions[3 * v + 1], z = src.mesh.positions[3 * v + 2];
        }
        for (int r = 0; r < 3; ++r) {
            const double p = xf.m[r][0] * x + xf.m[r][1] * y + xf.m[r][2] * z + xf.m[r][3];
            const float f = float(p);
            if (!std::isfinite(f)) return failedSolid(Status::NonFiniteVertex);
            mesh.positions[3 * v + r] = f;
            if (exact) moved[3 * v + r] = p;
        }
    }
    mesh.indices = src.mesh.indices;
    const double det = xf.m[0][0] * (xf.m[1][1] * xf.m[2][2] - xf.m[1][2] * xf.m[2][1]) -
                       xf.m[0][1] * (xf.m[1][0] * xf.m[2][2] - xf.m[1][2] * xf.m[2][0]) +
                       xf.m[0][2] * (xf.m[1][0] * xf.m[2][1] - xf.m[1][1] * xf.m[2][0]);
    if (det < 0)
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
    Solid out = makeSolid(std::move(mesh), src.triangleIds, src.original, std::move(moved));
    // An invertible affine map neither makes nor removes crossings.
    if (det != 0) out.impl().crossing.store(src.crossing.load());
    return out;
}

std::vector<Solid> Solid::pieces() const {
    std::vector<Solid> out;
    if (!ok() || empty()) return out;
    const Mesh& m = impl_->mesh;
    const size_t nt = m.triangleCount();
    UnionFind uf(m.vertexCount());
    for (size_t t = 0; t < nt; ++t) uf.joinTriangle(m.indices[3 * t], m.indices[3 * t + 1], m.indices[3 * t + 2]);
    // Number the pieces by their first triangle.
    std::vector<uint32_t> pieceOfRoot(m.vertexCount(), UINT32_MAX);
    std::vector<uint32_t> pieceOfTri(nt);
    uint32_t count = 0;
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t r = uf.root(m.indices[3 * t]);
        if (pieceOfRoot[r] == UINT32_MAX) pieceOfRoot[r] = count++;
        pieceOfTri[t] = pieceOfRoot[r];
    }
    if (count == 1) {
        out.push_back(*this);
        return out;
    }
    std::vector<Mesh> meshes(count);
    std::vector<std::vector<SolidId>> ids(count);
    // The double positions go with their pieces, so a piece of an exact
    // result is that result's surface, not a rounded copy.
    const bool exact = impl_->exact.size() == m.positions.size();
    std::vector<std::vector<double>> exacts(exact ? count : 0);
    std::vector<uint32_t> local(m.vertexCount(), UINT32_MAX);
    for (size_t t = 0; t < nt; ++t) {
        Mesh& pm = meshes[pieceOfTri[t]];
        uint32_t v[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t g = m.indices[3 * t + k];
            if (local[g] == UINT32_MAX) {
                local[g] = uint32_t(pm.vertexCount());
                pm.positions.insert(pm.positions.end(), m.positions.begin() + 3 * size_t(g),
                                    m.positions.begin() + 3 * size_t(g) + 3);
                if (exact)
                    exacts[pieceOfTri[t]].insert(exacts[pieceOfTri[t]].end(), impl_->exact.begin() + 3 * size_t(g),
                                                 impl_->exact.begin() + 3 * size_t(g) + 3);
            }
            v[k] = local[g];
        }
        pm.addTri(v[0], v[1], v[2]);
        ids[pieceOfTri[t]].push_back(impl_->triangleIds[t]);
    }
    out.reserve(count);
    // Apart pieces of a surface that does not cross itself do not either.
    const bool clean = impl_->crossing.load() == kCrossingNone;
    for (uint32_t p = 0; p < count; ++p) {
        out.push_back(makeSolid(std::move(meshes[p]), std::move(ids[p]), 0,
                                exact ? std::move(exacts[p]) : std::vector<double>{}));
        if (clean) out.back().impl().crossing.store(kCrossingNone);
    }
    return out;
}

Solid Solid::sphere(const Point3& centre, double radius, int segments) {
    if (!finitePoint(centre) || !std::isfinite(radius)) return failedSolid(Status::NonFiniteVertex);
    if (!(radius > 0)) return Solid();
    // Past this the triangle count runs into the hundreds of millions.
    constexpr int kMaxSegments = 4096;
    if (segments > kMaxSegments) return failedSolid(Status::ResultTooLarge);
    const int around = std::max(segments, 3);
    const int rings = std::max(around / 2, 2);  // latitude bands, pole to pole
    Mesh m;
    m.positions.reserve(3 * (size_t(around) * (rings - 1) + 2));
    m.addVertex(centre.x, centre.y, centre.z - radius);  // south pole
    for (int i = 1; i < rings; ++i) {
        const double theta = std::numbers::pi * i / rings;
        const double z = -std::cos(theta) * radius, r = std::sin(theta) * radius;
        for (int j = 0; j < around; ++j) {
            const double phi = 2 * std::numbers::pi * j / around;
            m.addVertex(centre.x + r * std::cos(phi), centre.y + r * std::sin(phi), centre.z + z);
        }
    }
    const uint32_t north = m.addVertex(centre.x, centre.y, centre.z + radius);
    auto ring = [&](int i, int j) { return uint32_t(1 + (i - 1) * around + (j % around)); };
    for (int j = 0; j < around; ++j) m.addTri(0, ring(1, j + 1), ring(1, j));
    for (int i = 1; i + 1 < rings; ++i) {
        for (int j = 0; j < around; ++j) {
            m.addTri(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1));
            m.addTri(ring(i, j), ring(i + 1, j + 1), ring(i + 1, j));
        }
    }
    for (int j = 0; j < around; ++j) m.addTri(north, ring(rings - 1, j), ring(rings - 1, j + 1));
    // A convex polyhedron on the sphere never crosses itself.
    Solid out = makeSolid(std::move(m), newSolidId());
    out.impl().crossing.store(kCrossingNone);
    return out;
}

Solid Solid::box(const BoundingBox& b) {
    if (!finitePoint(b.min) || !finitePoint(b.max)) return failedSolid(Status::NonFiniteVertex);
    if (!(b.max.x > b.min.x && b.max.y > b.min.y && b.max.z > b.min.z)) return Solid();
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.addVertex(i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z);
    // Corner i takes x from bit 0, y from bit 1, z from bit 2.
    static constexpr uint32_t quads[6][4] = {
        {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5},
    };
    for (const auto& q : quads) {
        m.addTri(q[0], q[1], q[2]);
        m.addTri(q[0], q[2], q[3]);
    }
    Solid out = makeSolid(std::move(m), newSolidId());
    out.impl().crossing.store(kCrossingNone);
    return out;
}

}  // namespace gw
