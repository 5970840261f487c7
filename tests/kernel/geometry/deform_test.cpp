/*
 * Checks geometric deformations at points whose images can be worked out by hand, then on whole
 * curves and meshes. Each test builds a frame (an axis, a pair of rails or a control cage), turns
 * it into a callable point map, and calls that map directly or hands it to the curve and mesh
 * functions. The frames share a pattern: bad input is refused, and a map object that tests false
 * stands for a cage that cannot be used. The last tests cover tolerance, non-finite results and
 * calls from two threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/geometry/deform.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

// Compares by distance rather than coordinate by coordinate, so tol is a radius around the
// expected point. A NaN in either point makes the distance NaN, which fails the check.
void expectNear(const Point3& a, const Point3& b, double tol = 1e-12) {
    EXPECT_NEAR(distance(a, b), 0, tol) << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                        << ", " << b.z << ")";
}

// The common frame: 10 long along +x with +y as reference, so the side direction, cross(dir, ref),
// is +z. The expected values below rely on these numbers.
dfm::Axis xAxis10() {
    dfm::Axis a;
    EXPECT_TRUE(a.set({0, 0, 0}, {10, 0, 0}, {0, 1, 0}));
    return a;
}

TEST(AxisDeform, SetRefusesShortOrNonFiniteAndKeepsTheAxis) {
    // Starts from a valid axis, so that a refused call which had already written some fields would
    // show up in the loop below.
    dfm::Axis a = xAxis10();
    const double nan = std::nan("");
    // The first row is too short at 1e-10; the others put a NaN or an infinity into one of the
    // three arguments at a time.
    const struct {
        Point3 from, to;
        Vector3 ref;
    } bad[] = {
        {{0, 0, 0}, {1e-10, 0, 0}, {0, 1, 0}},
        {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}},
        {{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {{0, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0}, {0, 1, 0}},
        {{0, 0, 0}, {1, 0, 0}, {nan, 0, 0}},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(a.set(b.from, b.to, b.ref));
        EXPECT_EQ(a.origin, Point3(0, 0, 0));
        EXPECT_EQ(a.dir, Vector3(1, 0, 0));
        EXPECT_EQ(a.length, 10);
    }
}

TEST(AxisDeform, ReferenceAlongTheAxisFallsBack) {
    dfm::Axis a;
    // A reference parallel to the axis leaves nothing perpendicular to use, so +z is expected
    // instead. For an axis along z that choice would be parallel as well, and +y takes over.
    ASSERT_TRUE(a.set({0, 0, 0}, {5, 0, 0}, {3, 0, 0}));
    EXPECT_EQ(a.ref, Vector3(0, 0, 1));
    ASSERT_TRUE(a.set({0, 0, 0}, {0, 0, 5}, {0, 0, 1}));
    EXPECT_EQ(a.ref, Vector3(0, 1, 0));
    EXPECT_EQ(a.side, cross(a.dir, a.ref));
}

TEST(AxisDeform, BendTwistTaperCases) {
    const dfm::Axis a = xAxis10();
    // Bending by pi turns the 10 long axis into a half circle of radius 10/pi. Its end lies one
    // diameter, 20/pi, away along the reference, and its middle at (10/pi, 10/pi).
    const auto bendPi = dfm::bend(a, kPi);
    expectNear(bendPi({10, 0, 0}), {0, 20 / kPi, 0});
    expectNear(bendPi({5, 0, 0}), {10 / kPi, 10 / kPi, 0});
    // Past the end the map goes on straight along the final direction, which is -x after half a
    // turn: 12 is 2 beyond the end, hence x = -2.
    expectNear(bendPi({12, 0, 0}), {-2, 20 / kPi, 0});
    // The radius would be 10/1e-13 = 1e14, where adding and subtracting it loses the small
    // coordinates. The points must come back exactly, so the comparison has no tolerance.
    const auto tiny = dfm::bend(a, 1e-13);
    EXPECT_EQ(tiny({3, 4, 5}), Point3(3, 4, 5));

    // With false the twist holds its end values outside the axis: x = 15 gets the full quarter
    // turn, taking +y to +z, and x = -5 gets none.
    const auto tw = dfm::twist(a, kPi / 2, false);
    expectNear(tw({15, 1, 0}), {15, 0, 1});
    expectNear(tw({-5, 1, 0}), {-5, 1, 0});
    // With true the twist keeps growing past the end: x = 20 is twice the length, so the angle is
    // pi and y = 1 becomes -1.
    const auto twInf = dfm::twist(a, kPi / 2, true);
    expectNear(twInf({20, 1, 0}), {20, -1, 0});

    // The factor runs from 1 to 0.5, so at x = 10 both offsets of 2 shrink to 1. The next call
    // sets the first flag, which limits the scaling to the reference direction and leaves z at 2.
    expectNear(dfm::taper(a, 1, 0.5, false, false)({10, 2, 2}), {10, 1, 1});
    expectNear(dfm::taper(a, 1, 0.5, true, false)({10, 2, 2}), {10, 1, 2});
}

TEST(RailFlow, StraightRailOntoItselfIsTheIdentity) {
    const LineCurve line(Point3(0, 0, 0), Point3(10, 0, 0));
    const dfm::Rail rail(line, {0, 0, 1});
    const auto f = dfm::flow(rail, rail, false, 0);
    // The second and third points project before the start and past the end, so the straight
    // extensions are covered too.
    for (const Point3& p : {Point3(3, 1, 2), Point3(-4, 0.5, -1), Point3(14, -2, 3)}) expectNear(f(p), p, 1e-9);
    // The result is a length along the rail. On an open rail it goes below 0 or above the rail's
    // length for points beyond the ends.
    EXPECT_NEAR(rail.closest({-3, 0, 0}), -3, 1e-12);
    EXPECT_NEAR(rail.closest({13, 0, 0}), 13, 1e-12);
}

TEST(RailFlow, StretchOntoACircle) {
    const LineCurve base(Point3(0, 0, 0), Point3(10, 0, 0));
    const ArcCurve target(Circle(Point3(0, 0, 0), 10 / kPi));  // circumference 20
    const dfm::Rail b(base, {0, 0, 1}), t(target, {0, 0, 1});
    EXPECT_TRUE(t.closed);
    const Point3 halfway = target.pointAt(kPi), quarter = target.pointAt(kPi / 2);
    // Stretching keeps the fraction: 5 of 10 becomes 10 of 20, half way round. Without it the
    // length itself is kept, and 5 of 20 is a quarter of the circle.
    expectNear(dfm::flow(b, t, true, 0)({5, 0, 0}), halfway, 1e-4);
    expectNear(dfm::flow(b, t, false, 0)({5, 0, 0}), quarter, 1e-4);
    // A closed rail has no ends to extend, so even points far outside the circle must give a
    // length from 0 to the full length.
    const double s1 = t.closest({-20, 0.1, 0}), s2 = t.closest({20, -0.1, 0});
    EXPECT_GE(s1, 0);
    EXPECT_LE(s1, t.length);
    EXPECT_GE(s2, 0);
    EXPECT_LE(s2, t.length);
}

TEST(RailFlow, PlanarRailUpsAreThePlaneNormalAndCoincidentSamplesFallBack) {
    NurbsCurve c;
    // All control points have z = 0, so the normal is +z or -z; either sign passes. The up hint
    // given to the rail lies in the plane and must not win.
    NurbsCurve::makeClampedUniform(c, 3, 4, {{0, 0, 0}, {3, 4, 0}, {7, -2, 0}, {10, 1, 0}});
    const dfm::Rail r(c, {1, 0, 0});
    for (const Vector3& u : r.ups) EXPECT_NEAR(std::fabs(u.z), 1, 1e-12);
    // A line of zero length still has to give two samples, one at each end of its domain, so that
    // the rail has a chord.
    const LineCurve dot(Point3(1, 1, 1), Point3(1, 1, 1));
    const dfm::Rail d(dot, {0, 0, 1});
    EXPECT_EQ(d.points.size(), 2u);
    EXPECT_EQ(d.params, (std::vector<double>{dot.domain().t0, dot.domain().t1}));
}

// The pruned search must pick the chord the plain scan picks.
TEST(RailFlow, ClosestMatchesThePlainScan) {
    NurbsCurve c;
    NurbsCurve::makeClampedUniform(c, 3, 4,
                                   {{0, 0, 0}, {3, 4, 1}, {7, -2, 0}, {10, 1, 2}, {12, 6, 0}, {8, 9, -1}, {2, 7, 0}});
    const dfm::Rail r(c, {0, 0, 1});
    for (int k = 0; k < 200; ++k) {
        // Steps of fixed size wrapped by fmod spread the points repeatably over -1 to 13, -2 to 10
        // and -2 to 2, reaching beyond the curve. For k = 20 the point is about (-0.26, 0.2, 0.6).
        const Point3 p(std::fmod(k * 0.737, 14) - 1, std::fmod(k * 1.31, 12) - 2, std::fmod(k * 0.53, 4) - 2);
        size_t best = 0;
        double bestD = 1e300, bestU = 0;
        for (size_t i = 0; i + 1 < r.points.size(); ++i) {
            const Vector3 v = r.points[i + 1] - r.points[i];
            double u = std::clamp(dot(p - r.points[i], v) / dot(v, v), 0.0, 1.0);
            const double d = distance(p, r.points[i] + v * u);
            // The strict comparison keeps the first of two chords that tie, as neighbours do at
            // the vertex they share.
            if (d < bestD) {
                bestD = d;
                best = i;
                bestU = u;
            }
        }
        double s = r.lengths[best] + bestU * (r.lengths[best + 1] - r.lengths[best]);
        // When the nearest spot is the very start, the length is measured along the start tangent
        // instead. The min keeps it from turning positive; the end below mirrors this with max.
        if (best == 0 && bestU <= 0) s = std::min(dot(p - r.points[0], r.tangents[0]), 0.0);
        if (best + 2 == r.points.size() && bestU >= 1)
            s = r.length + std::max(dot(p - r.points.back(), r.tangents.back()), 0.0);
        // Exact equality: the search has to use the same arithmetic as this scan, not just land on
        // the same chord.
        EXPECT_EQ(r.closest(p), s);
    }
}

TEST(CageDeform, InitClampsAndFails) {
    dfm::Cage c;
    // Counts are held to 2 through 16 here, and a degree to at least 1 and at most count - 1: two
    // points allow only degree 1, though 3 was asked for.
    ASSERT_TRUE(c.init(Plane(), {2, 2, 2}, {1, 5, 40}, {3, 0, 9}));
    EXPECT_EQ(c.counts, (std::array<int, 3>{2, 5, 16}));
    EXPECT_EQ(c.degrees, (std::array<int, 3>{1, 1, 9}));
    // A full knot vector has count + degree + 1 entries, here 26.
    EXPECT_EQ(c.knots[2].size(), 16u + 9 + 1);
    dfm::Cage z;
    // A box without thickness is refused, yet the cage still has counts of 3 and knot vectors of 3
    // + 2 + 1 = 6 entries.
    EXPECT_FALSE(z.init(Plane(), {2, 2, 0}, {3, 3, 3}, {2, 2, 2}));
    EXPECT_EQ(z.counts[0], 3);
    EXPECT_EQ(z.knots[1].size(), 6u);
}

TEST(CageDeform, IdentityTranslationAndCorner) {
    dfm::Cage c;
    ASSERT_TRUE(c.init(Plane(Point3(1, 1, 1), Vector3(0, 0, 1)), {4, 3, 2}, {4, 3, 5}, {3, 2, 2}));
    const auto id = dfm::cage(c);
    // The second point lies outside the box, so the identity must hold there as well.
    for (const Point3& p : {Point3(2, 2, 2), Point3(-3, 0.5, 7), Point3(4.9, 3.9, 2.9)}) expectNear(id(p), p, 1e-12);
    dfm::Cage moved = c;
    // Moving every control point by one vector must move all of space by it, inside the box and
    // out: (2, 2, 2) goes to (2.5, 1, 4).
    for (Point3& q : moved.points) q += Vector3(0.5, -1, 2);
    const auto tr = dfm::cage(moved);
    expectNear(tr({2, 2, 2}), {2.5, 1, 4}, 1e-12);
    expectNear(tr({-3, 0, 9}), {-2.5, -1, 11}, 1e-12);
    // The map was made from its own copy: later changes do not reach it.
    moved.points[0] += Vector3(100, 0, 0);
    expectNear(tr({2, 2, 2}), {2.5, 1, 4}, 1e-12);

    dfm::Cage box;
    ASSERT_TRUE(box.init(Plane(), {2, 2, 2}, {2, 2, 2}, {1, 1, 1}));
    // At the centre of a cage of degree 1, each of the eight corners weighs 1/8, so moving one by
    // 0.8 shifts the centre by 0.1.
    box.points[0] += Vector3(0.8, 0.8, 0.8);
    expectNear(dfm::cage(box)({1, 1, 1}), {1.1, 1.1, 1.1}, 1e-12);
}

TEST(CageDeform, MismatchedOrNonFiniteCageGivesNoMap) {
    dfm::Cage c;
    ASSERT_TRUE(c.init(Plane(), {2, 2, 2}, {3, 3, 3}, {2, 2, 2}));
    // Each copy breaks one thing only, and the untouched cage still gives a map at the end, which
    // shows the refusals come from the changes.
    dfm::Cage shortList = c;
    shortList.points.pop_back();
    EXPECT_FALSE(dfm::cage(shortList));
    dfm::Cage nan = c;
    nan.points[4].y = std::nan("");
    EXPECT_FALSE(dfm::cage(nan));
    dfm::Cage counts = c;
    counts.counts[1] = 4;
    EXPECT_FALSE(dfm::cage(counts));
    EXPECT_TRUE(dfm::cage(c));
}

TEST(ApplyMaps, LineUnderTwistStaysOneSpan) {
    const dfm::Axis a = xAxis10();
    const LineCurve line(Point3(0, 0, 0), Point3(10, 0, 0));
    // The line lies on the twist axis, where nothing moves, so no refinement is needed and the two
    // end points are enough.
    auto out = dfm::deformCurve(line, dfm::twist(a, 1, false), 1e-6);
    const auto* n = NurbsCurve::cast(out.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->degree(), 1);
    EXPECT_EQ(n->cvCount(), 2);
}

TEST(ApplyMaps, BentLineFollowsTheMapWithinTolerance) {
    const dfm::Axis a = xAxis10();
    const auto map = dfm::bend(a, kPi);
    const PolylineCurve pl({{0, 0, 0}, {4, 0, 0}, {10, 0, 0}});
    auto out = dfm::deformCurve(pl, map, 1e-3);
    const auto* n = NurbsCurve::cast(out.get());
    ASSERT_TRUE(n);
    EXPECT_EQ(n->degree(), 3);
    const NurbsCurve src = crv::nurbsOf(pl);
    // At the sixths of every span of the result it follows the map within
    // the tolerance (degree raising and knot insertion keep the parameters).
    const std::vector<double> spans = n->spanVector();
    // Three points give two spans and three boundaries, so more than three means the fit had to
    // split.
    EXPECT_GT(spans.size(), 3u);
    for (size_t k = 0; k + 1 < spans.size(); ++k)
        for (int j = 1; j <= 5; ++j) {
            const double t = spans[k] + (spans[k + 1] - spans[k]) * j / 6;
            EXPECT_LE(distance(n->pointAt(t), map(src.pointAt(t))), 1e-3);
        }
    // The end point is held far tighter than the 1e-3 allowed along the curve.
    expectNear(n->pointAtEnd(), {0, 20 / kPi, 0}, 1e-12);
}

TEST(ApplyMaps, NonFiniteMapGivesNoCurveAndLeavesTheMeshAlone) {
    // Finite up to x = 0.5 and NaN beyond, so the start of the line and the first mesh vertex map
    // well before a later point fails. Partial results must not get out.
    const dfm::PointMap bad = [](const Point3& p) { return p.x > 0.5 ? Point3(std::nan(""), 0, 0) : p; };
    const LineCurve line(Point3(0, 0, 0), Point3(1, 0, 0));
    EXPECT_EQ(dfm::deformCurve(line, bad, 1e-3), nullptr);
    MeshRecord m;
    m.addVertex({0, 0, 0});
    m.addVertex({1, 0, 0});
    m.addVertex({0, 1, 0});
    m.addTriangle(0, 1, 2);
    const MeshRecord before = m;
    EXPECT_FALSE(dfm::deformMesh(m, bad));
    EXPECT_EQ(m.vertices, before.vertices);
    EXPECT_EQ(m.normals, before.normals);
}

TEST(ApplyMaps, MeshKeepsItsPrecisionAndGetsNormals) {
    const dfm::PointMap lift = [](const Point3& p) { return Point3(p.x, p.y, p.z + p.x); };
    MeshRecord single;
    for (const Point3& p : {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)}) single.addVertex(p);
    single.addTriangle(0, 1, 2);
    ASSERT_TRUE(dfm::deformMesh(single, lift));
    EXPECT_FALSE(single.hasDoubleVertices());
    EXPECT_TRUE(single.hasVertexNormals());
    EXPECT_TRUE(single.hasFaceNormals());
    EXPECT_FLOAT_EQ(single.vertices[1][2], 1.0f);

    MeshRecord dbl = single;
    // The float vertex already has z = 1 from the first lift and would go to 2. Getting 1.1 in
    // both arrays shows that the doubles are the source and the floats are derived from them.
    dbl.doubleVertices = {Point3(0, 0, 0), Point3(1, 0, 0.1), Point3(0, 1, 0)};
    ASSERT_TRUE(dfm::deformMesh(dbl, lift));
    EXPECT_EQ(dbl.doubleVertices[1], Point3(1, 0, 1.1));
    EXPECT_FLOAT_EQ(dbl.vertices[1][2], 1.1f);
}

TEST(ApplyMaps, MapsRunFromSeveralThreadsAtOnce) {
    const LineCurve line(Point3(0, 0, 0), Point3(10, 0, 0));
    const ArcCurve circle(Circle(Point3(0, 0, 0), 4));
    // Both rails are temporaries that end with this statement, while the map is called later from
    // the threads.
    const auto f = dfm::flow(dfm::Rail(line, {0, 0, 1}), dfm::Rail(circle, {0, 0, 1}), true, 0.3);
    std::vector<Point3> one(400), two(400);
    auto run = [&](std::vector<Point3>& out) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = f(Point3(i * 0.025, 0.5, 0.25));
    };
    // The threads share only the map and write to separate vectors. std::ref is needed because
    // std::thread copies its arguments.
    std::thread a(run, std::ref(one)), b(run, std::ref(two));
    a.join();
    b.join();
    // Equal inputs must give bit-equal points, whichever way the two runs interleave.
    EXPECT_EQ(one, two);
}

}  // namespace
}  // namespace gw
