// The engine's retriangulation: every input triangle that other surfaces
// pass through is split along its crossing segments, in its own plane. The
// points on its edges are the ones its neighbours use, in one order along
// each edge, so the split faces meet their neighbours edge to edge. All
// decisions are exact turns of the points' projections: the segments come
// out as edges exactly as given, or the triangle is refused (two segments
// that cross after rounding, two points that round to one). The usual cut
// triangle, whose curves run from rim to rim, is parted along them into
// polygons that are cut into ears directly; the others go to a
// constrained triangulation.
#include <CGAL/Constrained_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <numeric>

#include "kernel/base/crash_guard.h"
#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
// The kernel with the engine's own exact turn: the same signs as CGAL's,
// but the turns its filters leave (points along a triangle's rim lie
// within rounding of one line, and the triangulation asks about them at
// every constraint along the rim) cost a sum of a few doubles rather than
// multiprecision numbers.
struct Traits : K {
    struct Orientation_2 {
        CGAL::Orientation operator()(const K::Point_2& p, const K::Point_2& q, const K::Point_2& r) const {
            return CGAL::Orientation(orient2dExact(p.x(), p.y(), q.x(), q.y(), r.x(), r.y()));
        }
    };
    Orientation_2 orientation_2_object() const { return {}; }
};

}  // namespace

}  // namespace gw::boolean

// Points are located as with the kernel itself, by a rounded walk first:
// a point on an edge is then reached from the same side, and the faces
// come out in the same order.
template <>
struct CGAL::Triangulation_structural_filtering_traits<gw::boolean::Traits>
    : CGAL::Triangulation_structural_filtering_traits<gw::boolean::K> {};

namespace gw::boolean {

namespace {

using Vb = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, Traits>;
using Fb0 = CGAL::Constrained_triangulation_face_base_2<Traits>;
using Fb = CGAL::Triangulation_face_base_with_info_2<int, Traits, Fb0>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CT = CGAL::Constrained_triangulation_2<Traits, Tds, CGAL::No_constraint_intersection_tag>;

// The faces a run of cut triangles split into, one after another: one list
// per run rather than one per triangle, and the same runs on any number of
// threads. A run ends after kSplitRun triangles, or before its segments
// and points in one plane would pass kRunWeight: a triangle that many
// surfaces cross (a large flat face under a row of seats) costs as much as
// thousands of others, and several of them in one run would leave the other
// workers waiting for it.
constexpr size_t kSplitRun = 128;
constexpr size_t kRunWeight = 512;
struct SplitRun {
    std::vector<uint32_t> faces;  // 3 global points a face
    std::vector<uint32_t> end;    // per cut triangle of the run: its faces end here
};

using Point2 = K::Point_2;

// The lists one cut triangle's split needs, kept per thread and reused:
// most triangles need a handful of points, and allocating them anew would
// cost as much as the split itself.
struct Scratch {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> corners;
    std::vector<std::pair<double, uint32_t>> onEdge;
    std::vector<std::pair<uint32_t, uint32_t>> cuts;
    std::vector<Point2> at;
    std::vector<std::pair<int, int>> edges;
    std::vector<uint8_t> walked;
    std::vector<int> poly;
    std::vector<std::array<int, 3>> tris;
};

// The most points a cut triangle may have for the direct split below;
// beyond that the constrained triangulation's cost grows more gently.
constexpr size_t kDirectPoints = 24;

// A cut triangle in its plane: its points (the rim counter-clockwise, then
// the inner ones) projected, for exact turns and touches between them.
class Plane {
public:
    explicit Plane(const std::vector<Point2>& at) : at_(at) {}
    int turn(int a, int b, int c) const {
        // Shewchuk's filter: the two products' signs are exact, so when
        // they differ (or one is zero, as for points on an edge along an
        // axis) the sign is known; otherwise the rounded difference is
        // trusted beyond its error bound. The exact kernel takes the rest.
        const double acx = at_[a].x() - at_[c].x(), bcx = at_[b].x() - at_[c].x();
        const double acy = at_[a].y() - at_[c].y(), bcy = at_[b].y() - at_[c].y();
        const double left = acx * bcy, right = acy * bcx, det = left - right;
        double sum;
        if (left > 0) {
            if (right <= 0) return det > 0 ? 1 : det < 0 ? -1 : 0;
            sum = left + right;
        } else if (left < 0) {
            if (right >= 0) return det > 0 ? 1 : det < 0 ? -1 : 0;
            sum = -left - right;
        } else {
            return det > 0 ? 1 : det < 0 ? -1 : 0;
        }
        constexpr double kBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
        if (det >= kBound * sum) return 1;
        if (-det >= kBound * sum) return -1;
        return int(CGAL::orientation(at_[a], at_[b], at_[c]));
    }
    // Whether b lies on the same side of a as c does, the three on one line.
    bool sameSide(int a, int b, int c) const {
        const int axis = at_[a].x() != at_[b].x() ? 0 : 1;
        const double da = at_[a][axis];
        return (at_[b][axis] - da) * (at_[c][axis] - da) >= 0;
    }
    // Whether the closed edges a-b and c-d meet anywhere but at an end they
    // share.
    bool meet(int a, int b, int c, int d) const {
        if (a == d || b == d) std::swap(c, d);
        if (b == c) std::swap(a, b);
        if (a == c) return b == d || (turn(a, b, d) == 0 && sameSide(a, b, d));
        // Apart along either axis, they cannot meet.
        for (int axis = 0; axis < 2; ++axis)
            if (std::max(at_[a][axis], at_[b][axis]) < std::min(at_[c][axis], at_[d][axis]) ||
                std::max(at_[c][axis], at_[d][axis]) < std::min(at_[a][axis], at_[b][axis]))
                return false;
        const int o1 = turn(a, b, c), o2 = turn(a, b, d);
        if (o1 == o2 && o1 != 0) return false;
        const int o3 = turn(c, d, a), o4 = turn(c, d, b);
        if (o3 == o4 && o3 != 0) return false;
        if (o1 || o2 || o3 || o4) return true;
        // All four on one line: they meet where their spans overlap.
        const int axis = at_[a].x() != at_[b].x() || at_[c].x() != at_[d].x() ? 0 : 1;
        const double lo1 = std::min(at_[a][axis], at_[b][axis]), hi1 = std::max(at_[a][axis], at_[b][axis]);
        const double lo2 = std::min(at_[c][axis], at_[d][axis]), hi2 = std::max(at_[c][axis], at_[d][axis]);
        return lo1 <= hi2 && lo2 <= hi1;
    }
    // Whether d lies strictly inside the circle through a, b, c
    // (counter-clockwise).
    bool inCircle(int a, int b, int c, int d) const {
        return CGAL::side_of_oriented_circle(at_[a], at_[b], at_[c], at_[d]) == CGAL::ON_POSITIVE_SIDE;
    }

private:
    const std::vector<Point2>& at_;
};

// A simple counter-clockwise polygon (local point numbers) cut into
// ears, then its diagonals flipped until each is Delaunay, so no face is
// thinner than the points make it whichever ears were cut; false when no
// ear is left to cut.
bool cutEars(const Plane& plane, std::vector<int>& poly, std::vector<std::array<int, 3>>& tris) {
    tris.clear();
    std::array<int, kDirectPoints> turns;
    if (poly.size() > turns.size()) return false;
    while (poly.size() >= 3) {
        const size_t n = poly.size();
        auto before = [&](size_t i) { return poly[i ? i - 1 : n - 1]; };
        auto after = [&](size_t i) { return poly[i + 1 < n ? i + 1 : 0]; };
        for (size_t i = 0; i < n; ++i) turns[i] = plane.turn(before(i), poly[i], after(i));
        size_t best = n;
        for (size_t i = 0; i < n && best == n; ++i) {
            if (turns[i] <= 0) continue;
            const int a = before(i), b = poly[i], c = after(i);
            // Only a corner that does not turn left can lie in an ear of
            // a simple polygon.
            bool blocked = false;
            for (size_t j = 0; j < n && !blocked && n > 3; ++j) {
                const int v = poly[j];
                blocked = turns[j] <= 0 && v != a && v != c && plane.turn(a, b, v) >= 0 && plane.turn(b, c, v) >= 0 &&
                          plane.turn(c, a, v) >= 0;
            }
            if (!blocked) best = i;
        }
        if (best == n) return false;
        tris.push_back({before(best), poly[best], after(best)});
        poly.erase(poly.begin() + ptrdiff_t(best));
    }
    // Every edge two faces share is a diagonal of the polygon, free to flip.
    for (bool flipped = true; flipped;) {
        flipped = false;
        for (size_t i = 0; i < tris.size(); ++i)
            for (size_t j = i + 1; j < tris.size(); ++j)
                for (int e = 0; e < 3; ++e) {
                    const int a = tris[i][e], b = tris[i][(e + 1) % 3], c = tris[i][(e + 2) % 3];
                    int f = 0;
                    while (f < 3 && !(tris[j][f] == b && tris[j][(f + 1) % 3] == a)) ++f;
                    if (f == 3) continue;
                    const int d = tris[j][(f + 2) % 3];
                    if (!plane.inCircle(a, b, c, d) || plane.turn(a, d, c) <= 0 || plane.turn(d, b, c) <= 0) continue;
                    tris[i] = {a, d, c};
                    tris[j] = {d, b, c};
                    flipped = true;
                    break;
                }
    }
    return true;
}

// The usual cut triangle, split without a triangulation: its crossing
// curves run from rim to rim through its inner points, and no point where
// three surfaces meet lies on them. The curves then part the triangle into
// simple polygons, which are walked round along the rim and the curves and
// cut into ears. Anything else (a closed curve inside, a point on two
// curves, edges that touch after rounding) returns false and is left to
// the constrained triangulation. In `s`, `ids` holds the rim (counter-
// clockwise, `corners` set at the triangle's own corners), then the inner
// points; `at` their projections; `cuts` the crossing segments.
bool splitDirectly(Scratch& s, size_t rimCount, std::vector<uint32_t>& faces) {
    const std::vector<uint32_t>& ids = s.ids;
    const std::vector<uint8_t>& corner = s.corners;
    const int n = int(ids.size()), m = int(rimCount);
    if (n > int(kDirectPoints) || m == 3) return false;
    auto local = [&](uint32_t id) {
        for (int i = 0; i < n; ++i)
            if (ids[i] == id) return i;
        return -1;
    };
    std::array<std::array<int, 2>, kDirectPoints> next{};
    std::array<int, kDirectPoints> degree{};
    std::vector<std::pair<int, int>>& edges = s.edges;
    edges.clear();
    for (int i = 0; i < m; ++i) edges.emplace_back(i, (i + 1) % m);
    for (const auto& [p, q] : s.cuts) {
        const int a = local(p), b = local(q);
        if (a < 0 || b < 0 || a == b) return false;
        for (const int v : {a, b})
            if (degree[v] == 2 || (v < m && (corner[v] || degree[v] == 1))) return false;
        next[a][degree[a]++] = b;
        next[b][degree[b]++] = a;
        edges.emplace_back(a, b);
    }
    for (int i = 0; i < n; ++i)
        if (i < m ? degree[i] != (corner[i] ? 0 : 1) : degree[i] != 2) return false;
    // Follows a curve from its rim end, calling inner(point) for each point
    // on the way; returns the rim end it arrives at, or -1.
    auto follow = [&](int from, auto&& inner) {
        int prev = from, at = next[from][0];
        for (int steps = 0; at >= m; ++steps) {
            if (steps > n) return -1;
            inner(at);
            const int after = next[at][0] == prev ? next[at][1] : next[at][0];
            prev = at;
            at = after;
        }
        return at;
    };
    // Every inner point must lie on a curve that reaches the rim.
    int reached = 0;
    for (int i = 0; i < m; ++i) {
        if (corner[i]) continue;
        int count = 0;
        const int end = follow(i, [&](int) { ++count; });
        if (end < 0 || end == i) return false;
        if (i < end) reached += count;
    }
    if (reached != n - m) return false;
    const Plane plane(s.at);
    for (size_t i = 0; i < edges.size(); ++i)
        for (size_t j = i + 1; j < edges.size(); ++j)
            if (plane.meet(edges[i].first, edges[i].second, edges[j].first, edges[j].second)) return false;
    // Each polygon keeps the parts to its left: along the rim, and at a
    // curve's end into the curve, then on along the rim where it comes out.
    std::vector<uint8_t>& walked = s.walked;
    walked.assign(size_t(m), 0);
    std::vector<int>& poly = s.poly;
    for (int start = 0; start < m; ++start) {
        if (walked[start]) continue;
        poly.clear();
        int e = start;
        do {
            if (walked[e] || poly.size() > size_t(n)) return false;
            walked[e] = 1;
            poly.push_back(e);
            const int ahead = (e + 1) % m;
            if (corner[ahead]) {
                e = ahead;
                continue;
            }
            poly.push_back(ahead);
            e = follow(ahead, [&](int p) { poly.push_back(p); });
            if (e < 0) return false;
        } while (e != start);
        if (!cutEars(plane, poly, s.tris)) return false;
        for (const auto& tri : s.tris)
            for (const int v : tri) faces.push_back(ids[v]);
    }
    return true;
}

}  // namespace

bool retriangulate(Work& w) {
    const size_t nt = w.triInput.size();
    const Lists& segs = w.segmentsOf;
    const std::vector<uint32_t>& cut = w.cutTriangles;
    // The crossings through each triangle, in the crossings' order: the
    // crossings' numbers sorted by their triangle. Only the crossings are
    // sorted, so a large input with few cuts pays for its cuts alone.
    std::vector<uint32_t> through(w.crossings.size());
    std::iota(through.begin(), through.end(), 0u);
    tbb::parallel_sort(through.begin(), through.end(), [&](uint32_t i, uint32_t j) {
        return w.crossings[i].tri != w.crossings[j].tri ? w.crossings[i].tri < w.crossings[j].tri : i < j;
    });
    std::vector<uint32_t> runStart;  // each run's first cut triangle, then the end
    {
        size_t count = 0, weight = 0;
        auto planeRecords = [&](uint32_t t) {
            if (!w.inPlane) return size_t(0);
            auto it = std::lower_bound(w.planeInTri.begin(), w.planeInTri.end(), Work::PlaneInTri{t, 0, 0});
            size_t n = 0;
            for (; it != w.planeInTri.end() && it->tri == t; ++it) ++n;
            return n;
        };
        for (size_t k = 0; k < cut.size(); ++k) {
            const size_t own = 1 + (segs.start[k + 1] - segs.start[k]) + planeRecords(cut[k]);
            if (k == 0 || count == kSplitRun || weight + own > kRunWeight) {
                runStart.push_back(uint32_t(k));
                count = weight = 0;
            }
            ++count;
            weight += own;
        }
        runStart.push_back(uint32_t(cut.size()));
    }
    std::vector<SplitRun> runs(runStart.size() - 1);
    std::atomic<bool> failed{false};

    // Splits cut triangle k, appending its faces; false when it cannot.
    auto split = [&](size_t k, std::vector<uint32_t>& faces) {
        const uint32_t t = cut[k];
        const size_t before = faces.size();
        const uint32_t corner[3] = {w.tri[3 * t], w.tri[3 * t + 1], w.tri[3 * t + 2]};
        const P3 &a = w.points[corner[0]], &b = w.points[corner[1]], &c = w.points[corner[2]];
        // Project along the normal's largest component, keeping the turn.
        // Points off the plane by their rounding may differ only in the
        // coordinate the projection drops; where another component is
        // nearly as large, a triangle whose split fails is projected along
        // that one instead (its points, their order along the rim and its
        // cuts stay the same, so its neighbours still meet it edge to edge).
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
        std::array<int, 3> axes{0, 1, 2};
        std::stable_sort(axes.begin(), axes.end(), [&](int i, int j) { return std::abs(n[i]) > std::abs(n[j]); });
        int drop = axes[0];
        bool flip = n[drop] < 0;
        auto project = [&](uint32_t p) {
            const P3& q = w.points[p];
            const double co[3] = {q.x, q.y, q.z};
            double x = co[(drop + 1) % 3], y = co[(drop + 2) % 3];
            if (flip) std::swap(x, y);
            return Point2(x, y);
        };
        // The boundary: each corner, then the crossings on the edge to the
        // next corner in their order along it; then the crossings through
        // the inside, and the points where this triangle meets two other
        // surfaces at once (each once, though two of its segments pass
        // through it).
        // Points and cuts from triangles of other inputs in one plane with
        // this one, or with its neighbours.
        const bool planar = w.inPlane && hasPlaneData(w, t);
        auto planeFirst = w.planeInTri.end(), planeLast = w.planeInTri.end();
        if (planar) {
            planeFirst = std::lower_bound(w.planeInTri.begin(), w.planeInTri.end(), Work::PlaneInTri{t, 0, 0});
            planeLast = planeFirst;
            while (planeLast != w.planeInTri.end() && planeLast->tri == t) ++planeLast;
        }
        thread_local Scratch scratch;
        std::vector<uint32_t>& ids = scratch.ids;
        std::vector<uint8_t>& corners = scratch.corners;
        std::vector<std::pair<double, uint32_t>>& onEdge = scratch.onEdge;
        ids.clear();
        corners.clear();
        for (int e = 0; e < 3; ++e) {
            ids.push_back(planar ? w.substituteOf(corner[e]) : corner[e]);
            corners.push_back(1);
            const uint32_t u = corner[e], v = corner[(e + 1) % 3];
            const uint32_t lo = std::min(u, v), hi = std::max(u, v);
            // The crossings are sorted by their edge: this edge's come first
            // among those from (lo, hi) on.
            const auto first = std::lower_bound(w.crossings.begin(), w.crossings.end(), Work::Crossing{lo, hi, 0});
            onEdge.clear();
            const P3 &pl = w.points[lo], &ph = w.points[hi];
            const double dx = ph.x - pl.x, dy = ph.y - pl.y, dz = ph.z - pl.z;
            for (auto it = first; it != w.crossings.end() && it->lo == lo && it->hi == hi; ++it) {
                const uint32_t p = uint32_t(w.inputPointCount + (it - w.crossings.begin()));
                const P3& x = w.points[p];
                const double along = (x.x - pl.x) * dx + (x.y - pl.y) * dy + (x.z - pl.z) * dz;
                onEdge.emplace_back(along, p);
            }
            if (planar) {
                auto it = std::lower_bound(w.planeOnEdge.begin(), w.planeOnEdge.end(), Work::PlaneOnEdge{lo, hi, 0});
                for (; it != w.planeOnEdge.end() && it->lo == lo && it->hi == hi; ++it) {
                    const P3& x = w.points[it->p];
                    onEdge.emplace_back((x.x - pl.x) * dx + (x.y - pl.y) * dy + (x.z - pl.z) * dz, it->p);
                }
            }
            std::sort(onEdge.begin(), onEdge.end());
            if (u > v) std::reverse(onEdge.begin(), onEdge.end());
            for (const auto& [along, p] : onEdge) {
                ids.push_back(p);
                corners.push_back(0);
            }
        }
        const size_t rimCount = ids.size();
        for (auto i = std::lower_bound(through.begin(), through.end(), t,
                                       [&](uint32_t c, uint32_t tri) { return w.crossings[c].tri < tri; });
             i != through.end() && w.crossings[*i].tri == t; ++i)
            ids.push_back(uint32_t(w.inputPointCount + *i));
        for (auto it = planeFirst; it != planeLast; ++it)
            if (it->q == UINT32_MAX) ids.push_back(it->p);
        const size_t tripleStart = ids.size();
        for (uint32_t i = segs.start[k]; i < segs.start[k + 1] && !w.chain.items.empty(); ++i) {
            const uint32_t si = segs.items[i];
            for (uint32_t j = w.chain.start[si]; j < w.chain.start[si + 1]; ++j) {
                const uint32_t p = w.chain.items[j];
                if (std::find(ids.begin() + tripleStart, ids.end(), p) == ids.end()) ids.push_back(p);
            }
        }
        std::sort(ids.begin() + tripleStart, ids.end());
        auto splitAlong = [&] {
            if (!planar && ids.size() == tripleStart && ids.size() <= kDirectPoints) {
                scratch.cuts.clear();
                for (uint32_t i = segs.start[k]; i < segs.start[k + 1]; ++i)
                    scratch.cuts.emplace_back(w.segments[segs.items[i]].p, w.segments[segs.items[i]].q);
                scratch.at.clear();
                for (uint32_t p : ids) scratch.at.push_back(project(p));
                if (splitDirectly(scratch, rimCount, faces)) return true;
                faces.resize(before);
            }
            try {
                CT ct;
                std::vector<CT::Vertex_handle> chain;
                size_t inserted = 0;
                auto add = [&](uint32_t p) {
                    CT::Vertex_handle v = ct.insert(project(p));
                    if (++inserted != ct.number_of_vertices()) throw std::runtime_error("points round to one");
                    v->info() = p;
                    return v;
                };
                for (size_t i = 0; i < ids.size(); ++i) {
                    CT::Vertex_handle v = add(ids[i]);
                    if (i < rimCount) chain.push_back(v);
                }
                for (size_t i = 0; i < chain.size(); ++i) ct.insert_constraint(chain[i], chain[(i + 1) % chain.size()]);
                // Segment ends are all inserted already; find their vertices.
                std::vector<std::pair<uint32_t, CT::Vertex_handle>> byPoint;
                byPoint.reserve(ct.number_of_vertices());
                for (auto v = ct.finite_vertices_begin(); v != ct.finite_vertices_end(); ++v)
                    byPoint.emplace_back(v->info(), v);
                std::sort(byPoint.begin(), byPoint.end(),
                          [](const auto& x, const auto& y) { return x.first < y.first; });
                auto vertexOf = [&](uint32_t p) {
                    auto it = std::lower_bound(byPoint.begin(), byPoint.end(), p,
                                               [](const auto& x, uint32_t q) { return x.first < q; });
                    if (it == byPoint.end() || it->first != p) throw std::runtime_error("segment end missing");
                    return it->second;
                };
                for (uint32_t i = segs.start[k]; i < segs.start[k + 1]; ++i) {
                    const uint32_t si = segs.items[i];
                    const Work::Segment& s = w.segments[si];
                    CT::Vertex_handle from = vertexOf(s.p);
                    for (uint32_t j = w.chain.start[si]; j < w.chain.start[si + 1]; ++j) {
                        const CT::Vertex_handle to = vertexOf(w.chain.items[j]);
                        ct.insert_constraint(from, to);
                        from = to;
                    }
                    ct.insert_constraint(from, vertexOf(s.q));
                }
                for (auto it = planeFirst; it != planeLast; ++it)
                    if (it->q != UINT32_MAX) ct.insert_constraint(vertexOf(it->p), vertexOf(it->q));
                if (ct.number_of_vertices() != inserted) throw std::runtime_error("constraints met");
                // A cut must come out as one edge: the faces either side of it
                // are told apart by it.
                for (auto it = planeFirst; it != planeLast; ++it)
                    if (it->q != UINT32_MAX && !ct.is_edge(vertexOf(it->p), vertexOf(it->q)))
                        throw std::runtime_error("cut split");
                // Faces outside the boundary are those reached from the infinite
                // face without crossing a constraint.
                for (auto f = ct.all_faces_begin(); f != ct.all_faces_end(); ++f) f->info() = 0;
                std::vector<CT::Face_handle> stack{ct.infinite_face()};
                ct.infinite_face()->info() = 1;
                while (!stack.empty()) {
                    const CT::Face_handle f = stack.back();
                    stack.pop_back();
                    for (int i = 0; i < 3; ++i) {
                        if (f->is_constrained(i)) continue;
                        const CT::Face_handle g = f->neighbor(i);
                        if (g->info()) continue;
                        g->info() = 1;
                        stack.push_back(g);
                    }
                }
                for (auto f = ct.finite_faces_begin(); f != ct.finite_faces_end(); ++f) {
                    if (f->info()) continue;
                    for (int i = 0; i < 3; ++i) faces.push_back(f->vertex(i)->info());
                }
            } catch (const std::exception&) {
                return false;
            }
            return true;
        };
        for (const int axis : axes) {
            if (axis != axes[0] && !(std::abs(n[axis]) >= 0.5 * std::abs(n[axes[0]]))) break;
            drop = axis;
            flip = n[drop] < 0;
            if (splitAlong()) return true;
            faces.resize(before);
        }
        return false;
    };
    // CGAL's triangulation runs on the workers: a fault in it comes back to
    // the caller as an error rather than ending the process.
    // A triangle that cannot be split does not stop the others: every one
    // that fails is found, whatever the threads did first, so the inputs
    // blamed for the refusal are the same on every run.
    std::vector<std::vector<uint32_t>> failedIn(runs.size());
    tbb::parallel_for(size_t(0), runs.size(), guardedBody([&](size_t r) {
        SplitRun& run = runs[r];
        run.end.reserve(runStart[r + 1] - runStart[r]);
        for (size_t k = runStart[r]; k < runStart[r + 1]; ++k) {
            const size_t before = run.faces.size();
            if (!split(k, run.faces)) {
                run.faces.resize(before);
                failedIn[r].push_back(uint32_t(k));
                failed.store(true, std::memory_order_relaxed);
            }
            run.end.push_back(uint32_t(run.faces.size()));
        }
    }));
    if (failed.load()) {
        // The inputs of each triangle that failed and of every surface
        // crossing it: the operation fails among those alone.
        for (const auto& ks : failedIn)
            for (const uint32_t k : ks) {
                const uint32_t t = cut[k];
                w.blamed.push_back(w.triInput[t]);
                for (uint32_t i = segs.start[k]; i < segs.start[k + 1]; ++i) {
                    const Work::Segment& sg = w.segments[segs.items[i]];
                    w.blamed.push_back(w.triInput[sg.t1 == t ? sg.t2 : sg.t1]);
                }
            }
        return w.refuse(Refusal::Retriangulation);
    }
    auto facesOf = [&](size_t k) {
        const size_t r = size_t(std::upper_bound(runStart.begin(), runStart.end(), uint32_t(k)) - runStart.begin()) - 1;
        const SplitRun& run = runs[r];
        const size_t i = k - runStart[r];
        return std::make_pair(run.faces.data() + (i ? run.end[i - 1] : 0), run.faces.data() + run.end[i]);
    };

    // Uncut triangles keep their three corners, so a triangle's first face
    // is three a triangle before it plus what the cut ones before it grew.
    std::vector<int64_t> grownBefore(cut.size() + 1, 0);
    for (size_t k = 0; k < cut.size(); ++k)
        grownBefore[k + 1] = grownBefore[k] + (facesOf(k).second - facesOf(k).first) - 3;
    const int64_t total = 3 * int64_t(nt) + grownBefore.back();
    if (total < 0 || total >= int64_t(UINT32_MAX)) return w.refuse(Refusal::TooLarge);
    w.faceStart.reserve(nt + 1);
    w.faces.reserve(size_t(total));
    reserveLarge(w.faceStart, nt + 1);
    reserveLarge(w.faces, size_t(total));
    w.faceStart.resize(nt + 1);
    w.faces.resize(size_t(total));
    w.faceStart[nt] = uint32_t(total);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nt, 16384), [&](const tbb::blocked_range<size_t>& range) {
        size_t k = size_t(std::lower_bound(cut.begin(), cut.end(), uint32_t(range.begin())) - cut.begin());
        for (size_t t = range.begin(); t < range.end(); ++t) {
            const uint32_t start = uint32_t(int64_t(3 * t) + grownBefore[k]);
            w.faceStart[t] = start;
            uint32_t* dst = w.faces.data() + start;
            if (k < cut.size() && cut[k] == t) {
                const auto [from, to] = facesOf(k);
                std::copy(from, to, dst);
                ++k;
            } else {
                std::copy(w.tri.begin() + 3 * t, w.tri.begin() + 3 * t + 3, dst);
            }
        }
    });
    return true;
}

}  // namespace gw::boolean
