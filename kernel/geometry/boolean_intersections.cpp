// The engine's narrow phase: for each pair of triangles whose boxes meet,
// the edges of one that pass through the other. Every decision is an exact
// sign under the perturbation, so an edge tested against a triangle from
// both faces beside it gets one answer, and its crossing point is made once
// and shared by the three faces that use it.
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "kernel/geometry/boolean_coplanar.h"
#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

// Crossing flags beside the triangle-edge bits: the edge's end lies in the
// triangle's plane.
constexpr uint8_t kAtLo = 8, kAtHi = 16;

struct Ties {
    std::atomic<bool> tied{false};
    std::atomic<bool> degenerate{false};
};

// +1 when input a's shift outweighs input b's (a comes first).
int leads(uint32_t a, uint32_t b) { return a < b ? 1 : -1; }

// Which side of triangle t's plane the vertex v of input iv lies on; 0 only
// for a triangle without area.
int sideOf(const Work& w, uint32_t t, uint32_t v, uint32_t iv, Ties& ties, bool& tie) {
    const P3& a = w.points[w.tri[3 * t]];
    const P3& b = w.points[w.tri[3 * t + 1]];
    const P3& c = w.points[w.tri[3 * t + 2]];
    if (const int s = orient3dExact(a, b, c, w.points[v])) return s;
    // The caller says whether the tie counts (see touchOnlyAtSharedCorners).
    tie = true;
    // The triangle moved by its input's shift, the vertex by its own: the
    // first-order change is (shift_t - shift_v) . ((b - a) x (c - a)).
    const int s = leads(w.triInput[t], iv) * crossLeadSign(a, b, a, c);
    if (s == 0) ties.degenerate.store(true, std::memory_order_relaxed);
    return s;
}

// The side of the directed line p -> q (input ip) that the edge a -> b of
// triangle t passes; 0 only for parallel directions.
int lineSide(const Work& w, uint32_t p, uint32_t q, uint32_t ip, uint32_t a, uint32_t b, uint32_t it,
             Ties& ties, bool& tie) {
    const P3 &P = w.points[p], &Q = w.points[q], &A = w.points[a], &B = w.points[b];
    if (const int s = orient3dExact(P, Q, A, B)) return s;
    tie = true;
    ties.tied.store(true, std::memory_order_relaxed);
    // First-order change: (shift_p - shift_t) . ((q - p) x (a - b)).
    const int s = leads(ip, it) * crossLeadSign(P, Q, B, A);
    if (s == 0) ties.degenerate.store(true, std::memory_order_relaxed);
    return s;
}

// Whether the edge (lo, hi) of input ie passes through triangle t, given
// that its ends lie on opposite sides of t's plane.
bool passesThrough(const Work& w, uint32_t lo, uint32_t hi, uint32_t ie, uint32_t t, Ties& ties, uint8_t& onEdge) {
    const uint32_t a = w.tri[3 * t], b = w.tri[3 * t + 1], c = w.tri[3 * t + 2];
    const uint32_t it = w.triInput[t];
    onEdge = 0;
    const uint32_t corner[4] = {a, b, c, a};
    int first = 0;
    for (int k = 0; k < 3; ++k) {
        bool tie = false;
        const int s = lineSide(w, lo, hi, ie, corner[k], corner[k + 1], it, ties, tie);
        if (s == 0) return false;
        if (k == 0) first = s;
        else if (s != first) return false;
        if (tie) onEdge |= uint8_t(1 << k);
    }
    return true;
}

struct PairResult {
    std::array<Work::Crossing, 2> c;
    uint8_t n = 0;
    bool bad = false;
};

// The edges of triangle e (input ie) that pass through triangle t.
void edgesThrough(const Work& w, uint32_t e, uint32_t t, const int side[3], const bool tie[3], PairResult& r,
                  Ties& ties) {
    const uint32_t ie = w.triInput[e];
    for (int k = 0; k < 3; ++k) {
        if (side[k] == side[(k + 1) % 3]) continue;
        const uint32_t u = w.tri[3 * e + k], v = w.tri[3 * e + (k + 1) % 3];
        const uint32_t lo = std::min(u, v), hi = std::max(u, v);
        const bool uTied = tie[k], vTied = tie[(k + 1) % 3];
        uint8_t onEdge = 0;
        if (!passesThrough(w, lo, hi, ie, t, ties, onEdge)) continue;
        if (r.n == 2) {
            r.bad = true;
            return;
        }
        if (u < v ? uTied : vTied) onEdge |= kAtLo;
        if (u < v ? vTied : uTied) onEdge |= kAtHi;
        r.c[r.n++] = {lo, hi, t, onEdge};
    }
}

// Whether triangles t1 and t2 meet only at corners they share (at the same
// places, as the meshes of solids that touch there have them), shown
// exactly: the pair then needs no cut and its ties need no perturbation.
// Inputs moved apart share no corner.
bool touchOnlyAtSharedCorners(const Work& w, uint32_t t1, uint32_t t2) {
    if (w.apart) return false;
    P3 a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = w.points[w.tri[3 * t1 + k]];
        b[k] = w.points[w.tri[3 * t2 + k]];
    }
    return meetOnlyAtSharedCorners(a, b);
}

// The corners of a triangle that lie in another's plane (bits), when the
// others lie on one side of it (the triangle rests on the plane); 0
// otherwise. `side` and `tie` as the sides were found.
uint8_t restingCorners(const int side[3], const bool tie[3]) {
    uint8_t corners = 0;
    int sign = 0;
    for (int k = 0; k < 3; ++k) {
        if (tie[k]) {
            corners |= uint8_t(1 << k);
            continue;
        }
        if (sign != 0 && side[k] != sign) return 0;
        sign = side[k];
    }
    return sign != 0 ? corners : 0;
}

// Whether the triangles' own boxes (without the margin the trees keep)
// meet.
bool boxesMeet(const Work& w, uint32_t t1, uint32_t t2) {
    const P3 &a = w.points[w.tri[3 * t1]], &b = w.points[w.tri[3 * t1 + 1]], &c = w.points[w.tri[3 * t1 + 2]];
    const P3 &d = w.points[w.tri[3 * t2]], &e = w.points[w.tri[3 * t2 + 1]], &f = w.points[w.tri[3 * t2 + 2]];
    return std::min({a.x, b.x, c.x}) <= std::max({d.x, e.x, f.x}) &&
           std::min({d.x, e.x, f.x}) <= std::max({a.x, b.x, c.x}) &&
           std::min({a.y, b.y, c.y}) <= std::max({d.y, e.y, f.y}) &&
           std::min({d.y, e.y, f.y}) <= std::max({a.y, b.y, c.y}) &&
           std::min({a.z, b.z, c.z}) <= std::max({d.z, e.z, f.z}) &&
           std::min({d.z, e.z, f.z}) <= std::max({a.z, b.z, c.z});
}

}  // namespace

bool findCrossings(Work& w) {
    const size_t np = w.pairs.size();
    // Fixed blocks of pairs, each with its own list of the pairs that
    // cross, joined in block order: the result does not depend on the
    // threads.
    constexpr size_t kPairs = 4096;
    const size_t nb = (np + kPairs - 1) / kPairs;
    struct Hit {
        uint32_t pair;
        Work::Crossing c[2];
    };
    struct Block {
        std::vector<Hit> hits;
        std::vector<std::pair<uint32_t, uint32_t>> planePairs;
        std::vector<Work::Resting> resting;
        bool bad = false;
    };
    std::vector<Block> blocks(nb);
    Ties ties;
    const bool stopAtTie = w.stopAtTie;
    // A pass that stops at the first tie takes the blocks in a spread-out
    // order: the pairs are sorted by their first triangle, so ties between
    // the later inputs (parts resting on each other) would otherwise come
    // last of all. Which block is taken when does not change the result.
    size_t stride = 1;
    if (stopAtTie)
        for (size_t s : {97u, 89u, 83u, 79u})
            if (nb % s != 0) {
                stride = s;
                break;
            }
    tbb::parallel_for(size_t(0), nb, [&](size_t turn) {
        const size_t b = (turn * stride) % nb;
        Block& block = blocks[b];
        const size_t end = std::min(np, (b + 1) * kPairs);
        for (size_t k = b * kPairs; k < end; ++k) {
            // Once a tie is seen the pass will be run again with the inputs
            // moved apart, and nothing else it finds is used.
            if (stopAtTie && (k % 64) == 0 && ties.tied.load(std::memory_order_relaxed)) return;
            const auto [t1, t2] = w.pairs[k];
            // The trees' boxes carry a margin: pair only triangles whose
            // own boxes meet, as the exact tests below expect.
            if (!boxesMeet(w, t1, t2)) continue;
            const uint32_t i1 = w.triInput[t1], i2 = w.triInput[t2];
            int s1[3], s2[3];
            bool tie1[3] = {false, false, false}, tie2[3] = {false, false, false};
            for (int j = 0; j < 3; ++j) s1[j] = sideOf(w, t2, w.tri[3 * t1 + j], i1, ties, tie1[j]);
            // A corner in the other's plane is a tie, unless the two
            // triangles only touch where they share corners, or (on inputs
            // not moved apart) lie in one plane or one rests on the
            // other's plane: those are worked out exactly later.
            auto settle = [&](bool secondKnown) {
                if (touchOnlyAtSharedCorners(w, t1, t2)) return true;
                if (!w.apart) {
                    if (tie1[0] && tie1[1] && tie1[2]) {
                        block.planePairs.emplace_back(t1, t2);
                        return true;
                    }
                    if (const uint8_t m = restingCorners(s1, tie1)) {
                        block.resting.push_back({t1, t2, m});
                        return true;
                    }
                    if (const uint8_t m = secondKnown ? restingCorners(s2, tie2) : 0) {
                        block.resting.push_back({t2, t1, m});
                        return true;
                    }
                }
                ties.tied.store(true, std::memory_order_relaxed);
                return false;
            };
            bool tied = tie1[0] || tie1[1] || tie1[2];
            if (s1[0] == s1[1] && s1[1] == s1[2]) {
                if (tied) settle(false);
                continue;
            }
            for (int j = 0; j < 3; ++j) s2[j] = sideOf(w, t1, w.tri[3 * t2 + j], i2, ties, tie2[j]);
            tied = tied || tie2[0] || tie2[1] || tie2[2];
            if (tied && settle(true)) continue;
            if (s2[0] == s2[1] && s2[1] == s2[2]) continue;
            PairResult r;
            edgesThrough(w, t1, t2, s1, tie1, r, ties);
            edgesThrough(w, t2, t1, s2, tie2, r, ties);
            // Two triangles in general position cross along one segment
            // with one end on each of two edges, or not at all.
            if (r.bad || r.n == 1) block.bad = true;
            else if (r.n == 2) block.hits.push_back({uint32_t(k), {r.c[0], r.c[1]}});
        }
    });
    w.tied = ties.tied.load();
    if (stopAtTie && w.tied) return true;
    w.planePairs.clear();
    w.resting.clear();
    for (const Block& b : blocks) {
        w.planePairs.insert(w.planePairs.end(), b.planePairs.begin(), b.planePairs.end());
        w.resting.insert(w.resting.end(), b.resting.begin(), b.resting.end());
    }
    w.inPlane = !w.planePairs.empty() || !w.resting.empty();
    if (ties.degenerate.load()) return w.refuse(Refusal::DegenerateTriangle);
    std::vector<size_t> at(nb + 1, 0);
    for (size_t b = 0; b < nb; ++b) {
        if (blocks[b].bad) return w.refuse(Refusal::Inconsistent);
        at[b + 1] = at[b] + blocks[b].hits.size();
    }
    const size_t nh = at[nb];

    w.crossings.clear();
    reserveLarge(w.crossings, 2 * nh);
    w.crossings.resize(2 * nh);
    tbb::parallel_for(size_t(0), nb, [&](size_t b) {
        size_t i = 2 * at[b];
        for (const Hit& h : blocks[b].hits) w.crossings[i++] = h.c[0], w.crossings[i++] = h.c[1];
    });
    tbb::parallel_sort(w.crossings.begin(), w.crossings.end());
    w.crossings.erase(std::unique(w.crossings.begin(), w.crossings.end()), w.crossings.end());
    if (w.inputPointCount + w.crossings.size() >= UINT32_MAX / 2) return w.refuse(Refusal::TooLarge);

    auto pointOf = [&](const Work::Crossing& c) {
        return uint32_t(w.inputPointCount +
                        (std::lower_bound(w.crossings.begin(), w.crossings.end(), c) - w.crossings.begin()));
    };
    w.segments.clear();
    reserveLarge(w.segments, nh);
    w.segments.resize(nh);
    tbb::parallel_for(size_t(0), nb, [&](size_t b) {
        size_t i = at[b];
        for (const Hit& h : blocks[b].hits) {
            const auto [t1, t2] = w.pairs[h.pair];
            w.segments[i++] = {t1, t2, pointOf(h.c[0]), pointOf(h.c[1])};
        }
    });

    // Where each crossing lies: the edge cut by the triangle's plane.
    if (w.points.capacity() < w.inputPointCount + w.crossings.size()) {
        FreshVector<P3> grown;
        reserveLarge(grown, w.inputPointCount + w.crossings.size());
        grown.assign(w.points.begin(), w.points.end());
        w.points.swap(grown);
    }
    w.points.resize(w.inputPointCount + w.crossings.size());
    tbb::parallel_for(size_t(0), w.crossings.size(), [&](size_t k) {
        const Work::Crossing& c = w.crossings[k];
        const P3& a = w.points[w.tri[3 * c.tri]];
        const P3& b = w.points[w.tri[3 * c.tri + 1]];
        const P3& d = w.points[w.tri[3 * c.tri + 2]];
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = d.x - a.x, vy = d.y - a.y, vz = d.z - a.z;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const P3& p = w.points[c.lo];
        const P3& q = w.points[c.hi];
        const double dp = nx * (p.x - a.x) + ny * (p.y - a.y) + nz * (p.z - a.z);
        const double dq = nx * (q.x - a.x) + ny * (q.y - a.y) + nz * (q.z - a.z);
        double t = dp / (dp - dq);
        if (!(t >= 0)) t = 0;
        if (t > 1) t = 1;
        // Where a tie put the crossing at an end of the edge or on an edge of
        // the triangle, the perturbed crossing lies just inside both: move it
        // there by a hair, so the faces that share it can tell it from the
        // corner or edge it sits on. Rounding cannot undo a step this size.
        constexpr double kHair = 1.0 / (1ull << 44);
        // A crossing is strictly inside its edge: never let rounding put it
        // on an end, where the crossings of the other edges there would
        // land too.
        if (c.onEdge & kAtLo) t = kHair;
        else if (c.onEdge & kAtHi) t = 1 - kHair;
        t = std::clamp(t, kHair, 1 - kHair);
        P3 x{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)};
        if (c.onEdge & 7) {
            const P3* corner[4] = {&a, &b, &d, &a};
            const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            for (int e = 0; e < 3; ++e) {
                if (!(c.onEdge & (1 << e))) continue;
                // Into the triangle: the normal crossed with the edge.
                const double ex = corner[e + 1]->x - corner[e]->x, ey = corner[e + 1]->y - corner[e]->y,
                             ez = corner[e + 1]->z - corner[e]->z;
                const double mx = ny * ez - nz * ey, my = nz * ex - nx * ez, mz = nx * ey - ny * ex;
                const double scale = kHair / (nl > 0 ? nl : 1);
                x.x += mx * scale;
                x.y += my * scale;
                x.z += mz * scale;
            }
        }
        w.points[w.inputPointCount + k] = x;
    });
    return true;
}

}  // namespace gw::boolean
