// Triangles of two inputs in one plane: the points and cuts each needs from
// the other, named by the input points they come from, on planes along an
// axis and tilted ones, with either triangle turned over; and the copy of a
// shared face an operation keeps.
#include "kernel/geometry/boolean_coplanar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace gw::boolean {
namespace {

using PP = PlanePoint;

// Names a point by where it comes from, not by coordinates: corner k of the first triangle, whose
// unused last index stays 0 so that names compare equal.
PP firstCorner(int k) { return {PP::FirstCorner, uint8_t(k), 0}; }
PP secondCorner(int k) { return {PP::SecondCorner, uint8_t(k), 0}; }
// Edge i of the first triangle meets edge j of the second. Edge k runs from corner k to corner (k
// + 1) % 3.
PP crossing(int i, int j) { return {PP::EdgeCrossing, uint8_t(i), uint8_t(j)}; }

// The x values come first, then the y values: {{0, 4, 0}, {0, 0, 4}} is the triangle (0, 0), (4,
// 0), (0, 4).
struct Tri2 {
    double x[3], y[3];
};

// Ways to put a point of the plane (u, v) into space, exactly: each keeps
// coordinates on a grid of halves, which the planes' equations keep exact.
enum class Lay { Flat, Tilted, Steep };

// Whole-number inputs give coordinates that are multiples of one half, which doubles hold exactly;
// (4, 0) laid Tilted gets z = -0.5. Tilted has the normal direction (1, 1, 2), greatest in z, and
// Steep (2, 1, 1), greatest in x, so code that drops one axis is tried with different ones.
P3 lay(double u, double v, Lay how) {
    switch (how) {
        case Lay::Flat: return {u, v, 1.5};
        case Lay::Tilted: return {u, v, (3 - u - v) / 2};  // x + y + 2z = 3
        case Lay::Steep: return {(5 - u - v) / 2, u, v};   // 2x + y + z = 5
    }
    // Each enumerator returns above; this covers a value cast from outside the enum, where running
    // off the end would be undefined.
    return {};
}

// Keeps the order of the corners. Two triangles laid the same way therefore keep their relative
// facing, and corner and edge numbers mean the same in the plane and in space.
void place(const Tri2& t, Lay how, P3 out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = lay(t.x[k], t.y[k], how);
}

// Compares names, so the same spot under another name is not found. The expected lists thus also
// fix which name a point gets.
bool has(const std::vector<PP>& list, const PP& p) { return std::find(list.begin(), list.end(), p) != list.end(); }

// A cut has no direction: either order of its ends matches.
bool hasCut(const std::vector<std::pair<PP, PP>>& cuts, const PP& p, const PP& q) {
    for (const auto& [a, b] : cuts)
        if ((a == p && b == q) || (a == q && b == p)) return true;
    return false;
}

// The test must be exact, not within a tolerance: a single step of a double in one coordinate has
// to turn the answer.
TEST(BooleanCoplanar, OnePlaneExactly) {
    for (Lay how : {Lay::Flat, Lay::Tilted, Lay::Steep}) {
        SCOPED_TRACE(int(how));
        P3 a[3], b[3];
        place({{0, 4, 0}, {0, 0, 4}}, how, a);
        place({{1, 7, -3}, {1, 2, 5}}, how, b);
        EXPECT_TRUE(inOnePlane(a, b));
        // One corner a rounding step off the plane.
        b[2].z = std::nextafter(b[2].z, 100.0);
        EXPECT_FALSE(inOnePlane(a, b));
    }
}

// Each row gives two triangles and what overlapInPlane must report for them. Members ending in A
// belong to the first triangle, those ending in B to the second.
TEST(BooleanCoplanar, PointsAndCutsEachTriangleNeeds) {
    struct Case {
        const char* name;
        Tri2 a, b;
        // Facing is compared even when no area is shared, so it is also expected for triangles
        // that are apart.
        bool shareArea, sameFacing;
        // Entry k is the number of the second's corner at the first's corner k, or -1. Turned
        // over, {0, 2, 1} says that the first's corner 1 is the second's corner 2.
        std::array<int8_t, 3> same;  // the first's corners at the second's
        // Points strictly inside the triangle. Corners the two share appear neither here nor on
        // edges, just in `same`.
        std::vector<PP> innerA, innerB;
        // Entry k lists the points inside edge k, away from its ends.
        std::array<std::vector<PP>, 3> edgeA, edgeB;
        // Pieces of the other triangle's edges that run through this one's inside.
        std::vector<std::pair<PP, PP>> cutsA, cutsB;
    };
    // Traced for "sharing part of an edge": the second is (2, 0), (6, 0), (2, 4). Its corner 0
    // lies on the first's edge 0, and the first's corner 1, (4, 0), lies on its edge 0. The
    // slanted edge x + y = 4 meets x = 2 at (2, 2), which is crossing(1, 2). So the first is cut
    // from (2, 0) to (2, 2) and the second from (4, 0) to (2, 2); the common stretch from (2, 0)
    // to (4, 0) gives no cut.
    const Case cases[] = {
        {"identical", {{0, 4, 0}, {0, 0, 4}}, {{0, 4, 0}, {0, 0, 4}}, true, true, {0, 1, 2}, {}, {}, {}, {}, {}, {}},
        {"identical, turned over", {{0, 4, 0}, {0, 0, 4}}, {{0, 0, 4}, {0, 4, 0}}, true, false, {0, 2, 1}, {}, {},
         {}, {}, {}, {}},
        {"a star of two", {{0, 6, 3}, {0, 0, 6}}, {{0, 3, 6}, {4, -2, 4}}, true, true, {-1, -1, -1}, {}, {},
         {{{crossing(0, 0), crossing(0, 1)}, {crossing(1, 1), crossing(1, 2)}, {crossing(2, 0), crossing(2, 2)}}},
         {{{crossing(0, 0), crossing(2, 0)}, {crossing(0, 1), crossing(1, 1)}, {crossing(1, 2), crossing(2, 2)}}},
         {{crossing(0, 0), crossing(2, 0)}, {crossing(0, 1), crossing(1, 1)}, {crossing(1, 2), crossing(2, 2)}},
         {{crossing(0, 0), crossing(0, 1)}, {crossing(1, 1), crossing(1, 2)}, {crossing(2, 0), crossing(2, 2)}}},
        {"one inside the other", {{0, 8, 0}, {0, 0, 8}}, {{1, 3, 1}, {1, 1, 3}}, true, true, {-1, -1, -1},
         {secondCorner(0), secondCorner(1), secondCorner(2)}, {}, {}, {},
         {{secondCorner(0), secondCorner(1)}, {secondCorner(1), secondCorner(2)}, {secondCorner(2), secondCorner(0)}},
         {}},
        {"sharing part of an edge", {{0, 4, 0}, {0, 0, 4}}, {{2, 6, 2}, {0, 0, 4}}, true, true, {-1, -1, -1}, {}, {},
         {{{secondCorner(0)}, {crossing(1, 2)}, {}}}, {{{firstCorner(1)}, {}, {crossing(1, 2)}}},
         {{secondCorner(0), crossing(1, 2)}}, {{firstCorner(1), crossing(1, 2)}}},
        {"a corner on an edge, two edges through the other", {{0, 4, 0}, {0, 0, 4}}, {{2, 5, 2}, {0, 1, 4}}, true,
         true, {-1, -1, -1}, {}, {}, {{{secondCorner(0)}, {crossing(1, 0), crossing(1, 2)}, {}}},
         {{{crossing(1, 0)}, {}, {crossing(1, 2)}}},
         {{secondCorner(0), crossing(1, 0)}, {crossing(1, 2), secondCorner(0)}},
         {{crossing(1, 0), crossing(1, 2)}}},
        {"touching at a corner", {{0, 4, 0}, {0, 0, 4}}, {{4, 8, 4}, {0, 0, 4}}, false, true, {-1, 0, -1}, {}, {},
         {}, {}, {}, {}},
        {"sharing an edge, side by side", {{0, 4, 0}, {0, 0, 4}}, {{4, 4, 0}, {0, 4, 4}}, false, true, {-1, 0, 2},
         {}, {}, {}, {}, {}, {}},
        {"apart", {{0, 4, 0}, {0, 0, 4}}, {{5, 9, 5}, {5, 5, 9}}, false, true, {-1, -1, -1}, {}, {}, {}, {}, {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names don't depend on coordinates, so one expected row serves all three planes.
        for (Lay how : {Lay::Flat, Lay::Tilted, Lay::Steep}) {
            SCOPED_TRACE(int(how));
            P3 a[3], b[3];
            place(c.a, how, a);
            place(c.b, how, b);
            ASSERT_TRUE(inOnePlane(a, b));
            PlaneOverlap o;
            // True also for triangles that are apart; `shareArea` tells those. False is what
            // triangles without area get.
            ASSERT_TRUE(overlapInPlane(a, b, o));
            EXPECT_EQ(o.shareArea, c.shareArea);
            EXPECT_EQ(o.sameFacing, c.sameFacing);
            EXPECT_EQ(o.first.same, c.same);
            // Equal sizes and each wanted name found mean the same set in any order, as long as a
            // row lists no name twice.
            auto expectList = [](const std::vector<PP>& got, const std::vector<PP>& want) {
                EXPECT_EQ(got.size(), want.size());
                for (const PP& p : want) EXPECT_TRUE(has(got, p)) << int(p.of) << " " << int(p.i) << " " << int(p.j);
            };
            expectList(o.first.inner, c.innerA);
            expectList(o.second.inner, c.innerB);
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(k);
                expectList(o.first.onEdge[k], c.edgeA[k]);
                expectList(o.second.onEdge[k], c.edgeB[k]);
            }
            // Compared like the lists, with the ends of a cut in either order.
            EXPECT_EQ(o.first.cuts.size(), c.cutsA.size());
            for (const auto& [p, q] : c.cutsA) EXPECT_TRUE(hasCut(o.first.cuts, p, q));
            EXPECT_EQ(o.second.cuts.size(), c.cutsB.size());
            for (const auto& [p, q] : c.cutsB) EXPECT_TRUE(hasCut(o.second.cuts, p, q));
        }
    }
}

// Pieces of edges that run along the other triangle's rim need no cut but
// tell where the other face ends: each side lists the other's.
TEST(BooleanCoplanar, PiecesAlongTheRim) {
    for (Lay how : {Lay::Flat, Lay::Tilted, Lay::Steep}) {
        SCOPED_TRACE(int(how));
        P3 a[3], b[3];
        place({{0, 4, 0}, {0, 0, 4}}, how, a);
        place({{2, 6, 2}, {0, 0, 4}}, how, b);
        PlaneOverlap o;
        ASSERT_TRUE(overlapInPlane(a, b, o));
        ASSERT_EQ(o.first.alongRim.size(), 1u);
        // The common stretch runs from (2, 0) to (4, 0), which is the second's corner 0 and the
        // first's corner 1.
        EXPECT_TRUE(hasCut(o.first.alongRim, secondCorner(0), firstCorner(1)));
        ASSERT_EQ(o.second.alongRim.size(), 1u);
        EXPECT_TRUE(hasCut(o.second.alongRim, firstCorner(1), secondCorner(0)));
        // Identical triangles lie along each other's rims all round.
        PlaneOverlap same;
        // The same triangle on both sides: its three edges each lie on an edge of the other.
        ASSERT_TRUE(overlapInPlane(a, a, same));
        EXPECT_EQ(same.first.alongRim.size(), 3u);
        EXPECT_EQ(same.second.alongRim.size(), 3u);
        // Apart, nothing.
        place({{5, 9, 5}, {5, 5, 9}}, how, b);
        // `o` still holds the pieces of the first call, so the empty lists also show that results
        // are reset and not added to.
        ASSERT_TRUE(overlapInPlane(a, b, o));
        EXPECT_TRUE(o.first.alongRim.empty() && o.second.alongRim.empty());
    }
}

TEST(BooleanCoplanar, TrianglesWithoutAreaAreRefused) {
    P3 a[3], b[3];
    place({{0, 4, 0}, {0, 0, 4}}, Lay::Tilted, a);
    // The points (0, 0), (2, 1), (4, 2) stay on one line once laid, since the mapping is linear
    // plus a shift. The refusal must come whichever side the flat triangle is on.
    place({{0, 2, 4}, {0, 1, 2}}, Lay::Tilted, b);  // three corners on one line
    PlaneOverlap o;
    EXPECT_FALSE(overlapInPlane(a, b, o));
    EXPECT_FALSE(overlapInPlane(b, a, o));
}

// The area two triangles share, by clipping one by the other in doubles.
double sharedArea(const Tri2& a, const Tri2& b) {
    // Starts as the first triangle and is cut back by the line of each edge of the second.
    // Clipping (0, 0), (4, 0), (0, 4) by (2, 0), (6, 0), (2, 4) leaves (2, 0), (4, 0), (2, 2), an
    // area of 2.
    std::vector<std::array<double, 2>> poly;
    for (int k = 0; k < 3; ++k) poly.push_back({a.x[k], a.y[k]});
    auto cross = [](double ox, double oy, double px, double py, double qx, double qy) {
        return (px - ox) * (qy - oy) - (py - oy) * (qx - ox);
    };
    // Makes the inside of `b` the positive side whichever way round its corners go.
    const double turn = cross(b.x[0], b.y[0], b.x[1], b.y[1], b.x[2], b.y[2]) > 0 ? 1 : -1;
    for (int k = 0; k < 3 && !poly.empty(); ++k) {
        const double px = b.x[k], py = b.y[k], qx = b.x[(k + 1) % 3], qy = b.y[(k + 1) % 3];
        std::vector<std::array<double, 2>> out;
        for (size_t i = 0; i < poly.size(); ++i) {
            const auto& s = poly[i];
            const auto& e = poly[(i + 1) % poly.size()];
            const double ds = turn * cross(px, py, qx, qy, s[0], s[1]), de = turn * cross(px, py, qx, qy, e[0], e[1]);
            // A point on the line stays, so triangles that just touch may leave a flat polygon,
            // whose area is 0.
            if (ds >= 0) out.push_back(s);
            if ((ds >= 0) != (de >= 0)) {
                // One of the two is negative and the other is not, so the divisor can't be 0.
                // Distances 2 and -2 give t = 0.5, halfway.
                const double t = ds / (ds - de);
                out.push_back({s[0] + t * (e[0] - s[0]), s[1] + t * (e[1] - s[1])});
            }
        }
        poly = out;
    }
    double area = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const auto& p = poly[i];
        const auto& q = poly[(i + 1) % poly.size()];
        area += p[0] * q[1] - p[1] * q[0];
    }
    // The sum is twice the signed area. The sign follows the turn of `a`, which may be either, and
    // an empty polygon gives 0.
    return std::abs(area) / 2;
}

// Twice the signed area of o, p, q: positive when q lies to the left of the way from o to p. Exact
// for the small whole numbers used here, so comparing with 0 is sound.
double cross2(double ox, double oy, double px, double py, double qx, double qy) {
    return (px - ox) * (qy - oy) - (py - oy) * (qx - ox);
}

// Where corner k of `p` lies against triangle `t`, by exact small-integer
// turns: 1 strictly inside, 2 inside an edge, 0 elsewhere (outside, or on
// a corner).
int cornerPlace(const Tri2& p, int k, const Tri2& t) {
    const double turn = cross2(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2]) > 0 ? 1 : -1;
    // Counts the edge lines the corner lies on. Once it is outside none of them, 0 means inside, 1
    // inside an edge and 2 at a corner. (2, 0) against (0, 0), (4, 0), (0, 4) has turns 0, 8, 8,
    // so it is inside an edge.
    int zero = 0;
    for (int e = 0; e < 3; ++e) {
        const double o = turn * cross2(t.x[e], t.y[e], t.x[(e + 1) % 3], t.y[(e + 1) % 3], p.x[k], p.y[k]);
        if (o < 0) return 0;
        zero += o == 0;
    }
    return zero == 0 ? 1 : zero == 1 ? 2 : 0;
}

// How many edges of `p` run through triangle `t` (a piece of positive
// length inside it, not along its rim), by clipping each edge.
int cutsThrough(const Tri2& p, const Tri2& t) {
    const double turn = cross2(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2]) > 0 ? 1 : -1;
    int count = 0;
    for (int k = 0; k < 3; ++k) {
        const double ax = p.x[k], ay = p.y[k], bx = p.x[(k + 1) % 3], by = p.y[(k + 1) % 3];
        // The part of the edge still inside, as fractions of its length. The edge from (2, 4) to
        // (2, 0) against (0, 0), (4, 0), (0, 4) has -8 and 8 at the slanted side, so lo becomes -8
        // / -16 = 0.5 and the half from there to the end counts.
        double lo = 0, hi = 1;
        bool alongRim = false;
        for (int e = 0; e < 3; ++e) {
            const double ex = t.x[e], ey = t.y[e], fx = t.x[(e + 1) % 3], fy = t.y[(e + 1) % 3];
            const double da = turn * cross2(ex, ey, fx, fy, ax, ay), db = turn * cross2(ex, ey, fx, fy, bx, by);
            if (da == 0 && db == 0) alongRim = true;
            // Wholly outside one side: an empty range, which the later max and min can't widen
            // again.
            if (da < 0 && db < 0) lo = 1, hi = 0;
            else if (da < 0) lo = std::max(lo, da / (da - db));
            else if (db < 0) hi = std::min(hi, da / (da - db));
        }
        // A range of no length is a mere touch; the small margin absorbs the rounding of the two
        // quotients.
        if (hi - lo > 1e-12 && !alongRim) ++count;
    }
    return count;
}

// Small grids make every kind of touch common: corners on corners and on
// edges, edges along edges. Each crossing is listed on both edges it joins,
// every cut ends at a point its triangle knows, and the triangles share an
// area exactly when clipping one by the other leaves one.
TEST(BooleanCoplanar, RandomTrianglesOnAGridAreConsistent) {
    // The fixed seed makes a failing round repeatable with the same standard library. The
    // distribution's results may differ between libraries, so the totals at the end are loose
    // bounds.
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> at(0, 4);
    int sharing = 0, crossings = 0;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        auto random = [&]() {
            for (;;) {
                Tri2 t;
                for (int k = 0; k < 3; ++k) t.x[k] = at(rng), t.y[k] = at(rng);
                // Corners on one line are drawn again, because overlapInPlane refuses them and the
                // assertion below would stop the test. Both turns are let through.
                if ((t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) != (t.y[1] - t.y[0]) * (t.x[2] - t.x[0])) return t;
            }
        };
        const Tri2 ta = random(), tb = random();
        const Lay how = Lay(round % 3);
        P3 a[3], b[3];
        place(ta, how, a);
        place(tb, how, b);
        PlaneOverlap o;
        ASSERT_TRUE(overlapInPlane(a, b, o));
        // The clipped area is rounded, so it is held against a small margin and not 0. It is
        // measured in (u, v), which is enough to tell whether there is any.
        EXPECT_EQ(o.shareArea, sharedArea(ta, tb) > 1e-9);
        sharing += o.shareArea;
        for (int i = 0; i < 3; ++i)
            for (const PP& p : o.first.onEdge[i]) {
                if (p.of != PP::EdgeCrossing) continue;
                ++crossings;
                // Listed on edge i of the first, the crossing must name that edge, and its j must
                // be the edge of the second that lists it too.
                EXPECT_EQ(p.i, i);
                EXPECT_TRUE(has(o.second.onEdge[p.j], p));
            }
        // Tells whether a cut's end is a point this side has: its own corner, or one listed inside
        // it or on an edge. A corner both share goes by the first's name, so the second has to
        // look that number up in its `same`.
        auto known = [](const PlaneSide& side, const PP& p, bool first) {
            if (p.of == (first ? PP::FirstCorner : PP::SecondCorner)) return true;
            if (!first && p.of == PP::FirstCorner &&
                std::find(side.same.begin(), side.same.end(), int8_t(p.i)) != side.same.end())
                return true;
            if (has(side.inner, p)) return true;
            for (const auto& e : side.onEdge)
                if (has(e, p)) return true;
            return false;
        };
        for (const auto& [p, q] : o.first.cuts) EXPECT_TRUE(known(o.first, p, true) && known(o.first, q, true));
        for (const auto& [p, q] : o.second.cuts) EXPECT_TRUE(known(o.second, p, false) && known(o.second, q, false));
        // Corners inside and on edges, and the edges through, as found
        // by plain clipping.
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            // A side's lists hold the other triangle's corners, so the first's corners are looked
            // for in the second.
            EXPECT_EQ(has(o.second.inner, firstCorner(k)), cornerPlace(ta, k, tb) == 1);
            EXPECT_EQ(has(o.first.inner, secondCorner(k)), cornerPlace(tb, k, ta) == 1);
            int onEdgeA = 0, onEdgeB = 0;
            for (int e = 0; e < 3; ++e) {
                // Summed over the three edges, so a corner reported on two edges fails as well. A
                // shared corner must add nothing here.
                onEdgeA += has(o.second.onEdge[e], firstCorner(k));
                onEdgeB += has(o.first.onEdge[e], secondCorner(k));
            }
            EXPECT_EQ(onEdgeA, cornerPlace(ta, k, tb) == 2 ? 1 : 0);
            EXPECT_EQ(onEdgeB, cornerPlace(tb, k, ta) == 2 ? 1 : 0);
        }
        // The first is cut by the second's edges, hence the swapped arguments.
        EXPECT_EQ(int(o.first.cuts.size()), cutsThrough(tb, ta));
        EXPECT_EQ(int(o.second.cuts.size()), cutsThrough(ta, tb));
        // Cuts come only from a shared area.
        if (!o.shareArea) {
            EXPECT_TRUE(o.first.cuts.empty() && o.second.cuts.empty());
        }
    }
    // Shows that the rounds did reach overlaps and crossings often enough for the checks above to
    // mean something.
    EXPECT_GT(sharing, 300);
    EXPECT_GT(crossings, 300);
}

TEST(BooleanCoplanar, TrianglesMeetingOnlyAtSharedCorners) {
    const P3 base[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const struct {
        const char* name;
        P3 other[3];
        // True when the triangles have no point in common beyond shared corners and the edge
        // between two of them. Without a shared corner, or with three, false is expected. Of the
        // two that pierce the base plane from (0, 0, 0), one meets it again at (0.375, 0.375),
        // inside the base, and the other at (-1, -1.5), well away from it.
        bool only;
    } cases[] = {
        {"an edge in common, another plane", {{1, 0, 0}, {0, 1, 0}, {0.25, 0.25, 1}}, true},
        {"an edge in common, side by side in one plane", {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, true},
        {"an edge in common, overlapping in one plane", {{1, 0, 0}, {0, 1, 0}, {0.25, 0.25, 0}}, false},
        {"a corner in common, the rest above", {{0, 0, 0}, {1, 1, 1}, {-1, 2, 1}}, true},
        {"a corner in common, through the plane the other way", {{0, 0, 0}, {-1, -1, 1}, {-1, -2, -1}}, true},
        {"a corner in common, through the triangle", {{0, 0, 0}, {0.5, 0.25, 1}, {0.25, 0.5, -1}}, false},
        {"a corner in common, an edge lying in the triangle", {{0, 0, 0}, {0.5, 0.25, 0}, {0, 0, 1}}, false},
        {"a corner in common, an edge along an edge", {{0, 0, 0}, {2, 0, 0}, {0, -1, 0}}, false},
        {"a corner in common, apart in one plane", {{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}}, true},
        {"no corner in common", {{0.25, 0.25, -1}, {0.25, 0.25, 1}, {2, 2, 0}}, false},
        {"all corners in common", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meetOnlyAtSharedCorners(base, c.other), c.only);
        // The answer must not depend on which triangle comes first.
        EXPECT_EQ(meetOnlyAtSharedCorners(c.other, base), c.only);
    }
}

TEST(BooleanCoplanar, CopiesOfASharedFaceKept) {
    struct Case {
        const char* name;
        Kind kind;
        // One flag per input, 1 where the face lies inside it. The face's own input and those
        // coinciding with it stand at 0 in these rows.
        std::vector<uint8_t> in;  // the other inputs beside the face
        // The input this copy of the face belongs to; in a difference, input 0 is cut by the
        // others.
        uint32_t own;
        // The other inputs with a face at this place, by number, and whether it faces the same
        // way.
        std::vector<Coinciding> coinciding;
        // 0 drops the copy, 1 keeps it as it is, 2 keeps it turned over.
        uint8_t keep;
    };
    // A face stays where the result is solid on one side and empty on the other, and then the
    // lowest-numbered copy stands for it. In a difference with faces alike, the stuff behind is in
    // both and cut away, and in front is nothing, so none stays. Facing each other, the first's
    // stuff remains behind and the cutter's is gone, so the first's copy stays. A cutter's face
    // inside the first bounds what is left from the other side and is therefore turned.
    const Case cases[] = {
        // Two solids whose faces coincide, facing the same way.
        {"same facing, union: the first's copy", Kind::Union, {0, 0}, 0, {{1, true}}, 1},
        {"same facing, union: the second's dropped", Kind::Union, {0, 0}, 1, {{0, true}}, 0},
        {"same facing, intersection: the first's copy", Kind::Intersection, {0, 0}, 0, {{1, true}}, 1},
        {"same facing, intersection: the second's dropped", Kind::Intersection, {0, 0}, 1, {{0, true}}, 0},
        {"same facing, difference: none", Kind::Difference, {0, 0}, 0, {{1, true}}, 0},
        {"same facing, difference: none of the cutter", Kind::Difference, {0, 0}, 1, {{0, true}}, 0},
        // Facing each other (one solid resting on the other).
        {"facing each other, union: none", Kind::Union, {0, 0}, 0, {{1, false}}, 0},
        {"facing each other, union: none of the second", Kind::Union, {0, 0}, 1, {{0, false}}, 0},
        {"facing each other, intersection: none", Kind::Intersection, {0, 0}, 0, {{1, false}}, 0},
        {"facing each other, difference: the first's copy", Kind::Difference, {0, 0}, 0, {{1, false}}, 1},
        {"facing each other, difference: the cutter's dropped", Kind::Difference, {0, 0}, 1, {{0, false}}, 0},
        // A third solid beside the shared face.
        {"inside a third solid, union: none", Kind::Union, {0, 0, 1}, 0, {{1, true}}, 0},
        {"outside a third, intersection: none", Kind::Intersection, {0, 0, 0}, 0, {{1, true}}, 0},
        {"inside the first, the cutters facing each other: none", Kind::Difference, {1, 0, 0}, 1, {{2, false}}, 0},
        {"inside the first, the cutters facing alike: turned", Kind::Difference, {1, 0, 0}, 1, {{2, true}}, 2},
        {"the later of three copies dropped", Kind::Union, {0, 0, 0}, 2, {{0, true}, {1, true}}, 0},
        {"a cutter's own face inside the first: turned", Kind::Difference, {1, 0}, 1, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keepCoinciding(c.kind, c.in, c.own, c.coinciding), c.keep);
    }
}

}  // namespace
}  // namespace gw::boolean
