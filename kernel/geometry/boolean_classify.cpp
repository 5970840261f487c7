// The engine's classification. The split faces of each input fall into
// patches: faces joined across edges that no other surface crosses. Inside
// a patch no other surface passes, so the winding number of every other
// input is one value over the whole patch; one ray from one point of the
// patch measures them all. The operation then keeps a patch where being
// inside its own input or just outside it changes the answer, turned to
// face out of the result.
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/union_find.h"

namespace gw::boolean {

namespace {

struct HalfEdge {
    uint32_t lo, hi, face;
    bool operator<(const HalfEdge& o) const {
        if (lo != o.lo) return lo < o.lo;
        if (hi != o.hi) return hi < o.hi;
        return face < o.face;
    }
};

// Directions for the rays, none along an axis or a simple diagonal.
constexpr double kDirections[][3] = {
    {0.5377069, 0.3183099, 0.7808688},  {-0.6169925, 0.4810925, 0.6226498},
    {0.2911215, -0.8735213, 0.3901483}, {-0.4218376, -0.3302761, -0.8443186},
    {0.8660887, 0.1218469, -0.4848176}, {-0.1303251, 0.9171337, -0.3765411},
    {0.7071422, -0.5773891, -0.4082107}, {-0.9258201, -0.2672612, 0.2672612},
};

enum class Cast { Done, Ambiguous };

// Signed crossings of the ray from `o` along `d` with the triangles of one
// input, added into `winding`; Ambiguous when a hit is too close to an edge
// or to the origin to be sure.
Cast castRay(const Work& w, const TriangleTree& tree, const P3& o, uint32_t own, const double d[3], int& winding) {
    const double inv[3] = {1 / d[0], 1 / d[1], 1 / d[2]};
    const double oc[3] = {o.x, o.y, o.z};
    std::vector<uint32_t> stack;
    if (tree.nodes.empty()) return Cast::Done;
    stack.push_back(0);
    while (!stack.empty()) {
        const TriangleTree::Node& node = tree.nodes[stack.back()];
        stack.pop_back();
        // Slab test for t in [0, inf).
        const double lo[3] = {node.box.min.x, node.box.min.y, node.box.min.z};
        const double hi[3] = {node.box.max.x, node.box.max.y, node.box.max.z};
        double t0 = 0, t1 = INFINITY;
        bool miss = false;
        for (int k = 0; k < 3 && !miss; ++k) {
            double a = (lo[k] - oc[k]) * inv[k], b = (hi[k] - oc[k]) * inv[k];
            if (a > b) std::swap(a, b);
            t0 = std::max(t0, a);
            t1 = std::min(t1, b * (1 + 4e-16));
            miss = t0 > t1;
        }
        if (miss) continue;
        if (!node.count) {
            stack.push_back(node.left);
            stack.push_back(node.right);
            continue;
        }
        for (uint32_t i = node.first; i < node.first + node.count; ++i) {
            const uint32_t t = tree.order[i];
            const P3& a = w.points[w.tri[3 * t]];
            const P3& b = w.points[w.tri[3 * t + 1]];
            const P3& c = w.points[w.tri[3 * t + 2]];
            const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
            const double e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
            const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
            const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
            const double s[3] = {o.x - a.x, o.y - a.y, o.z - a.z};
            const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]);
            const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
            const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]);
            const double tt = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]);
            // In units of det: the hit is inside when u, v, det - u - v and
            // t share det's sign. Too near a boundary is not decided here.
            const double scale = std::abs(det);
            const double margin = 1e-9 * scale;
            if (scale < 1e-300) {
                // The ray runs along the triangle's plane: a miss unless it
                // runs in it.
                const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                     e1[0] * e2[1] - e1[1] * e2[0]};
                const double off = n[0] * s[0] + n[1] * s[1] + n[2] * s[2];
                if (std::abs(off) <= 1e-12 * (std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2])) *
                                         (std::abs(s[0]) + std::abs(s[1]) + std::abs(s[2]) + 1e-300))
                    return Cast::Ambiguous;
                continue;
            }
            const double sg = det > 0 ? 1 : -1;
            const double us = u * sg, vs = v * sg, ws = (det - u - v) * sg, ts = tt * sg;
            if (us < -margin || vs < -margin || ws < -margin) continue;
            if (us <= margin || vs <= margin || ws <= margin) return Cast::Ambiguous;
            // The hit's distance along the ray, compared with the size of the
            // triangle: a hit at the origin cannot be told in or out.
            const double size = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]) +
                                std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
            if (std::abs(ts) <= 1e-12 * size * scale) {
                // The ray starts on the triangle's plane, or too near it to
                // say. Exactly on it (coplanar faces of two inputs), the
                // perturbation says which side the start lies on, and the
                // ray crosses when it heads for the other side.
                if (orient3dExact(a, b, c, o) != 0) return Cast::Ambiguous;
                const int side = (w.triInput[t] < own ? 1 : -1) * crossLeadSign(a, b, a, c);
                if (side == 0) return Cast::Ambiguous;
                // side > 0: behind the face; det < 0: heading out of its front.
                if ((side > 0) != (det < 0)) continue;
                winding += det < 0 ? 1 : -1;
                continue;
            }
            if (ts < 0) continue;
            // Leaving through the triangle's front counts +1.
            winding += det < 0 ? 1 : -1;
        }
    }
    return Cast::Done;
}

bool contains(const BoundingBox& b, const P3& p) {
    return p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y && p.z >= b.min.z &&
           p.z <= b.max.z;
}

// Whether the operation counts a point inside, given which inputs hold it.
bool insideResult(Kind kind, const std::vector<uint8_t>& in) {
    switch (kind) {
        case Kind::Union:
            return std::find(in.begin(), in.end(), 1) != in.end();
        case Kind::Intersection:
            return std::find(in.begin(), in.end(), 0) == in.end();
        case Kind::Difference:
            return in[0] && std::find(in.begin() + 1, in.end(), 1) == in.end();
    }
    return false;
}

}  // namespace

bool classify(Work& w) {
    const size_t nf = w.faces.size() / 3;
    const size_t nt = w.triInput.size();
    // The source triangle of each face.
    std::vector<uint32_t> source(nf);
    tbb::parallel_for(size_t(0), nt, [&](size_t t) {
        for (uint32_t f = w.faceStart[t] / 3; f < w.faceStart[t + 1] / 3; ++f) source[f] = uint32_t(t);
    });

    // Edges that a crossing segment runs along separate patches.
    std::vector<std::pair<uint32_t, uint32_t>> cutEdges;
    cutEdges.reserve(w.segments.size());
    for (size_t si = 0; si < w.segments.size(); ++si) {
        const Work::Segment& s = w.segments[si];
        uint32_t from = s.p;
        for (uint32_t j = w.chain.start[si]; j < w.chain.start[si + 1]; ++j) {
            const uint32_t to = w.chain.items[j];
            cutEdges.emplace_back(std::min(from, to), std::max(from, to));
            from = to;
        }
        cutEdges.emplace_back(std::min(from, s.q), std::max(from, s.q));
    }
    std::sort(cutEdges.begin(), cutEdges.end());

    std::vector<HalfEdge> halves(3 * nf);
    tbb::parallel_for(size_t(0), nf, [&](size_t f) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = w.faces[3 * f + k], b = w.faces[3 * f + (k + 1) % 3];
            halves[3 * f + k] = {std::min(a, b), std::max(a, b), uint32_t(f)};
        }
    });
    tbb::parallel_sort(halves.begin(), halves.end());
    UnionFind patches(nf);
    for (size_t i = 0; i < halves.size();) {
        size_t j = i + 1;
        while (j < halves.size() && halves[j].lo == halves[i].lo && halves[j].hi == halves[i].hi) ++j;
        const bool isCut = std::binary_search(cutEdges.begin(), cutEdges.end(),
                                              std::make_pair(halves[i].lo, halves[i].hi));
        if (!isCut) {
            if (j - i != 2) return w.refuse(Refusal::NotClosed);
            const uint32_t f = halves[i].face, g = halves[i + 1].face;
            if (w.triInput[source[f]] != w.triInput[source[g]]) return w.refuse(Refusal::NotClosed);
            patches.attach(g, patches.root(f));
        } else if (j - i != 4) {
            return w.refuse(Refusal::NotClosed);
        }
        i = j;
    }

    // Each patch's largest face gives the point its rays start from.
    std::vector<uint32_t> patchOf(nf), roots;
    std::vector<uint32_t> rootIndex(nf, UINT32_MAX);
    for (uint32_t f = 0; f < nf; ++f) {
        const uint32_t r = patches.root(f);
        if (rootIndex[r] == UINT32_MAX) {
            rootIndex[r] = uint32_t(roots.size());
            roots.push_back(r);
        }
        patchOf[f] = rootIndex[r];
    }
    const size_t np = roots.size();
    auto area2 = [&](uint32_t f) {
        const P3 &a = w.points[w.faces[3 * f]], &b = w.points[w.faces[3 * f + 1]], &c = w.points[w.faces[3 * f + 2]];
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        return nx * nx + ny * ny + nz * nz;
    };
    // Up to a few candidate faces per patch, largest first.
    constexpr int kCandidates = 4;
    std::vector<std::array<uint32_t, kCandidates>> best(np);
    std::vector<std::array<double, kCandidates>> bestArea(np);
    for (auto& b : best) b.fill(UINT32_MAX);
    for (auto& b : bestArea) b.fill(-1);
    for (uint32_t f = 0; f < nf; ++f) {
        const uint32_t p = patchOf[f];
        const double a = area2(f);
        for (int k = 0; k < kCandidates; ++k) {
            if (a > bestArea[p][k]) {
                for (int m = kCandidates - 1; m > k; --m) {
                    bestArea[p][m] = bestArea[p][m - 1];
                    best[p][m] = best[p][m - 1];
                }
                bestArea[p][k] = a;
                best[p][k] = f;
                break;
            }
        }
    }

    std::vector<uint8_t> patchKeep(np, 0);
    std::atomic<bool> undecided{false};
    tbb::parallel_for(size_t(0), np, [&](size_t p) {
        const uint32_t own = w.triInput[source[best[p][0]]];
        std::vector<int> winding(w.inputCount, 0);
        bool decided = false;
        for (int k = 0; k < kCandidates && !decided && best[p][k] != UINT32_MAX; ++k) {
            const uint32_t f = best[p][k];
            if (!(bestArea[p][k] > 0)) break;
            const P3 &a = w.points[w.faces[3 * f]], &b = w.points[w.faces[3 * f + 1]], &c = w.points[w.faces[3 * f + 2]];
            const P3 o{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
            for (const auto& d : kDirections) {
                bool ambiguous = false;
                std::fill(winding.begin(), winding.end(), 0);
                for (uint32_t j = 0; j < w.inputCount && !ambiguous; ++j) {
                    if (j == own || !contains(w.inputBox[j], o)) continue;
                    ambiguous = castRay(w, w.trees[j], o, own, d, winding[j]) == Cast::Ambiguous;
                }
                if (!ambiguous) {
                    decided = true;
                    break;
                }
            }
        }
        if (!decided) {
            undecided.store(true, std::memory_order_relaxed);
            return;
        }
        std::vector<uint8_t> in(w.inputCount);
        for (uint32_t j = 0; j < w.inputCount; ++j) in[j] = winding[j] > 0;
        in[own] = 0;
        const bool front = insideResult(w.kind, in);
        in[own] = 1;
        const bool back = insideResult(w.kind, in);
        patchKeep[p] = front == back ? 0 : back ? 1 : 2;
    });
    if (undecided.load()) return w.refuse(Refusal::Classification);

    w.keep.resize(nf);
    for (size_t f = 0; f < nf; ++f) w.keep[f] = patchKeep[patchOf[f]];
    return true;
}

}  // namespace gw::boolean
