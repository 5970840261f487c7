// The engine's classification. The split faces of each input fall into
// patches: faces joined across edges that no other surface crosses. Inside
// a patch no other surface passes, so the winding number of every other
// input is one value over the whole patch; one ray from one point of the
// patch measures them all. The operation then keeps a patch where being
// inside its own input or just outside it changes the answer, turned to
// face out of the result.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "kernel/geometry/boolean_coplanar.h"
#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/flat_map.h"
#include "kernel/geometry/union_find.h"

namespace gw::boolean {

namespace {

// An edge of a split face: its ends (lo < hi) and the face's node.
struct HalfEdge {
    uint32_t lo, hi, node;
};

// Up to a few faces of one patch, largest first, the earlier face first
// among equals.
struct Candidates {
    static constexpr int kCount = 4;
    uint32_t patch;
    std::array<uint32_t, kCount> face;
    std::array<double, kCount> area;
    explicit Candidates(uint32_t p) : patch(p) {
        face.fill(UINT32_MAX);
        area.fill(-1);
    }
    void offer(uint32_t f, double a) {
        if (!(a > area[kCount - 1])) return;
        int at = kCount - 1;
        while (at > 0 && a > area[at - 1]) {
            face[at] = face[at - 1];
            area[at] = area[at - 1];
            --at;
        }
        face[at] = f;
        area[at] = a;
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

// Whether the ray from `oc` with inverse direction `inv` meets the box
// (for t in [0, inf)).
bool rayMeets(const LooseBox& box, const double oc[3], const double inv[3]) {
    const double lo[3] = {box.lo[0], box.lo[1], box.lo[2]};
    const double hi[3] = {box.hi[0], box.hi[1], box.hi[2]};
    double t0 = 0, t1 = INFINITY;
    for (int k = 0; k < 3; ++k) {
        double a = (lo[k] - oc[k]) * inv[k], b = (hi[k] - oc[k]) * inv[k];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b * (1 + 4e-16));
        if (t0 > t1) return false;
    }
    return true;
}

// Adds the signed crossing of the ray from `o` along `d` with triangle t
// to `winding`; false when the hit is too close to an edge or to the
// origin to be sure.
bool crossTriangle(const Work& w, uint32_t t, const P3& o, uint32_t own, const double d[3], int& winding) {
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
    const double margin = 1e-13 * scale;
    if (scale < 1e-300) {
        // The ray runs along the triangle's plane: a miss unless it
        // runs in it.
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double off = n[0] * s[0] + n[1] * s[1] + n[2] * s[2];
        if (std::abs(off) <= 1e-12 * (std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2])) *
                                 (std::abs(s[0]) + std::abs(s[1]) + std::abs(s[2]) + 1e-300))
            return false;
        return true;
    }
    const double sg = det > 0 ? 1 : -1;
    const double us = u * sg, vs = v * sg, ws = (det - u - v) * sg, ts = tt * sg;
    if (us < -margin || vs < -margin || ws < -margin) return true;
    if (us <= margin || vs <= margin || ws <= margin) return false;
    // The hit's distance along the ray, compared with the size of the
    // triangle: a hit at the origin cannot be told in or out.
    const double size = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]) +
                        std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
    if (std::abs(ts) <= 1e-12 * size * scale) {
        // The ray starts on the triangle's plane, or too near it for
        // the floating-point hit to say. Off the plane, the exact
        // side of the start says it, as long as the start lies
        // further off than its own rounding could have moved it
        // (faces of inputs moved apart lie that close). Exactly on
        // it (coplanar faces of two inputs), the perturbation says
        // which side the start lies on. Either way the ray crosses
        // when it heads for the other side.
        int side = orient3dExact(a, b, c, o);
        if (side != 0) {
            if (std::abs(ts) <= 1e-14 * size * scale) return false;
        } else {
            side = (w.triInput[t] < own ? 1 : -1) * crossLeadSign(a, b, a, c);
        }
        if (side == 0) return false;
        // side > 0: behind the face; det < 0: heading out of its front.
        if ((side > 0) != (det < 0)) return true;
        winding += det < 0 ? 1 : -1;
        return true;
    }
    if (ts < 0) return true;
    // Leaving through the triangle's front counts +1.
    winding += det < 0 ? 1 : -1;
    return true;
}

// Signed crossings of the ray from `o` along `d` with the triangles of
// input j, added into `winding`; Ambiguous when a hit is too close to an
// edge or to the origin to be sure. An input whose tree holds only the
// triangles near other inputs has every triangle's box looked at that the
// ray may meet.
Cast castRay(const Work& w, uint32_t j, const P3& o, uint32_t own, const double d[3], int& winding) {
    const double inv[3] = {1 / d[0], 1 / d[1], 1 / d[2]};
    const double oc[3] = {o.x, o.y, o.z};
    if (w.nearOnlyTree[j]) {
        const std::vector<LooseBox>& chunks = w.chunkBoxes[j];
        const uint32_t t0 = w.inputTriStart[j], t1 = w.inputTriStart[j + 1];
        for (size_t c = 0; c < chunks.size(); ++c) {
            // A run's box holds its triangles' boxes: a ray that misses it
            // misses them all.
            if (!rayMeets(chunks[c], oc, inv)) continue;
            const uint32_t from = t0 + uint32_t(c) * Work::kRayChunk, to = std::min(t1, from + Work::kRayChunk);
            for (uint32_t t = from; t < to; ++t)
                if (rayMeets(w.triBox[t], oc, inv) && !crossTriangle(w, t, o, own, d, winding)) return Cast::Ambiguous;
        }
        return Cast::Done;
    }
    const TriangleTree& tree = w.trees[j];
    std::vector<uint32_t> stack;
    if (tree.nodes.empty()) return Cast::Done;
    stack.push_back(0);
    while (!stack.empty()) {
        const TriangleTree::Node& node = tree.nodes[stack.back()];
        stack.pop_back();
        if (!rayMeets(node.box, oc, inv)) continue;
        if (!node.count) {
            stack.push_back(node.left);
            stack.push_back(node.right);
            continue;
        }
        for (uint32_t i = node.first; i < node.first + node.count; ++i)
            if (!crossTriangle(w, tree.order[i], o, own, d, winding)) return Cast::Ambiguous;
    }
    return Cast::Done;
}

bool contains(const BoundingBox& b, const P3& p) {
    return p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y && p.z >= b.min.z &&
           p.z <= b.max.z;
}

}  // namespace

bool classify(Work& w) {
    const size_t nt = w.triInput.size();
    const size_t nf = w.faces.size() / 3;
    const uint32_t base = uint32_t(w.inputPointCount);
    const std::vector<uint32_t>& cut = w.cutTriangles;

    // Patches are found over the inputs' own vertices and the faces the cut
    // triangles split into. No crossing curve passes through an input
    // vertex, so the faces around one lie in one patch (or, at a vertex
    // where two sheets of one input touch, in patches no other surface
    // tells apart): an uncut triangle joins its corners, a split face joins
    // its corners that are input vertices, and only the edges of split
    // faces that end on a new point are matched one by one.
    std::vector<uint32_t> cutFaceStart(cut.size() + 1, 0);
    for (size_t k = 0; k < cut.size(); ++k)
        cutFaceStart[k + 1] = cutFaceStart[k] + (w.faceStart[cut[k] + 1] - w.faceStart[cut[k]]) / 3;
    if (size_t(base) + cutFaceStart.back() >= SharedForest::kLabel) return w.refuse(Refusal::TooLarge);
    auto nodeOf = [&](size_t k, uint32_t f) { return base + cutFaceStart[k] + (f - w.faceStart[cut[k]] / 3); };
    SharedForest patches(size_t(base) + cutFaceStart.back());
    // Blocks of triangles, each with the first cut triangle in it, so that
    // what is gathered per block joins in one order on any number of
    // threads; what is gathered does not depend on their size, which only
    // spreads a small operation over the threads too.
    const size_t blockSize = std::clamp<size_t>(nt / 64, 512, 8192);
    const size_t blocks = (nt + blockSize - 1) / blockSize;
    auto firstCut = [&](size_t block) {
        return size_t(std::lower_bound(cut.begin(), cut.end(), uint32_t(block * blockSize)) - cut.begin());
    };
    tbb::parallel_for(size_t(0), blocks, [&](size_t block) {
        size_t k = firstCut(block);
        for (size_t t = block * blockSize; t < std::min(nt, (block + 1) * blockSize); ++t) {
            if (k < cut.size() && cut[k] == t) {
                for (uint32_t f = w.faceStart[t] / 3; f < w.faceStart[t + 1] / 3; ++f)
                    for (int c = 0; c < 3; ++c)
                        if (w.faces[3 * f + c] < base) patches.unite(nodeOf(k, f), w.faces[3 * f + c]);
                ++k;
                continue;
            }
            patches.unite(w.tri[3 * t], w.tri[3 * t + 1]);
            patches.unite(w.tri[3 * t], w.tri[3 * t + 2]);
        }
    });

    // The edges of split faces with an end on a new point. One inside a cut
    // triangle is shared by two of its faces, which it joins unless a
    // crossing segment runs along it; one on the triangle's rim is shared
    // with the face of the neighbour across, and those are matched over all
    // cut triangles at once.
    auto matched = [&](uint32_t f, int c) { return w.faces[3 * f + c] >= base || w.faces[3 * f + (c + 1) % 3] >= base; };
    std::atomic<bool> open{false};
    const bool triples = !w.chain.items.empty();
    // Joins the faces inside cut triangle k and calls rim(edge) for every
    // edge on its rim.
    auto walk = [&](size_t k, std::vector<HalfEdge>& local, std::vector<std::pair<uint32_t, uint32_t>>& pieces,
                    auto&& rim) {
        // The pieces of this triangle's segments, between the points that
        // split them.
        pieces.clear();
        for (uint32_t i = w.segmentsOf.start[k]; i < w.segmentsOf.start[k + 1]; ++i) {
            const uint32_t si = w.segmentsOf.items[i];
            uint32_t from = w.segments[si].p;
            if (!triples) {
                pieces.emplace_back(std::min(from, w.segments[si].q), std::max(from, w.segments[si].q));
                continue;
            }
            for (uint32_t j = w.chain.start[si]; j <= w.chain.start[si + 1]; ++j) {
                const uint32_t to = j < w.chain.start[si + 1] ? w.chain.items[j] : w.segments[si].q;
                pieces.emplace_back(std::min(from, to), std::max(from, to));
                from = to;
            }
        }
        // The cuts faces in one plane with this triangle put in it.
        if (w.inPlane) {
            const uint32_t t = cut[k];
            auto it = std::lower_bound(w.planeInTri.begin(), w.planeInTri.end(), Work::PlaneInTri{t, 0, 0});
            for (; it != w.planeInTri.end() && it->tri == t; ++it)
                if (it->q != UINT32_MAX) pieces.emplace_back(it->p, it->q);
        }
        std::sort(pieces.begin(), pieces.end());
        auto along = [&](const HalfEdge& e) {
            return std::binary_search(pieces.begin(), pieces.end(), std::make_pair(e.lo, e.hi));
        };
        local.clear();
        for (uint32_t f = w.faceStart[cut[k]] / 3; f < w.faceStart[cut[k] + 1] / 3; ++f)
            for (int c = 0; c < 3; ++c) {
                if (!matched(f, c)) continue;
                const uint32_t a = w.faces[3 * f + c], b = w.faces[3 * f + (c + 1) % 3];
                local.push_back({std::min(a, b), std::max(a, b), nodeOf(k, f)});
            }
        // Paired by sorting: most triangles have a handful of edges, but a
        // long face under a row of seats has thousands.
        std::sort(local.begin(), local.end(), [](const HalfEdge& x, const HalfEdge& y) {
            const uint64_t a = uint64_t(x.lo) << 32 | x.hi, b = uint64_t(y.lo) << 32 | y.hi;
            return a != b ? a < b : x.node < y.node;
        });
        for (size_t i = 0; i < local.size();) {
            size_t end = i + 1;
            while (end < local.size() && local[end].lo == local[i].lo && local[end].hi == local[i].hi) ++end;
            const size_t count = end - i;
            // A crossing segment runs inside its triangles, never along a rim.
            if (count == 1 && !along(local[i])) rim(local[i]);
            else if (count != 2) open.store(true, std::memory_order_relaxed);
            else if (!along(local[i])) patches.unite(local[i].node, local[i + 1].node);
            i = end;
        }
    };
    // A rim edge has a new point at its higher end, and a new point is the
    // higher end of at most two rim pieces (one either side of it along its
    // edge), each seen from the two faces that share it: each new point
    // keeps room for four sightings, and those of one piece are joined
    // once all are in. The forest comes out the same in any order.
    // A point where edges of two inputs meet in one plane lies on the rims
    // of both: twice as many. A vertex copy takes the place of its vertex
    // in all the faces round it: those past the room go to a list of their
    // own.
    const uint32_t kSightings = w.inPlane ? 8 : 4;
    struct Sighting {
        uint32_t lo, node, input;
    };
    struct Overflow {
        size_t at;
        Sighting s;
        bool operator<(const Overflow& o) const {
            return at != o.at ? at < o.at : s.lo != o.s.lo ? s.lo < o.s.lo : s.node < o.s.node;
        }
    };
    std::vector<std::vector<Overflow>> overflow;
    const size_t newPoints = w.points.size() - base;
    std::vector<uint32_t> sightings(newPoints, 0);
    FreshVector<Sighting> seen;
    resizeLarge(seen, kSightings * newPoints);
    constexpr size_t kCutBlock = 32;
    overflow.resize(w.inPlane ? (cut.size() + kCutBlock - 1) / kCutBlock : 0);
    tbb::parallel_for(size_t(0), (cut.size() + kCutBlock - 1) / kCutBlock, [&](size_t b) {
        std::vector<HalfEdge> local;
        std::vector<std::pair<uint32_t, uint32_t>> pieces;
        for (size_t k = b * kCutBlock; k < std::min(cut.size(), (b + 1) * kCutBlock); ++k) {
            const uint32_t input = w.triInput[cut[k]];
            walk(k, local, pieces, [&](const HalfEdge& e) {
                const size_t at = e.hi - base;
                const uint32_t n = std::atomic_ref<uint32_t>(sightings[at]).fetch_add(1, std::memory_order_relaxed);
                if (n < kSightings) seen[kSightings * at + n] = {e.lo, e.node, input};
                else if (w.inPlane) overflow[b].push_back({at, {e.lo, e.node, input}});
            });
        }
    });
    std::vector<Overflow> extra;
    for (const auto& list : overflow) extra.insert(extra.end(), list.begin(), list.end());
    std::sort(extra.begin(), extra.end());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, newPoints, 512), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t at = range.begin(); at < range.end(); ++at) {
            const uint32_t n = sightings[at];
            const Sighting* s = seen.data() + kSightings * at;
            std::vector<Sighting> all;
            if (n > kSightings) {
                if (!w.inPlane) {
                    open.store(true, std::memory_order_relaxed);
                    continue;
                }
                all.assign(s, s + kSightings);
                for (auto it = std::lower_bound(extra.begin(), extra.end(), Overflow{at, {0, 0, 0}});
                     it != extra.end() && it->at == at; ++it)
                    all.push_back(it->s);
                s = all.data();
            }
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t same = 0, other = 0;
                // Inputs whose edges run along each other in one plane
                // both see the piece: each pairs within its own input.
                for (uint32_t j = 0; j < n; ++j)
                    if (j != i && s[j].lo == s[i].lo && (!w.inPlane || s[j].input == s[i].input)) ++same, other = j;
                // Each piece is met by exactly one face of the same input
                // across it.
                if (same != 1 || s[other].input != s[i].input) open.store(true, std::memory_order_relaxed);
                else if (i < other && !(w.inPlane && std::binary_search(w.planeCuts.begin(), w.planeCuts.end(),
                                                                        std::make_pair(s[i].lo, uint32_t(base + at)))))
                    patches.unite(s[i].node, s[other].node);
            }
        }
    });
    if (open.load()) return w.refuse(Refusal::NotClosed);
    const size_t np = patches.label();

    // Up to a few candidate faces per patch for its rays, largest first
    // (the earlier face first among equals), gathered per block and joined
    // in block order.
    auto area2 = [&](uint32_t f) {
        const P3 &a = w.points[w.faces[3 * f]], &b = w.points[w.faces[3 * f + 1]], &c = w.points[w.faces[3 * f + 2]];
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        return nx * nx + ny * ny + nz * nz;
    };
    // A block's patches are found by a table, not by a walk through its
    // list: a block of faces split into many small patches (coinciding
    // faces cut along each other's edges) meets thousands of them.
    std::vector<std::vector<Candidates>> gathered(blocks);
    tbb::parallel_for(size_t(0), blocks, [&](size_t block) {
        std::vector<Candidates>& mine = gathered[block];
        FlatMap<uint64_t, uint32_t, U64Hash> placeOf;
        size_t last = 0;
        size_t k = firstCut(block);
        for (size_t t = block * blockSize; t < std::min(nt, (block + 1) * blockSize); ++t) {
            const bool split = k < cut.size() && cut[k] == t;
            for (uint32_t f = w.faceStart[t] / 3; f < w.faceStart[t + 1] / 3; ++f) {
                const uint32_t p = patches.labelOf(split ? nodeOf(k, f) : w.tri[3 * t]);
                if (last >= mine.size() || mine[last].patch != p) {
                    const auto [place, added] = placeOf.tryEmplace(p, uint32_t(mine.size()));
                    if (added) mine.push_back(Candidates(p));
                    last = *place;
                }
                mine[last].offer(f, area2(f));
            }
            if (split) ++k;
        }
    });
    std::vector<Candidates> best;
    best.reserve(np);
    for (size_t p = 0; p < np; ++p) best.emplace_back(uint32_t(p));
    for (const auto& mine : gathered)
        for (const Candidates& c : mine)
            for (int m = 0; m < Candidates::kCount && c.face[m] != UINT32_MAX; ++m) best[c.patch].offer(c.face[m], c.area[m]);

    // The faces' triangles, for each candidate's input.
    auto inputOfFace = [&](uint32_t f) {
        const size_t t = size_t(std::upper_bound(w.faceStart.begin(), w.faceStart.end(), 3 * f) - w.faceStart.begin()) - 1;
        return w.triInput[t];
    };
    // Faces lying on another input's face: which inputs, and whether those
    // face the same way, by exact turns of the face's (rounded) middle
    // against the triangles in one plane with its own. Up to three such
    // inputs, packed 21 bits each (input * 2 + same way, plus 1), in
    // input order; 0 for none.
    constexpr uint64_t kAmbiguous = UINT64_MAX;
    Lists partners;
    std::vector<uint32_t> partnerOf;
    if (w.inPlane) {
        std::vector<std::pair<uint32_t, uint32_t>> both;
        both.reserve(2 * w.planePairs.size());
        for (const auto& [t1, t2] : w.planePairs) both.emplace_back(t1, t2), both.emplace_back(t2, t1);
        partners.build(nt, both.size(), [&](size_t i) { return both[i].first; });
        partnerOf.resize(both.size());
        for (size_t i = 0; i < both.size(); ++i) partnerOf[i] = both[i].second;
        // Each triangle's partners in increasing order; the lists are short.
        for (size_t t = 0; t < nt; ++t)
            std::sort(partners.items.begin() + partners.start[t], partners.items.begin() + partners.start[t + 1],
                      [&](uint32_t x, uint32_t y) { return partnerOf[x] < partnerOf[y]; });
    }
    // What the faces of triangle t need of the triangles in one plane with
    // it, worked out once for all of them: the projection, t's turn in it,
    // and each partner's corners, turn and box there. The answers below do
    // not depend on the partners' order, so a partner whose box the face's
    // middle lies outside is passed over as the turns would pass it.
    struct Partner {
        double c[3][2];
        double e[3][2];  // edge k: corner k + 1 less corner k
        double lo[2], hi[2];
        uint32_t entry;  // the input and whether it faces t's way, packed; UINT32_MAX past the packing
        int turn;
    };
    struct PlaneView {
        int drop = 0;
        bool ambiguous = false;
        std::vector<Partner> partners;
    };
    auto viewOf = [&](uint32_t t, PlaneView& view) {
        view.partners.clear();
        view.ambiguous = false;
        const P3 &t0 = w.points[w.tri[3 * t]], &t1 = w.points[w.tri[3 * t + 1]], &t2 = w.points[w.tri[3 * t + 2]];
        const double ux = t1.x - t0.x, uy = t1.y - t0.y, uz = t1.z - t0.z;
        const double vx = t2.x - t0.x, vy = t2.y - t0.y, vz = t2.z - t0.z;
        const double n[3] = {std::abs(uy * vz - uz * vy), std::abs(uz * vx - ux * vz), std::abs(ux * vy - uy * vx)};
        const int drop = n[0] >= n[1] && n[0] >= n[2] ? 0 : n[1] >= n[2] ? 1 : 2;
        view.drop = drop;
        const int u = (drop + 1) % 3, v = (drop + 2) % 3;
        auto flat = [&](const P3& p, double out[2]) {
            const double pc[3] = {p.x, p.y, p.z};
            out[0] = pc[u], out[1] = pc[v];
        };
        double tc[3][2];
        flat(t0, tc[0]), flat(t1, tc[1]), flat(t2, tc[2]);
        const int facing = orient2dExact(tc[0][0], tc[0][1], tc[1][0], tc[1][1], tc[2][0], tc[2][1]);
        if (facing == 0) {
            view.ambiguous = true;
            return;
        }
        for (uint32_t i = partners.start[t]; i < partners.start[t + 1]; ++i) {
            const uint32_t sp = partnerOf[partners.items[i]];
            Partner s;
            for (int k = 0; k < 3; ++k) flat(w.points[w.tri[3 * sp + k]], s.c[k]);
            s.turn = orient2dExact(s.c[0][0], s.c[0][1], s.c[1][0], s.c[1][1], s.c[2][0], s.c[2][1]);
            if (s.turn == 0) {
                view.ambiguous = true;
                return;
            }
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 2; ++a) s.e[k][a] = s.c[k == 2 ? 0 : k + 1][a] - s.c[k][a];
            for (int a = 0; a < 2; ++a) {
                s.lo[a] = std::min({s.c[0][a], s.c[1][a], s.c[2][a]});
                s.hi[a] = std::max({s.c[0][a], s.c[1][a], s.c[2][a]});
            }
            const uint32_t input = w.triInput[sp];
            s.entry = input >= (1u << 19) ? UINT32_MAX : (input << 1 | uint32_t(s.turn == facing)) + 1;
            view.partners.push_back(s);
        }
    };
    auto signatureIn = [&](const PlaneView& view, uint32_t f) -> uint64_t {
        if (view.ambiguous) return kAmbiguous;
        const P3 &a = w.points[w.faces[3 * f]], &b = w.points[w.faces[3 * f + 1]], &d = w.points[w.faces[3 * f + 2]];
        const P3 middle{(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3};
        const double mc[3] = {middle.x, middle.y, middle.z};
        const double o[2] = {mc[(view.drop + 1) % 3], mc[(view.drop + 2) % 3]};
        uint32_t entries[4];
        int count = 0;
        for (const Partner& s : view.partners) {
            if (o[0] < s.lo[0] || o[0] > s.hi[0] || o[1] < s.lo[1] || o[1] > s.hi[1]) continue;
            const int os = s.turn;
            // The middle's turns against the three edges, filtered together;
            // past the line of any edge it is outside the partner whatever
            // the other turns are, and only the turns the filter leaves are
            // worked out exactly.
            int x[3];
            for (int k = 0; k < 3; ++k)
                x[k] = orient2dFiltered(s.e[k][0], s.e[k][1], o[0] - s.c[k][0], o[1] - s.c[k][1]);
            bool outside = x[0] == -os || x[1] == -os || x[2] == -os;
            for (int k = 0; k < 3 && !outside; ++k) {
                if (x[k] != 0) continue;
                const double* q = s.c[k == 2 ? 0 : k + 1];
                x[k] = orient2dUnsettled(s.c[k][0], s.c[k][1], q[0], q[1], o[0], o[1]);
                outside = x[k] == -os;
            }
            if (outside) continue;
            if (x[0] == 0 || x[1] == 0 || x[2] == 0) return kAmbiguous;
            if (s.entry == UINT32_MAX) return kAmbiguous;
            const uint32_t entry = s.entry, input = (entry - 1) >> 1;
            bool seen = false;
            for (int m = 0; m < count; ++m)
                if ((entries[m] - 1) >> 1 == input) {
                    if (entries[m] != entry) return kAmbiguous;
                    seen = true;
                }
            if (seen) continue;
            if (count == 3) return kAmbiguous;
            entries[count++] = entry;
        }
        for (int m = 1; m < count; ++m)
            for (int j = m; j > 0 && entries[j - 1] > entries[j]; --j) std::swap(entries[j - 1], entries[j]);
        uint64_t signature = 0;
        for (int m = 0; m < count; ++m) signature = signature << 21 | entries[m];
        return signature;
    };
    // Every face's signature (0 off the triangles in one plane with others),
    // from one view of its triangle: the rays read their candidates' and
    // every face of a patch is held to its patch's, and a long triangle
    // split into many patches would otherwise have its view made for each.
    std::vector<uint64_t> faceSignature(w.inPlane ? nf : 0, 0);
    if (w.inPlane) {
        std::vector<uint32_t> flat;  // the triangles with partners
        for (uint32_t t = 0; t < nt; ++t)
            if (partners.size(t)) flat.push_back(t);
        std::vector<PlaneView> views(flat.size());
        tbb::parallel_for(size_t(0), flat.size(), [&](size_t i) { viewOf(flat[i], views[i]); });
        // The faces in runs of one triangle's: the long triangles in one
        // plane with many others hold most of the faces.
        constexpr uint32_t kFaceRun = 64;
        struct Run {
            uint32_t view, from, to;
        };
        std::vector<Run> runs;
        for (uint32_t i = 0; i < flat.size(); ++i) {
            const uint32_t end = w.faceStart[flat[i] + 1] / 3;
            for (uint32_t f = w.faceStart[flat[i]] / 3; f < end; f += kFaceRun)
                runs.push_back({i, f, std::min(end, f + kFaceRun)});
        }
        tbb::parallel_for(size_t(0), runs.size(), [&](size_t r) {
            for (uint32_t f = runs[r].from; f < runs[r].to; ++f) faceSignature[f] = signatureIn(views[runs[r].view], f);
        });
    }
    auto coincidingOf = [](uint64_t signature) {
        std::vector<Coinciding> list;
        for (; signature; signature >>= 21) {
            const uint32_t entry = uint32_t(signature & ((1u << 21) - 1)) - 1;
            list.push_back({entry >> 1, (entry & 1) != 0});
        }
        return list;
    };
    // An input whose tree holds only its triangles near the others has each
    // ray through it look at all its triangles' boxes: right for the few
    // patches of a small input inside a large one's box, while many such
    // patches are better served by a whole tree.
    if (std::find(w.nearOnlyTree.begin(), w.nearOnlyTree.end(), 1) != w.nearOnlyTree.end()) {
        constexpr size_t kRaysWithoutTree = 64;
        for (uint32_t j = 0; j < w.inputCount; ++j) {
            if (!w.nearOnlyTree[j]) continue;
            size_t rays = 0;
            for (size_t p = 0; p < np && rays <= kRaysWithoutTree; ++p) {
                const uint32_t f = best[p].face[0];
                if (f == UINT32_MAX || inputOfFace(f) == j) continue;
                const P3 &a = w.points[w.faces[3 * f]], &b = w.points[w.faces[3 * f + 1]], &d = w.points[w.faces[3 * f + 2]];
                if (contains(w.inputBox[j], P3{(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3}))
                    ++rays;
            }
            if (rays > kRaysWithoutTree) wholeTree(w, j);
        }
    }
    std::vector<uint64_t> patchSignature(w.inPlane ? np : 0, 0);
    std::vector<uint8_t> patchKeep(np, 0);
    std::atomic<bool> undecided{false};
    tbb::parallel_for(size_t(0), np, [&](size_t p) {
        const Candidates& c = best[p];
        // A patch of no face: an input vertex no triangle uses.
        if (c.face[0] == UINT32_MAX) return;
        const uint32_t own = inputOfFace(c.face[0]);
        std::vector<int> winding(w.inputCount, 0);
        bool decided = false, dropped = false;
        // Whether input j (not the face's own) being inside or not at the
        // face leaves the result the same on both sides of it, so that the
        // face is not kept: inside any other input of a union or any cutter
        // of a difference, outside any other input of an intersection or
        // the first input of a difference.
        auto dropsFace = [&](uint32_t j, bool inside) {
            switch (w.kind) {
                case Kind::Union: return inside;
                case Kind::Intersection: return !inside;
                case Kind::Difference: return j == 0 ? !inside : inside;
            }
            return false;
        };
        uint64_t signature = 0;
        std::vector<Coinciding> coinciding;
        for (int k = 0; k < Candidates::kCount && !decided && c.face[k] != UINT32_MAX; ++k) {
            const uint32_t f = c.face[k];
            if (!(c.area[k] > 0)) break;
            if (w.inPlane) {
                signature = faceSignature[f];
                if (signature == kAmbiguous) continue;
                coinciding = coincidingOf(signature);
            }
            auto onIt = [&](uint32_t j) {
                for (const Coinciding& x : coinciding)
                    if (x.input == j) return true;
                return false;
            };
            const P3 &a = w.points[w.faces[3 * f]], &b = w.points[w.faces[3 * f + 1]], &d = w.points[w.faces[3 * f + 2]];
            const P3 o{(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3};
            for (const auto& dir : kDirections) {
                bool ambiguous = false;
                std::fill(winding.begin(), winding.end(), 0);
                for (uint32_t j = 0; j < w.inputCount && !ambiguous && !dropped; ++j) {
                    // The inputs the face lies on are settled by how they
                    // face, not by a ray.
                    if (j == own || onIt(j)) continue;
                    if (contains(w.inputBox[j], o))
                        ambiguous = castRay(w, j, o, own, dir, winding[j]) == Cast::Ambiguous;
                    // One input on the side that empties the result round
                    // the face settles it whatever the rest say: where many
                    // cutters cross each other (seat holes meeting deep in
                    // a paved ball) most patches lie inside one of the first
                    // few, and the rays through all the others are spared.
                    if (!ambiguous && signature == 0 && dropsFace(j, winding[j] > 0)) dropped = true;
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
        if (dropped) return;
        std::vector<uint8_t> in(w.inputCount);
        for (uint32_t j = 0; j < w.inputCount; ++j) in[j] = winding[j] > 0;
        if (signature) {
            patchSignature[p] = signature;
            patchKeep[p] = keepCoinciding(w.kind, std::move(in), own, coinciding);
            return;
        }
        in[own] = 0;
        const bool front = insideResult(w.kind, in);
        in[own] = 1;
        const bool back = insideResult(w.kind, in);
        patchKeep[p] = front == back ? 0 : back ? 1 : 2;
    });
    if (undecided.load()) return w.refuse(Refusal::Classification);
    // Each face is looked at on its own below, so the triangles go in small
    // blocks: a few long triangles in one plane with many others (the caps
    // of a lettering's tiers) carry most of the work.
    constexpr size_t kFineBlock = 256;
    const size_t fineBlocks = (nt + kFineBlock - 1) / kFineBlock;
    auto firstCutFrom = [&](size_t t) {
        return size_t(std::lower_bound(cut.begin(), cut.end(), uint32_t(t)) - cut.begin());
    };
    // Every face of a patch must lie on the same inputs as the face that
    // decided it: a patch that runs off a shared face across an edge the
    // other input's face ends on is not taken.
    if (w.inPlane) {
        std::atomic<bool> mixed{false};
        tbb::parallel_for(size_t(0), fineBlocks, [&](size_t block) {
            size_t k = firstCutFrom(block * kFineBlock);
            for (size_t t = block * kFineBlock; t < std::min(nt, (block + 1) * kFineBlock); ++t) {
                const bool split = k < cut.size() && cut[k] == t;
                for (uint32_t f = w.faceStart[t] / 3; f < w.faceStart[t + 1] / 3; ++f) {
                    const uint32_t p = patches.labelOf(split ? nodeOf(k, f) : w.tri[3 * t]);
                    if (faceSignature[f] != patchSignature[p]) mixed.store(true, std::memory_order_relaxed);
                }
                if (split) ++k;
            }
        });
        if (mixed.load()) return w.refuse(Refusal::Classification);
    }

    w.keep.resize(nf);
    tbb::parallel_for(size_t(0), fineBlocks, [&](size_t block) {
        size_t k = firstCutFrom(block * kFineBlock);
        for (size_t t = block * kFineBlock; t < std::min(nt, (block + 1) * kFineBlock); ++t) {
            const bool split = k < cut.size() && cut[k] == t;
            for (uint32_t f = w.faceStart[t] / 3; f < w.faceStart[t + 1] / 3; ++f)
                w.keep[f] = patchKeep[patches.labelOf(split ? nodeOf(k, f) : w.tri[3 * t])];
            if (split) ++k;
        }
    });
    return true;
}

}  // namespace gw::boolean
