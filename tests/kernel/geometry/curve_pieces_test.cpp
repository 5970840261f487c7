/*
 * Pins down how curves are cut, joined and taken apart again, and how a plane is fitted to points.
 * The inputs are short lines, arcs and polylines whose lengths and end points can be worked out by
 * hand. Joined and exploded pieces come back as base-class pointers, and the casts check which
 * concrete curve type was chosen. roundedRectangle feeds the explode test with a single NURBS
 * curve whose seam lies inside a straight side.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;
using crv::CurvePtr;

CurvePtr line(Point3 a, Point3 b) { return std::make_unique<LineCurve>(a, b); }

// A 10 x 6 rectangle with corner radius 1, starting in the middle of its
// bottom side, as one degree-2 NURBS curve (double knots where sides meet arcs).
NurbsCurve roundedRectangle() {
    PolyCurve pc;
    const double w = 10, h = 6, r = 1;
    // Builds a quarter turn counter-clockwise from angle a0 about centre c. With centre (9, 1) and
    // a0 = -pi/2 it runs from (9, 0) to (10, 1), so its ends meet the neighbouring sides.
    auto corner = [&](Point3 c, double a0) {
        return std::make_unique<ArcCurve>(Arc(Circle(Plane(c, Vector3(0, 0, 1)), r), Interval(a0, a0 + kPi / 2)));
    };
    pc.append(line({w / 2, 0, 0}, {w - r, 0, 0}));
    pc.append(corner({w - r, r, 0}, -kPi / 2));
    pc.append(line({w, r, 0}, {w, h - r, 0}));
    pc.append(corner({w - r, h - r, 0}, 0));
    pc.append(line({w - r, h, 0}, {r, h, 0}));
    pc.append(corner({r, h - r, 0}, kPi / 2));
    pc.append(line({0, h - r, 0}, {0, r, 0}));
    pc.append(corner({r, r, 0}, kPi));
    pc.append(line({r, 0, 0}, {w / 2, 0, 0}));
    NurbsCurve n;
    EXPECT_TRUE(pc.nurbsForm(n));
    return n;
}

TEST(CurvePieces, SubOfOpenAndClosedCurves) {
    const LineCurve l(Point3(0, 0, 0), Point3(10, 0, 0));
    EXPECT_EQ(crv::sub(l, 7, 3), nullptr);
    CurvePtr p = crv::sub(l, 3, 7);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pointAtStart(), Point3(3, 0, 0));
    const ArcCurve circle(Circle(Point3(0, 0, 0), 1));
    // On a closed curve a reversed range runs on through the seam, where the open line above gave
    // null: from 270 degrees to 90 is half a turn, length pi, with the seam point (1, 0, 0) in its
    // middle.
    CurvePtr seam = crv::sub(circle, 3 * kPi / 2, kPi / 2);
    ASSERT_TRUE(seam);
    EXPECT_NEAR(crv::length(*seam), kPi, 1e-6);
    EXPECT_NEAR(distance(seam->pointAt(seam->domain().mid()), Point3(1, 0, 0)), 0, 1e-6);
    // Equal parameters on a closed curve mean the full turn, with the seam moved to that
    // parameter, not an empty piece.
    CurvePtr whole = crv::sub(circle, 1.0, 1.0);
    ASSERT_TRUE(whole);
    EXPECT_NEAR(crv::length(*whole), 2 * kPi, 1e-6);
    EXPECT_NEAR(distance(whole->pointAtStart(), circle.pointAt(1.0)), 0, 1e-9);
}

TEST(CurvePieces, SplitAtIgnoresEndsAndRepeats) {
    const LineCurve l(Point3(0, 0, 0), Point3(10, 0, 0));
    // Two cuts fall within 0.001 of an end and 4.0001 repeats 4, so just 4 and 6 count: three
    // pieces, in curve order although 6 is given last.
    auto pieces = crv::splitAt(l, {0.0005, 4, 4.0001, 9.9999, 6}, 0.001);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0]->pointAtEnd(), Point3(4, 0, 0));
    EXPECT_EQ(pieces[1]->pointAtEnd(), Point3(6, 0, 0));

    const PolylineCurve sq({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
    // A single cut opens a closed curve without dividing it: the whole perimeter comes back, now
    // starting at vertex 2.
    auto one = crv::splitAt(sq, {2}, 0.001);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]->pointAtStart(), Point3(1, 1, 0));
    EXPECT_NEAR(crv::length(*one[0]), 4, 1e-12);
    auto seam = crv::splitAt(sq, {4, 0, 2}, 0.001);  // 4 is the seam, as is 0
    EXPECT_EQ(seam.size(), 2u);
}

TEST(CurvePieces, JoinChainOfLines) {
    std::vector<CurvePtr> tri;
    tri.push_back(line({0, 0, 0}, {4, 0, 0}));
    tri.push_back(line({4, 0, 0}, {0, 3, 0}));
    // This end misses the chain's start by 0.0005, within the joining tolerance. The gap must be
    // closed exactly, leaving four points with the last equal to the first.
    tri.push_back(line({0, 3, 0}, {0.0005, 0, 0}));
    CurvePtr j = crv::joinChain(std::move(tri), 0.001);
    const auto* pl = PolylineCurve::cast(j.get());
    ASSERT_TRUE(pl);
    ASSERT_EQ(pl->points.size(), 4u);
    EXPECT_EQ(pl->points.back(), pl->points.front());

    std::vector<CurvePtr> two;
    two.push_back(line({0, 0, 0}, {1, 0, 0}));
    two.push_back(line({1, 0, 0}, {1, 1, 0}));
    j = crv::joinChain(std::move(two), 0.001);
    ASSERT_TRUE(PolylineCurve::cast(j.get()));
    EXPECT_EQ(PolylineCurve::cast(j.get())->points.size(), 3u);

    std::vector<CurvePtr> degenerate;
    degenerate.push_back(line({0, 0, 0}, {1, 0, 0}));
    degenerate.push_back(line({1, 0, 0}, {1, 0, 0}));
    EXPECT_TRUE(LineCurve::cast(crv::joinChain(std::move(degenerate), 0.001).get()));
}

TEST(CurvePieces, JoinChainOfMixedPiecesIsOneNurbsCurveByArcLength) {
    std::vector<CurvePtr> parts;
    parts.push_back(line({-3, 1, 0}, {0, 1, 0}));
    parts.push_back(std::make_unique<ArcCurve>(Arc(Circle(Point3(0, 0, 0), 1), Interval(kPi / 2, kPi * 1.5))));
    CurvePtr j = crv::joinChain(std::move(parts), 0.001);
    // The arc runs from (0, 1) round to (0, -1): the line's end, not its start.
    const auto* n = NurbsCurve::cast(j.get());
    ASSERT_TRUE(n);
    EXPECT_NEAR(n->domain().length(), 3 + kPi, 1e-9);
    EXPECT_NEAR(distance(n->pointAtEnd(), Point3(0, -1, 0)), 0, 1e-12);
}

TEST(CurvePieces, JoinShuffledSquareSides) {
    std::vector<CurvePtr> sides;
    // This side and the next both end at (1, 0), so ordering alone cannot chain them; one has to
    // be reversed.
    sides.push_back(line({1, 1, 0}, {1, 0, 0}));
    sides.push_back(line({0, 0, 0}, {1, 0, 0}));
    sides.push_back(line({5, 5, 0}, {6, 5, 0}));  // far from the rest
    sides.push_back(line({0, 1, 0}, {0, 0, 0}));
    sides.push_back(line({0, 1, 0}, {1, 1, 0}));
    auto joined = crv::join(std::move(sides), 0.001);
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_TRUE(joined[0]->isClosed());
    EXPECT_NEAR(crv::length(*joined[0]), 4, 1e-12);
    EXPECT_FALSE(joined[1]->isClosed());
}

TEST(CurvePieces, ExplodeRoundedRectangleIntoLinesAndArcs) {
    const NurbsCurve rr = roundedRectangle();
    ASSERT_EQ(rr.degree(), 2);
    auto parts = crv::explode(rr);
    int lines = 0, arcs = 0;
    for (const auto& p : parts) {
        lines += LineCurve::cast(p.get()) != nullptr;
        arcs += ArcCurve::cast(p.get()) != nullptr;
    }
    // The outline was built from five straight segments, but the two halves of the bottom side
    // must come back as one line across the seam.
    EXPECT_EQ(lines, 4);
    EXPECT_EQ(arcs, 4);
    EXPECT_EQ(parts.size(), 8u);
    double total = 0;
    for (const auto& p : parts) total += crv::length(*p);
    EXPECT_NEAR(total, crv::length(rr), 1e-6);
}

TEST(CurvePieces, ExplodeKeepsPolylineSidesButMergesDegreeOneNurbs) {
    const PolylineCurve pl({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}});
    EXPECT_EQ(crv::explode(pl).size(), 3u);
    NurbsCurve n;
    pl.nurbsForm(n);
    auto parts = crv::explode(n);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_NEAR(crv::length(*parts[0]), 2, 1e-12);
}

TEST(CurvePieces, FitPlaneCases) {
    std::vector<Point3> circle;
    for (int i = 0; i < 12; ++i) circle.push_back({3 + 2 * std::cos(i * kPi / 6), 2 * std::sin(i * kPi / 6), 1});
    Plane out;
    EXPECT_TRUE(crv::fitPlane(circle, 1e-6, Plane(), out));
    EXPECT_EQ(out.xaxis, Vector3(1, 0, 0));
    EXPECT_EQ(out.origin, circle[0]);

    Plane down = Plane();
    down.flip();
    EXPECT_TRUE(crv::fitPlane(circle, 1e-6, down, out));
    EXPECT_EQ(out.zaxis, down.zaxis);
    EXPECT_EQ(out.xaxis, down.xaxis);

    std::vector<Point3> helix;
    for (int i = 0; i < 12; ++i) helix.push_back({std::cos(i * 0.5), std::sin(i * 0.5), 0.1 * i});
    // The helix climbs 0.1 per point and fits no plane at this tolerance. The fit fails, yet out
    // is still filled with the first point and the given plane's normal.
    EXPECT_FALSE(crv::fitPlane(helix, 1e-3, Plane(), out));
    EXPECT_EQ(out.origin, helix[0]);
    EXPECT_EQ(out.zaxis, Vector3(0, 0, 1));

    EXPECT_TRUE(crv::fitPlane({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, 1e-9, Plane(), out));
    EXPECT_EQ(out.zaxis, Vector3(0, 0, 1));

    // A tilted set gives its own plane.
    EXPECT_TRUE(crv::fitPlane({{0, 0, 0}, {1, 0, 1}, {0, 1, 0}}, 1e-9, Plane(), out));
    // These points satisfy z = x, so the normal is (-1, 0, 1) / sqrt(2) up to sign; the next check
    // wants the sign that agrees with the given plane's normal.
    EXPECT_NEAR(std::fabs(dot(out.zaxis, Vector3(-1, 0, 1).unitized())), 1, 1e-12);
    EXPECT_GT(out.zaxis.z, 0);
}

}  // namespace
}  // namespace gw
