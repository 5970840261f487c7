// Points where three surfaces meet. Inside a triangle crossed by two other
// inputs, the two crossing curves meet where the third curve (between
// those two inputs) passes; that point splits a segment in each of the
// three triangles. Whether it exists is decided once per triple of
// triangles and used by all three, so their splits always agree.
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

struct Triple {
    uint32_t seg[3];   // segments T-U, T-V, U-V
    double along[3];   // where the point lies along each, 0 at p, 1 at q
    P3 at;
};

struct V3 {
    double x, y, z;
};
V3 sub(const P3& a, const P3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(const V3& a, const V3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The point where the planes of three triangles meet, worked out about the
// first triangle's corner; false when the planes do not meet in one point.
bool planesMeet(const Work& w, const uint32_t t[3], P3& out) {
    const P3& origin = w.points[w.tri[3 * t[0]]];
    V3 n[3];
    double d[3];
    for (int i = 0; i < 3; ++i) {
        const P3& a = w.points[w.tri[3 * t[i]]];
        const P3& b = w.points[w.tri[3 * t[i] + 1]];
        const P3& c = w.points[w.tri[3 * t[i] + 2]];
        n[i] = cross(sub(b, a), sub(c, a));
        d[i] = dot(n[i], sub(a, origin));
    }
    const V3 c12 = cross(n[1], n[2]), c20 = cross(n[2], n[0]), c01 = cross(n[0], n[1]);
    const double det = dot(n[0], c12);
    if (!std::isfinite(det) || det == 0) return false;
    out = {origin.x + (d[0] * c12.x + d[1] * c20.x + d[2] * c01.x) / det,
           origin.y + (d[0] * c12.y + d[1] * c20.y + d[2] * c01.y) / det,
           origin.z + (d[0] * c12.z + d[1] * c20.z + d[2] * c01.z) / det};
    return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
}

double alongSegment(const Work& w, const Work::Segment& s, const P3& x) {
    const V3 d = sub(w.points[s.q], w.points[s.p]);
    const double len2 = dot(d, d);
    return len2 > 0 ? dot(sub(x, w.points[s.p]), d) / len2 : -1;
}

uint32_t otherOf(const Work::Segment& s, uint32_t t) { return s.t1 == t ? s.t2 : s.t1; }

}  // namespace

bool hasPlaneData(const Work& w, uint32_t t) {
    for (int k = 0; k < 3; ++k)
        if (w.substituteOf(w.tri[3 * t + k]) != w.tri[3 * t + k]) return true;
    const auto in = std::lower_bound(w.planeInTri.begin(), w.planeInTri.end(), Work::PlaneInTri{t, 0, 0});
    if (in != w.planeInTri.end() && in->tri == t) return true;
    for (int k = 0; k < 3; ++k) {
        const uint32_t u = w.tri[3 * t + k], v = w.tri[3 * t + (k + 1) % 3];
        const Work::PlaneOnEdge key{std::min(u, v), std::max(u, v), 0};
        const auto on = std::lower_bound(w.planeOnEdge.begin(), w.planeOnEdge.end(), key);
        if (on != w.planeOnEdge.end() && on->lo == key.lo && on->hi == key.hi) return true;
    }
    return false;
}

bool findTriplePoints(Work& w) {
    {
        // The later stages work on the cut triangles alone: the uncut ones,
        // nearly all of them, stay as they are.
        // Each triangle's place among the cut ones, by a mark per triangle
        // and a count of the marks before it: a look-up each, where sorting
        // the segments' triangles and searching them would not be.
        const size_t nt = w.triInput.size();
        std::vector<uint32_t> place(nt, 0);
        tbb::parallel_for(size_t(0), w.segments.size(), [&](size_t s) {
            std::atomic_ref<uint32_t>(place[w.segments[s].t1]).store(1, std::memory_order_relaxed);
            std::atomic_ref<uint32_t>(place[w.segments[s].t2]).store(1, std::memory_order_relaxed);
        });
        // Triangles in one plane with another input's, and those whose
        // edges hold points of such planes, are split too.
        if (w.inPlane) {
            // Only a triangle with a corner the planes name (a vertex with
            // a copy, a corner of a triangle with points or cuts inside, an
            // end of an edge with points on it) can have plane data: the
            // others are passed over by a look-up each.
            std::vector<uint8_t> named(w.inputPointCount, 0);
            for (const auto& [v, copy] : w.substitute) named[v] = 1;
            for (const Work::PlaneInTri& p : w.planeInTri)
                for (int k = 0; k < 3; ++k) named[w.tri[3 * p.tri + k]] = 1;
            for (const Work::PlaneOnEdge& e : w.planeOnEdge) named[e.lo] = named[e.hi] = 1;
            tbb::parallel_for(tbb::blocked_range<size_t>(0, nt, 8192), [&](const tbb::blocked_range<size_t>& r) {
                for (size_t t = r.begin(); t < r.end(); ++t) {
                    const uint32_t* c = &w.tri[3 * t];
                    if (!named[c[0]] && !named[c[1]] && !named[c[2]]) continue;
                    if (hasPlaneData(w, uint32_t(t))) place[t] = 1;
                }
            });
        }
        // Counted per fixed block, then numbered block by block.
        constexpr size_t kBlock = 65536;
        const size_t blocks = (nt + kBlock - 1) / kBlock;
        std::vector<uint32_t> before(blocks + 1, 0);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            for (size_t t = b * kBlock; t < std::min(nt, (b + 1) * kBlock); ++t) before[b + 1] += place[t];
        });
        for (size_t b = 0; b < blocks; ++b) before[b + 1] += before[b];
        std::vector<uint32_t>& cut = w.cutTriangles;
        cut.resize(before[blocks]);
        tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
            uint32_t at = before[b];
            for (size_t t = b * kBlock; t < std::min(nt, (b + 1) * kBlock); ++t)
                if (place[t]) {
                    cut[at] = uint32_t(t);
                    place[t] = at++;
                }
        });
        std::vector<uint32_t> keyTri(2 * w.segments.size());
        tbb::parallel_for(size_t(0), w.segments.size(), [&](size_t s) {
            keyTri[2 * s] = place[w.segments[s].t1];
            keyTri[2 * s + 1] = place[w.segments[s].t2];
        });
        w.segmentsOf.build(cut.size(), keyTri.size(), [&](size_t i) { return keyTri[i]; });
        for (uint32_t& item : w.segmentsOf.items) item /= 2;
    }
    const std::vector<uint32_t>& cut = w.cutTriangles;
    auto segmentBetween = [&](uint32_t a, uint32_t b) -> int64_t {
        const uint32_t lo = std::min(a, b), hi = std::max(a, b);
        const auto it = std::lower_bound(w.segments.begin(), w.segments.end(), std::make_pair(lo, hi),
                                         [](const Work::Segment& s, const std::pair<uint32_t, uint32_t>& k) {
                                             return s.t1 != k.first ? s.t1 < k.first : s.t2 < k.second;
                                         });
        if (it == w.segments.end() || it->t1 != lo || it->t2 != hi) return -1;
        return it - w.segments.begin();
    };

    // Each triple is found from its smallest triangle, so once.
    std::vector<std::vector<Triple>> found(cut.size());
    tbb::parallel_for(size_t(0), cut.size(), [&](size_t ci) {
        const uint32_t t = cut[ci];
        const size_t k = w.segmentsOf.size(ci);
        if (k < 2) return;
        const uint32_t* list = w.segmentsOf.items.data() + w.segmentsOf.start[ci];
        // Segments of this triangle by the other triangle, kept only where
        // the other is larger; a sweep along x pairs those whose boxes meet.
        struct Item {
            double lo, hi;
            uint32_t seg, other;
        };
        std::vector<Item> items;
        for (size_t i = 0; i < k; ++i) {
            const Work::Segment& s = w.segments[list[i]];
            const uint32_t other = otherOf(s, t);
            if (other < t) continue;
            const double a = w.points[s.p].x, b = w.points[s.q].x;
            items.push_back({std::min(a, b), std::max(a, b), list[i], other});
        }
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.lo != b.lo ? a.lo < b.lo : a.seg < b.seg;
        });
        // The triples of the pairs that start at items [first, last), in
        // the order of the sweep.
        const auto sweep = [&](size_t first, size_t last, std::vector<Triple>& out) {
            for (size_t i = first; i < last; ++i)
                for (size_t j = i + 1; j < items.size() && items[j].lo <= items[i].hi; ++j) {
                    uint32_t u = items[i].other, v = items[j].other;
                    uint32_t su = items[i].seg, sv = items[j].seg;
                    if (w.triInput[u] == w.triInput[v]) continue;
                    if (u > v) {
                        std::swap(u, v);
                        std::swap(su, sv);
                    }
                    const int64_t suv = segmentBetween(u, v);
                    if (suv < 0) continue;
                    const uint32_t tris[3] = {t, u, v};
                    Triple tr;
                    if (!planesMeet(w, tris, tr.at)) continue;
                    tr.seg[0] = su;
                    tr.seg[1] = sv;
                    tr.seg[2] = uint32_t(suv);
                    bool inside = true;
                    for (int m = 0; m < 3 && inside; ++m) {
                        tr.along[m] = alongSegment(w, w.segments[tr.seg[m]], tr.at);
                        inside = tr.along[m] > 0 && tr.along[m] < 1;
                    }
                    if (inside) out.push_back(tr);
                }
        };
        // A large face crossed by the cutters of a whole pavé holds
        // hundreds of segments, nearly all pairs of them to be looked at:
        // such a triangle is swept on all threads, a band of starting
        // items each, the bands' triples then joined in order, so that it
        // does not hold up the stage on one thread while the rest wait.
        constexpr size_t kBand = 32;
        if (items.size() < 4 * kBand) {
            sweep(0, items.size(), found[ci]);
            return;
        }
        std::vector<std::vector<Triple>> bands((items.size() + kBand - 1) / kBand);
        tbb::parallel_for(size_t(0), bands.size(), [&](size_t b) {
            sweep(b * kBand, std::min(items.size(), (b + 1) * kBand), bands[b]);
        });
        for (const std::vector<Triple>& band : bands) found[ci].insert(found[ci].end(), band.begin(), band.end());
    });

    size_t count = 0;
    for (const auto& f : found) count += f.size();
    const size_t base = w.points.size();
    if (base + count >= UINT32_MAX / 2) return w.refuse(Refusal::TooLarge);
    w.points.reserve(base + count);
    // (segment, along, point) for every split, then each segment's in order.
    struct Split {
        uint32_t seg;
        double along;
        uint32_t point;
        bool operator<(const Split& o) const {
            if (seg != o.seg) return seg < o.seg;
            return along != o.along ? along < o.along : point < o.point;
        }
    };
    std::vector<Split> splits;
    splits.reserve(3 * count);
    for (const auto& f : found)
        for (const Triple& tr : f) {
            const uint32_t id = uint32_t(w.points.size());
            w.points.push_back(tr.at);
            for (int m = 0; m < 3; ++m) splits.push_back({tr.seg[m], tr.along[m], id});
        }
    std::sort(splits.begin(), splits.end());
    w.chain.build(w.segments.size(), splits.size(), [&](size_t i) { return splits[i].seg; });
    for (uint32_t& item : w.chain.items) item = splits[item].point;
    return true;
}

}  // namespace gw::boolean
