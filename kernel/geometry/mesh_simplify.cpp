// Quadric-error edge collapse on a closed triangle mesh.
//
// Every vertex carries the sum of the plane quadrics of the triangles it
// stood in; a collapse merges two vertices into the point that minimises
// their summed quadric (or, where that point is ill-defined, the best point
// on the edge), and its cost is the error there. Candidates wait in a radix
// heap, cheapest first; each carries the sum of its two vertices' versions
// (which only grow), so one made stale by a nearby collapse is dropped when
// it comes up. Whether a collapse is allowed (link condition, turned
// triangles, edge length) is decided when it comes up, on the mesh as it is
// then.
//
// Each vertex keeps the list of its triangles in one shared array; a merged
// vertex's list is written anew at the end, and the array is compacted when
// it has grown too long. Nothing is allocated per vertex.
#include "kernel/geometry/mesh_simplify.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/base/vec.h"

namespace gw {

namespace {

constexpr uint32_t kDead = std::numeric_limits<uint32_t>::max();

// The squared distance to a set of planes as a quadratic form:
// x.A.x + 2 b.x + c with A symmetric.
struct Quadric {
    double a00 = 0, a01 = 0, a02 = 0, a11 = 0, a12 = 0, a22 = 0;
    double b0 = 0, b1 = 0, b2 = 0, c = 0;

    // The plane n.x + d = 0 with n of unit length.
    void addPlane(const Vector3& n, double d) {
        a00 += n.x * n.x;
        a01 += n.x * n.y;
        a02 += n.x * n.z;
        a11 += n.y * n.y;
        a12 += n.y * n.z;
        a22 += n.z * n.z;
        b0 += d * n.x;
        b1 += d * n.y;
        b2 += d * n.z;
        c += d * d;
    }

    Quadric& operator+=(const Quadric& o) {
        a00 += o.a00;
        a01 += o.a01;
        a02 += o.a02;
        a11 += o.a11;
        a12 += o.a12;
        a22 += o.a22;
        b0 += o.b0;
        b1 += o.b1;
        b2 += o.b2;
        c += o.c;
        return *this;
    }

    Vector3 times(const Point3& p) const {
        return {a00 * p.x + a01 * p.y + a02 * p.z, a01 * p.x + a11 * p.y + a12 * p.z,
                a02 * p.x + a12 * p.y + a22 * p.z};
    }

    double error(const Point3& p) const {
        const Vector3 ap = times(p);
        return p.x * ap.x + p.y * ap.y + p.z * ap.z + 2 * (b0 * p.x + b1 * p.y + b2 * p.z) + c;
    }
};

Quadric operator+(const Quadric& a, const Quadric& b) {
    Quadric r;
    r.a00 = a.a00 + b.a00;
    r.a01 = a.a01 + b.a01;
    r.a02 = a.a02 + b.a02;
    r.a11 = a.a11 + b.a11;
    r.a12 = a.a12 + b.a12;
    r.a22 = a.a22 + b.a22;
    r.b0 = a.b0 + b.b0;
    r.b1 = a.b1 + b.b1;
    r.b2 = a.b2 + b.b2;
    r.c = a.c + b.c;
    return r;
}

// Where two vertices merge: the minimum of their summed quadric when it is
// well defined and near the edge, else the best point on the edge.
Point3 placement(const Quadric& q, const Point3& pa, const Point3& pb) {
    const Vector3 edge = pb - pa;
    const double trace = q.a00 + q.a11 + q.a22;
    const double c00 = q.a11 * q.a22 - q.a12 * q.a12;
    const double c01 = q.a02 * q.a12 - q.a01 * q.a22;
    const double c02 = q.a01 * q.a12 - q.a02 * q.a11;
    const double det = q.a00 * c00 + q.a01 * c01 + q.a02 * c02;
    if (trace > 0 && std::fabs(det) > 1e-8 * trace * trace * trace) {
        const double c11 = q.a00 * q.a22 - q.a02 * q.a02;
        const double c12 = q.a01 * q.a02 - q.a00 * q.a12;
        const double c22 = q.a00 * q.a11 - q.a01 * q.a01;
        const double inv = -1.0 / det;
        const Point3 x{inv * (c00 * q.b0 + c01 * q.b1 + c02 * q.b2), inv * (c01 * q.b0 + c11 * q.b1 + c12 * q.b2),
                       inv * (c02 * q.b0 + c12 * q.b1 + c22 * q.b2)};
        const Point3 mid = pa + edge * 0.5;
        if (std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z) &&
            (x - mid).lengthSquared() <= edge.lengthSquared())
            return x;
    }
    // Along the edge the error is a parabola in t (pa + t edge).
    const Vector3 ae = q.times(Point3{edge.x, edge.y, edge.z});
    const double curve = edge.x * ae.x + edge.y * ae.y + edge.z * ae.z;
    const Vector3 g = q.times(pa) + Vector3{q.b0, q.b1, q.b2};
    const double slope = g.x * edge.x + g.y * edge.y + g.z * edge.z;
    double t = 0.5;
    if (curve > 1e-300) t = std::clamp(-slope / curve, 0.0, 1.0);
    return pa + edge * t;
}

struct Candidate {
    float cost;
    uint32_t a, b;   // a < b; b merges into a
    uint32_t stamp;  // the sum of their versions when it was made
};

// The candidates, cheapest first, in a radix heap: entries sit in buckets
// by the highest bit in which their cost differs from the last one taken,
// so every operation is an append or a scan of one bucket; no entry moves
// more than 33 times. It needs the costs taken to never decrease: a
// candidate cheaper than the last one taken (a rare effect of the fallback
// placement) is treated as costing as much as it.
class CandidateQueue {
public:
    bool empty() const { return size_ == 0; }
    void push(Candidate c) {
        uint32_t k = key(c);
        if (k < last_) {
            k = last_;
            c.cost = std::bit_cast<float>(k);
        }
        buckets_[slot(k)].push_back(c);
        ++size_;
    }
    Candidate pop() {
        if (buckets_[0].empty()) {
            size_t i = 1;
            while (buckets_[i].empty()) ++i;
            std::vector<Candidate>& from = buckets_[i];
            uint32_t least = key(from.front());
            for (const Candidate& c : from) least = std::min(least, key(c));
            last_ = least;
            for (const Candidate& c : from) buckets_[slot(key(c))].push_back(c);
            from.clear();
        }
        const Candidate c = buckets_[0].back();
        buckets_[0].pop_back();
        --size_;
        return c;
    }

private:
    // Costs are never negative, so their bit patterns order like them.
    static uint32_t key(const Candidate& c) { return std::bit_cast<uint32_t>(c.cost); }
    size_t slot(uint32_t k) const { return k == last_ ? 0 : size_t(32 - std::countl_zero(k ^ last_)); }

    std::array<std::vector<Candidate>, 33> buckets_;
    uint32_t last_ = 0;
    size_t size_ = 0;
};

class Simplifier {
public:
    Simplifier(const Mesh& mesh, const SimplifyOptions& o) : options_(o) {
        const size_t nv = mesh.vertexCount();
        v_.resize(nv);
        for (size_t v = 0; v < nv; ++v) v_[v].p = mesh.vertex(v);
        tri_ = mesh.indices;
        alive_ = mesh.triangleCount();
        limit_ = o.tolerance > 0 && std::isfinite(o.tolerance) ? o.tolerance * o.tolerance
                                                                : std::numeric_limits<double>::infinity();
        longest2_ = o.longestEdge > 0 && std::isfinite(o.longestEdge) ? o.longestEdge * o.longestEdge : 0;

        // Plane quadrics, and each vertex's triangles.
        count_.assign(nv, 0);
        for (size_t t = 0; t < alive_; ++t) {
            const uint32_t* c = &tri_[3 * t];
            Vector3 n = cross(v_[c[1]].p - v_[c[0]].p, v_[c[2]].p - v_[c[0]].p);
            if (n.unitize()) {
                Quadric k;
                k.addPlane(n, -(n.x * v_[c[0]].p.x + n.y * v_[c[0]].p.y + n.z * v_[c[0]].p.z));
                for (int i = 0; i < 3; ++i) v_[c[i]].q += k;
            }
            for (int i = 0; i < 3; ++i) ++count_[c[i]];
        }
        start_.resize(nv);
        size_t at = 0;
        for (size_t v = 0; v < nv; ++v) {
            start_[v] = at;
            at += count_[v];
        }
        refs_.reserve(3 * at);
        refs_.resize(at);
        std::vector<uint32_t> fill(count_.size(), 0);
        for (size_t t = 0; t < alive_; ++t)
            for (int i = 0; i < 3; ++i) {
                const uint32_t v = tri_[3 * t + size_t(i)];
                refs_[start_[v] + fill[v]++] = uint32_t(t);
            }
        version_.assign(nv, 0);
        markA_.assign(nv, 0);
        markB_.assign(nv, 0);

        // One candidate per edge, from the triangle where it runs upwards.
        for (size_t t = 0; t < alive_; ++t)
            for (int i = 0; i < 3; ++i) {
                const uint32_t a = tri_[3 * t + size_t(i)], b = tri_[3 * t + size_t((i + 1) % 3)];
                if (a < b) offer(a, b);
            }
    }

    size_t run() {
        size_t collapses = 0;
        while (!queue_.empty()) {
            if (options_.targetTriangles > 0 && alive_ <= options_.targetTriangles) break;
            const Candidate c = queue_.pop();
            if (count_[c.a] == 0 || count_[c.b] == 0 || version_[c.a] + version_[c.b] != c.stamp) continue;
            if (collapse(c.a, c.b)) ++collapses;
        }
        return collapses;
    }

    void write(Mesh& mesh) const {
        std::vector<uint32_t> index(v_.size(), kDead);
        Mesh out;
        out.indices.reserve(3 * alive_);
        out.positions.reserve(3 * (alive_ / 2 + 2));
        for (size_t t = 0; t < tri_.size() / 3; ++t) {
            if (tri_[3 * t] == kDead) continue;
            for (int i = 0; i < 3; ++i) {
                const uint32_t v = tri_[3 * t + size_t(i)];
                if (index[v] == kDead) index[v] = out.addVertex(v_[v].p);
                out.indices.push_back(index[v]);
            }
        }
        mesh = std::move(out);
    }

private:
    const uint32_t* tri(uint32_t t) const { return &tri_[3 * size_t(t)]; }

    // Makes the candidate for the edge a-b and keeps it when its cost is
    // within the bound (quadrics only grow, so a costlier one never
    // becomes cheaper).
    void offer(uint32_t a, uint32_t b) {
        if (a > b) std::swap(a, b);
        const Quadric q = v_[a].q + v_[b].q;
        const double cost = std::max(0.0, q.error(placement(q, v_[a].p, v_[b].p)));
        if (!(cost <= limit_)) return;
        const Candidate c{float(cost), a, b, version_[a] + version_[b]};
        queue_.push(c);
    }

    bool collapse(uint32_t a, uint32_t b) {
        // The two triangles on the edge, and the vertices across it.
        uint32_t across[2] = {kDead, kDead}, opposite[2] = {kDead, kDead};
        int found = 0;
        for (size_t i = start_[a], e = start_[a] + count_[a]; i < e; ++i) {
            const uint32_t* c = tri(refs_[i]);
            for (int k = 0; k < 3; ++k) {
                if (c[k] != b) continue;
                if (found == 2) return false;
                across[found] = refs_[i];
                opposite[found] = c[0] != a && c[0] != b ? c[0] : (c[1] != a && c[1] != b ? c[1] : c[2]);
                ++found;
            }
        }
        if (found != 2 || opposite[0] == opposite[1]) return false;
        // Two triangles round each end of a tetrahedron: collapsing would
        // flatten it.
        if (count_[a] == 3 && count_[b] == 3) return false;

        // Link condition: a and b share no neighbour but the two across.
        ++stamp_;
        for (size_t i = start_[a], e = start_[a] + count_[a]; i < e; ++i)
            for (int k = 0; k < 3; ++k) markA_[tri(refs_[i])[k]] = stamp_;
        int shared = 0;
        for (size_t i = start_[b], e = start_[b] + count_[b]; i < e; ++i)
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = tri(refs_[i])[k];
                if (v == a || v == b || markB_[v] == stamp_) continue;
                markB_[v] = stamp_;
                if (markA_[v] == stamp_) ++shared;
            }
        if (shared != 2) return false;

        // Where the merged vertex goes, and whether its triangles allow it.
        const Quadric q = v_[a].q + v_[b].q;
        const Point3 x = placement(q, v_[a].p, v_[b].p);
        if (!allowed(a, x, across) || !allowed(b, x, across)) return false;

        // Merge b into a.
        for (int s = 0; s < 2; ++s) {
            tri_[3 * size_t(across[s])] = kDead;
            drop(opposite[s], across[s]);
        }
        const size_t needed = count_[a] + count_[b];
        if (refs_.size() + needed > refs_.capacity()) compact();
        const size_t first = refs_.size();
        for (const uint32_t v : {a, b})
            for (size_t i = start_[v], e = start_[v] + count_[v]; i < e; ++i) {
                const uint32_t t = refs_[i];
                if (t == across[0] || t == across[1]) continue;
                uint32_t* c = &tri_[3 * size_t(t)];
                for (int k = 0; k < 3; ++k)
                    if (c[k] == b) c[k] = a;
                refs_.push_back(t);
            }
        start_[a] = first;
        count_[a] = uint32_t(refs_.size() - first);
        count_[b] = 0;
        v_[a].p = x;
        v_[a].q = q;
        ++version_[a];
        ++version_[b];
        alive_ -= 2;

        // New candidates round the merged vertex.
        ++stamp_;
        markA_[a] = stamp_;
        for (size_t i = start_[a], e = start_[a] + count_[a]; i < e; ++i)
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = tri(refs_[i])[k];
                if (markA_[v] == stamp_) continue;
                markA_[v] = stamp_;
                offer(a, v);
            }
        return true;
    }

    // Whether moving vertex v to x keeps every triangle of
    // v other than the two on the edge facing its own way, and every edge
    // from x within the longest-edge bound.
    bool allowed(uint32_t v, const Point3& x, const uint32_t across[2]) const {
        for (size_t i = start_[v], e = start_[v] + count_[v]; i < e; ++i) {
            const uint32_t t = refs_[i];
            if (t == across[0] || t == across[1]) continue;
            const uint32_t* c = tri(t);
            const int k = c[0] == v ? 0 : (c[1] == v ? 1 : 2);
            const Point3& p1 = v_[c[(k + 1) % 3]].p;
            const Point3& p2 = v_[c[(k + 2) % 3]].p;
            const Vector3 before = cross(p1 - v_[v].p, p2 - v_[v].p);
            const Vector3 after = cross(p1 - x, p2 - x);
            if (!(dot(before, after) > 0)) return false;
            if (longest2_ > 0 && ((p1 - x).lengthSquared() > longest2_ || (p2 - x).lengthSquared() > longest2_))
                return false;
        }
        return true;
    }

    // Removes triangle t from vertex v's list.
    void drop(uint32_t v, uint32_t t) {
        const size_t s = start_[v], e = s + count_[v];
        for (size_t i = s; i < e; ++i)
            if (refs_[i] == t) {
                refs_[i] = refs_[e - 1];
                --count_[v];
                return;
            }
    }

    // Rewrites the lists of the living vertices one after another.
    void compact() {
        std::vector<uint32_t> packed;
        size_t total = 0;
        for (size_t v = 0; v < count_.size(); ++v) total += count_[v];
        packed.reserve(2 * total + 64);
        for (size_t v = 0; v < count_.size(); ++v) {
            const size_t s = start_[v];
            start_[v] = packed.size();
            packed.insert(packed.end(), refs_.begin() + std::ptrdiff_t(s), refs_.begin() + std::ptrdiff_t(s + count_[v]));
        }
        refs_.swap(packed);
    }

    SimplifyOptions options_;
    // Position and quadric side by side: a candidate reads both.
    struct Vertex {
        Point3 p;
        Quadric q;
    };
    std::vector<Vertex> v_;
    std::vector<uint32_t> tri_;
    std::vector<uint32_t> refs_;
    std::vector<size_t> start_;
    std::vector<uint32_t> count_;
    std::vector<uint32_t> version_;
    std::vector<uint32_t> markA_, markB_;
    uint32_t stamp_ = 0;
    CandidateQueue queue_;
    size_t alive_ = 0;
    double limit_ = 0;
    double longest2_ = 0;
};

}  // namespace

size_t simplifyMesh(Mesh& mesh, const SimplifyOptions& options) {
    const bool bounded = options.tolerance > 0 && std::isfinite(options.tolerance);
    if (!bounded && options.targetTriangles == 0) return 0;
    if (mesh.empty() || mesh.indices.size() % 3 != 0 || mesh.positions.size() % 3 != 0) return 0;
    if (options.targetTriangles > 0 && mesh.triangleCount() <= options.targetTriangles) return 0;
    const size_t nv = mesh.vertexCount();
    if (nv >= kDead) return 0;
    for (size_t i = 0; i < mesh.indices.size(); i += 3) {
        const uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
        if (a >= nv || b >= nv || c >= nv || a == b || b == c || c == a) return 0;
    }
    for (float f : mesh.positions)
        if (!std::isfinite(f)) return 0;
    size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    if (open != 0 || nonManifold != 0) return 0;

    Simplifier s(mesh, options);
    const size_t collapses = s.run();
    if (collapses > 0) s.write(mesh);
    return collapses;
}

}  // namespace gw
