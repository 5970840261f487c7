/*
 * Checks two triangulators against areas and inside tests worked out here from the input loops
 * alone. A polygon is a list of loops, the first its outline and the rest holes.
 * triangulatePolygon answers with indices that count through the loops' points laid end to end, so
 * covers() flattens the loops the same way before judging the triangles. triangulateDelaunay
 * answers with the points themselves, or with a false value when it refuses, so its tests measure
 * those directly.
 */
#include "kernel/geometry/triangulate.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace gw {
namespace {

using Loops = std::vector<std::vector<Point2>>;

// Shoelace sum, signed: positive for a counter-clockwise loop, negative for a clockwise one. The
// modulo closes the loop from its last point to its first.
double loopArea(const std::vector<Point2>& loop) {
    double a = 0;
    for (size_t i = 0; i < loop.size(); ++i) a += cross(loop[i].asVector(), loop[(i + 1) % loop.size()].asVector());
    return a / 2;
}

// Absolute areas make the winding of the loops irrelevant. Needs at least one loop, and holes that
// lie inside the outline without overlapping: the "square hole" case gives 100 - 16 = 84.
double polygonArea(const Loops& loops) {
    double a = std::fabs(loopArea(loops[0]));
    for (size_t i = 1; i < loops.size(); ++i) a -= std::fabs(loopArea(loops[i]));
    return a;
}

// Strictly inside by the even-odd rule over all loops.
bool inside(const Loops& loops, const Point2& p) {
    bool in = false;
    for (const auto& loop : loops)
        for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
            const Point2 &a = loop[i], &b = loop[j];
            // The half-open height test counts a vertex level with p once, not twice, and skips
            // horizontal sides, so the division never sees b.y == a.y.
            if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) in = !in;
        }
    return in;
}

std::vector<Point2> flatten(const Loops& loops) {
    std::vector<Point2> flat;
    for (const auto& loop : loops) flat.insert(flat.end(), loop.begin(), loop.end());
    return flat;
}

// An exact cover: every triangle counter-clockwise and inside, their areas
// summing to the polygon's (so none overlap).
::testing::AssertionResult covers(const Loops& loops, const std::vector<std::array<uint32_t, 3>>& tris) {
    const std::vector<Point2> flat = flatten(loops);
    double sum = 0;
    for (const auto& t : tris) {
        for (uint32_t i : t)
            if (i >= flat.size()) return ::testing::AssertionFailure() << "index " << i << " out of range";
        const Point2 &a = flat[t[0]], &b = flat[t[1]], &c = flat[t[2]];
        const double area = cross(b - a, c - a) / 2;
        // Slightly negative areas pass as rounding, since collinear points may leave triangles of
        // no area.
        if (area < -1e-12) return ::testing::AssertionFailure() << "clockwise triangle " << t[0] << " " << t[1] << " " << t[2];
        // Flat triangles skip the inside test because their centroid can lie right on a side.
        if (area > 1e-12 && !inside(loops, (a + b + c) / 3.0))
            return ::testing::AssertionFailure() << "triangle outside " << t[0] << " " << t[1] << " " << t[2];
        sum += area;
    }
    const double want = polygonArea(loops);
    // With each triangle inside, an overlap or a gap shows up as a wrong sum. The tolerance is
    // relative only for areas above 1.
    if (std::fabs(sum - want) > 1e-9 * std::max(1.0, want))
        return ::testing::AssertionFailure() << "triangles cover " << sum << " of " << want;
    return ::testing::AssertionSuccess();
}

// R counts the outline too: a square with a square hole has 8 points and 2 loops, so 8 + 4 - 4 = 8
// triangles. Unsigned, so it wraps for an empty list of loops.
size_t expectedCount(const Loops& loops) { return flatten(loops).size() + 2 * loops.size() - 4; }

std::vector<Point2> square(double x0, double y0, double x1, double y1, bool ccw) {
    std::vector<Point2> s{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (!ccw) std::reverse(s.begin(), s.end());
    return s;
}

// A side from a to b in `steps` equal parts, without b.
void run(std::vector<Point2>& loop, Point2 a, Point2 b, int steps) {
    // Leaving out b lets the next side start there without repeating the point.
    for (int i = 0; i < steps; ++i) loop.push_back(a + (b - a) * (double(i) / steps));
}

struct Case {
    std::string name;
    Loops loops;
    bool fullCount;  // every point used, N + 2R - 4 triangles
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"square hole", {square(0, 0, 10, 10, true), square(3, 3, 7, 7, false)}, true});
    out.push_back({"windings reversed", {square(0, 0, 10, 10, false), square(3, 3, 7, 7, true)}, true});

    std::vector<Point2> runs;
    run(runs, {0, 0}, {10, 0}, 10);
    run(runs, {10, 0}, {10, 10}, 7);
    run(runs, {10, 10}, {0, 10}, 5);
    run(runs, {0, 10}, {0, 0}, 3);
    out.push_back({"collinear runs", {runs}, true});

    // (2, 2) is the reflex corner, and (2, 0) and (2, 4) line up with it, as do (0, 2) and (4, 2).
    std::vector<Point2> lshape{{0, 0}, {2, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {1, 4}, {0, 4}, {0, 2}};
    out.push_back({"collinear at a reflex corner", {lshape}, true});

    // The hole shares the outer loop's point (0, 5), as polygon engines leave
    // a hole that touches its outline.
    out.push_back({"hole touching at a vertex",
                   {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}, {{0, 5}, {4, 7}, {4, 3}}},
                   true});
    // The shared point (10, 5) is counted once per loop: 5 + 3 + 4 - 4 = 8 triangles.
    out.push_back({"hole touching at its rightmost vertex",
                   {{{0, 0}, {10, 0}, {10, 5}, {10, 10}, {0, 10}}, {{10, 5}, {6, 3}, {6, 7}}},
                   true});

    // A bar 41 long and 1 high with 21 teeth, built from right to left. The two skipped points
    // would repeat (41, 1) or add a collinear (0, 1).
    std::vector<Point2> comb{{0, 0}, {41, 0}, {41, 1}};
    for (int t = 20; t >= 0; --t) {
        const double x = 2.0 * t;
        if (t < 20) comb.push_back({x + 1, 1});
        comb.push_back({x + 1, 8});
        comb.push_back({x, 8});
        if (t > 0) comb.push_back({x, 1});
    }
    out.push_back({"comb", {comb}, true});

    Loops grid{square(0, 0, 31, 31, true)};
    // Holes 4 wide at a pitch of 6 leave strips 2 wide between them; their windings alternate.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) grid.push_back(square(1 + 6 * i, 1 + 6 * j, 5 + 6 * i, 5 + 6 * j, (i + j) % 2 == 0));
    out.push_back({"25 holes", grid, true});

    std::vector<Point2> circle, ring;
    for (int i = 0; i < 64; ++i) {
        const double a = i * 2 * 3.141592653589793 / 64;
        circle.push_back({10 * std::cos(a), 10 * std::sin(a)});
        // The negated angle runs the inner ring clockwise, against the outer circle.
        ring.push_back({9 * std::cos(-a), 9 * std::sin(-a)});
    }
    out.push_back({"thin annulus", {circle, ring}, true});
    out.push_back({"convex, clockwise", {{{0, 0}, {0, 1}, {1, 2}, {2, 2}, {3, 1}, {3, 0}, {2, -1}, {1, -1}}}, true});
    return out;
}

TEST(TriangulatePolygon, CoversEveryCaseExactly) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto tris = triangulatePolygon(c.loops);
        EXPECT_TRUE(covers(c.loops, tris));
        if (c.fullCount) {
            EXPECT_EQ(tris.size(), expectedCount(c.loops));
        }
    }
}

TEST(TriangulatePolygon, HoleTouchingAnOuterEdgeIsCovered) {
    // (0, 5) lies on the outer loop's left side without being its point.
    const Loops loops{square(0, 0, 10, 10, true), {{0, 5}, {4, 7}, {4, 3}}};
    EXPECT_TRUE(covers(loops, triangulatePolygon(loops)));
}

TEST(TriangulatePolygon, RepeatedPointsAreSkipped) {
    // Six points, four of them distinct: two triangles, where the N + 2R - 4 count would give
    // four.
    const Loops loops{{{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}};
    const auto tris = triangulatePolygon(loops);
    EXPECT_EQ(tris.size(), 2u);
    EXPECT_TRUE(covers(loops, tris));
}

TEST(TriangulatePolygon, DegenerateInputGivesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(triangulatePolygon({}).empty());
    EXPECT_TRUE(triangulatePolygon({{{0, 0}, {1, 0}}}).empty());
    EXPECT_TRUE(triangulatePolygon({{{0, 0}, {1, 0}, {2, 0}}}).empty());
    EXPECT_TRUE(triangulatePolygon({{{0, 0}, {1, 0}, {nan, 1}}}).empty());
    // A hole of no area is left out; the outer loop is still covered.
    EXPECT_EQ(triangulatePolygon({square(0, 0, 1, 1, true), {{0.2, 0.2}, {0.4, 0.4}}}).size(), 2u);
}

TEST(TriangulatePolygon, SelfCrossingLoopEndsWithATriangleEach) {
    // A lopsided bow tie is not simple; the clipper must still stop, one
    // triangle per removed corner.
    EXPECT_EQ(triangulatePolygon({{{0, 0}, {4, 4}, {4, 0}, {0, 2}}}).size(), 2u);
    std::vector<Point2> star;  // a pentagram: every corner crosses two sides
    // Each step is two fifths of a turn, so the sides cross; 5 points still end in 5 - 2 = 3
    // triangles.
    for (int k = 0; k < 5; ++k) star.push_back({std::cos(k * 2.513274122871834), std::sin(k * 2.513274122871834)});
    EXPECT_EQ(triangulatePolygon({star}).size(), 3u);
}

TEST(TriangulateDelaunay, CoversASquareWithAHoleOnTheGrid) {
    // The 4 asks for four decimal places, which moves 3.00004 to 3.
    const Loops loops{square(0, 0, 10, 10, true), square(3.00004, 3, 7, 7, false)};
    const auto tris = triangulateDelaunay(loops, 4);
    ASSERT_TRUE(tris);
    EXPECT_EQ(tris->size(), 8u);
    double sum = 0;
    for (const auto& t : *tris) {
        const double a = cross(t[1] - t[0], t[2] - t[0]) / 2;
        // Stricter than covers(): triangles of no area fail here.
        EXPECT_GT(a, 0);
        EXPECT_TRUE(inside(loops, (t[0] + t[1] + t[2]) / 3.0));
        for (const Point2& p : t) EXPECT_EQ(p.x * 10000, std::round(p.x * 10000));
        sum += a;
    }
    // Unrounded, the area would be 84.00016, far outside this tolerance.
    EXPECT_NEAR(sum, 100 - 16, 1e-9);  // 3.00004 was rounded to 3
}

TEST(TriangulateDelaunay, RefusesWhatItCannotTake) {
    // A refusal is a false result, unlike triangulatePolygon, which returns an empty list for such
    // loops.
    EXPECT_FALSE(triangulateDelaunay({{{0, 0}, {1, 0}, {std::nan(""), 1}}}, 4));
    EXPECT_FALSE(triangulateDelaunay({square(0, 0, 1, 1, true)}, 12));
    EXPECT_FALSE(triangulateDelaunay({{{0, 0}, {1, 0}}}, 4));
}

}  // namespace
}  // namespace gw
