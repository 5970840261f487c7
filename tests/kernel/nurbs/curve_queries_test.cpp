/*
 * Checks queries that read a curve or surface without changing it: Greville abscissae, the next
 * tangent break, the side or direction a 2d parameter curve follows on a plane, and tight bounding
 * boxes. The first three are held against values worked out by hand. The box tests mostly convert
 * the same shape to OpenCASCADE and compare corners with its AddOptimal box; they also ask that a
 * transform handed to the query give the same box as one applied beforehand.
 */
#include <gtest/gtest.h>

#include <BndLib_Add3dCurve.hxx>
#include <BndLib_AddSurface.hxx>
#include <Bnd_Box.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <GeomAdaptor_Surface.hxx>

#include <cmath>
#include <numbers>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "tests/kernel/nurbs/occ_convert.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

BoundingBox fromOcc(const Bnd_Box& b) {
    double x0, y0, z0, x1, y1, z1;
    b.Get(x0, y0, z0, x1, y1, z1);
    return {{x0, y0, z0}, {x1, y1, z1}};
}

// OpenCASCADE widens its optimal boxes by 1e-7 on every side.
void expectBoxNear(const BoundingBox& a, const BoundingBox& b, double tol) {
    // Measures how far each corner moved rather than each coordinate. A widening of 1e-7 on three
    // axes shifts a corner by 1e-7 * sqrt(3), about 1.73e-7, which fits the 2.5e-7 the curve tests
    // pass.
    EXPECT_NEAR(distance(a.min, b.min), 0, tol);
    EXPECT_NEAR(distance(a.max, b.max), 0, tol);
}

NurbsCurve wavyCubic() {
    NurbsCurve c;
    NurbsCurve::makeClampedUniform(c, 3, 4, {{0, 0, 0}, {2, 5, 1}, {5, -3, 2}, {8, 6, -2}, {11, 0, 1}, {13, 3, 0}});
    return c;
}

NurbsCurve rationalQuadratic() {
    NurbsCurve c(3, true, 3, 4);
    // Four control points at order 3 take 4 + 3 - 2 = 5 knots: the end knots are repeated degree
    // times, not order times.
    c.knots() = {0, 0, 1, 2, 2};
    const Point3 pts[4] = {{5, 0, 0}, {5, 5, 0}, {0, 5, 1}, {-4, 6, 0}};
    const double w[4] = {1, 0.7, 1.6, 1};
    for (int i = 0; i < 4; ++i) {
        // Homogeneous control points hold the coordinates already multiplied by the weight: (5, 5,
        // 0) with weight 0.7 goes in as (3.5, 3.5, 0, 0.7).
        const double h[4] = {pts[i].x * w[i], pts[i].y * w[i], pts[i].z * w[i], w[i]};
        c.setCVHomogeneous(i, h);
    }
    return c;
}

NurbsSurface wavySurface() {
    NurbsSurface s(3, false, 4, 3, 5, 4);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) s.setCV(i, j, Point3(i * 2.0, j * 3.0, std::sin(i * 1.3 + j * 0.7) * 3));
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot stand
    // in a function that returns a surface.
    EXPECT_TRUE(s.makeClampedUniformKnotVector(0));
    EXPECT_TRUE(s.makeClampedUniformKnotVector(1));
    return s;
}

TEST(CurveQueries, GrevilleAbscissae) {
    NurbsCurve c;
    NurbsCurve::makeClampedUniform(c, 3, 4, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}});
    const auto g = c.grevilleAbscissae();
    ASSERT_EQ(g.size(), 4u);
    // Each abscissa is the mean of degree consecutive knots. With knots 0 0 0 1 1 1 that gives 0,
    // (0 + 0 + 1) / 3, (0 + 1 + 1) / 3 and 1; the two end values must be exact.
    EXPECT_EQ(g[0], 0);
    EXPECT_DOUBLE_EQ(g[1], 1.0 / 3);
    EXPECT_DOUBLE_EQ(g[2], 2.0 / 3);
    EXPECT_EQ(g[3], 1);
    // A degree-1 curve's Greville abscissae are its knots.
    NurbsCurve lin;
    PolylineCurve({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}).nurbsForm(lin);
    EXPECT_EQ(lin.grevilleAbscissae(), lin.knots());
    // Index 7 is past the four control points, and the expected answer is 0.
    EXPECT_EQ(c.grevilleAbscissa(7), 0);
}

TEST(CurveQueries, NextG1Discontinuity) {
    // Vertex i sits at parameter i. The vertex at 1 lies on a straight run and is passed over; the
    // direction turns by 45 degrees at 2 and back at 3. The search leaves out its own start, so
    // starting at 2 finds 3.
    const PolylineCurve pl({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 1, 0}});
    double t = -1;
    ASSERT_TRUE(pl.nextG1Discontinuity(0, 4, t));
    EXPECT_EQ(t, 2);
    ASSERT_TRUE(pl.nextG1Discontinuity(2, 4, t));
    EXPECT_EQ(t, 3);
    EXPECT_FALSE(pl.nextG1Discontinuity(3, 4, t));

    // A half-degree bend stays under the default one degree; two degrees do not.
    const double a = 0.5 * kPi / 180, b = 2 * kPi / 180;
    const PolylineCurve slight({{0, 0, 0}, {1, 0, 0}, {1 + std::cos(a), std::sin(a), 0}});
    EXPECT_FALSE(slight.nextG1Discontinuity(0, 2, t));
    const PolylineCurve bent({{0, 0, 0}, {1, 0, 0}, {1 + std::cos(b), std::sin(b), 0}});
    EXPECT_TRUE(bent.nextG1Discontinuity(0, 2, t));

    // A line running on tangentially into an arc, joined at a double knot.
    PolyCurve pc;
    pc.append(std::make_unique<LineCurve>(Point3(3, 1, 0), Point3(0, 1, 0)));
    pc.append(std::make_unique<ArcCurve>(Arc(Circle(Point3(0, 0, 0), 1), Interval(kPi / 2, kPi))));
    EXPECT_FALSE(pc.nextG1Discontinuity(pc.domain().t0, pc.domain().t1, t));
    NurbsCurve n;
    ASSERT_TRUE(pc.nurbsForm(n));
    EXPECT_FALSE(n.nextG1Discontinuity(n.domain().t0, n.domain().t1, t));
}

TEST(CurveQueries, IsoparametricKindOfParameterCurves) {
    // u runs over [0, 10] and v over [0, 5], so West is u = 0, East u = 10, South v = 0 and North
    // v = 5. X means constant u inside the domain, Y constant v inside it.
    const PlaneSurface plane(Plane(), Interval(0, 10), Interval(0, 5));
    struct Case {
        Point3 a, b;
        TrimIso want;
    } cases[] = {
        {{0, 0, 0}, {0, 5, 0}, TrimIso::West},  {{10, 5, 0}, {10, 0, 0}, TrimIso::East},
        {{3, 1, 0}, {3, 4, 0}, TrimIso::X},     {{0, 0, 0}, {10, 0, 0}, TrimIso::South},
        {{10, 5, 0}, {0, 5, 0}, TrimIso::North}, {{2, 2, 0}, {8, 2, 0}, TrimIso::Y},
        {{0, 0, 0}, {10, 5, 0}, TrimIso::None},
    };
    for (const Case& k : cases) {
        LineCurve l(k.a, k.b);
        // The line is made from 3d points; dimension 2 turns it into a curve in the plane's
        // parameters, with x as u and y as v.
        l.dim = 2;
        EXPECT_EQ(plane.isIsoparametric(l), k.want) << k.a.x << "," << k.a.y << " " << k.b.x << "," << k.b.y;
    }
    // Only the part the trim uses counts.
    const PolylineCurve bend({{0, 0, 0}, {0, 5, 0}, {10, 5, 0}});
    const Interval first(0, 1), second(1, 2);
    EXPECT_EQ(plane.isIsoparametric(bend, &first), TrimIso::West);
    EXPECT_EQ(plane.isIsoparametric(bend, &second), TrimIso::North);
    EXPECT_EQ(plane.isIsoparametric(bend), TrimIso::None);
}

// Trims are judged as file readers judge them: by the control points' box
// within a parameter slack of about 1.2e-7 of the domain (1.2e-6 in u and
// 6e-7 in v here), and a straight run along the constant direction.
TEST(CurveQueries, IsoparametricKindFollowsControlPointBox) {
    const PlaneSurface plane(Plane(), Interval(0, 10), Interval(0, 5));
    const auto quadratic = [](Point3 a, Point3 b) {
        NurbsCurve c;
        EXPECT_TRUE(NurbsCurve::makeClampedUniform(c, 2, 3, {a, a + (b - a) * 0.5, b}));
        return c;
    };
    struct Case {
        const char* what;
        Point3 a, b;
        TrimIso want;
    } cases[] = {
        {"exact interior u", {3, 1, 0}, {3, 4, 0}, TrimIso::X},
        {"exact interior v", {2, 2, 0}, {8, 2, 0}, TrimIso::Y},
        {"u off by 5e-7 along the run", {3, 1, 0}, {3 + 5e-7, 4, 0}, TrimIso::X},
        {"v off by 4e-7 along the run", {2, 2, 0}, {8, 2 + 4e-7, 0}, TrimIso::Y},
        {"u off by 5e-6: beyond the slack", {3, 1, 0}, {3 + 5e-6, 4, 0}, TrimIso::None},
        {"v off by 3e-6: beyond the slack", {2, 2, 0}, {8, 2 + 3e-6, 0}, TrimIso::None},
        {"west side", {0, 5, 0}, {0, 0, 0}, TrimIso::West},
        {"west within the slack", {1e-7, 0, 0}, {-2e-7, 5, 0}, TrimIso::West},
        {"east side", {10, 0, 0}, {10, 5, 0}, TrimIso::East},
        {"east within the slack", {10 - 4e-7, 0, 0}, {10, 5, 0}, TrimIso::East},
        {"south side", {0, 0, 0}, {10, 0, 0}, TrimIso::South},
        {"south within the slack", {10, 2e-7, 0}, {0, 0, 0}, TrimIso::South},
        {"north side", {10, 5, 0}, {0, 5, 0}, TrimIso::North},
        {"north within the slack", {0, 5 + 2e-7, 0}, {10, 5, 0}, TrimIso::North},
        {"beside the west side: interior", {1e-5, 0, 0}, {1e-5, 5, 0}, TrimIso::X},
        {"beside the north side: interior", {0, 5 - 1e-5, 0}, {10, 5 - 1e-5, 0}, TrimIso::Y},
        {"diagonal", {0, 0, 0}, {10, 5, 0}, TrimIso::None},
    };
    for (const Case& k : cases) EXPECT_EQ(plane.isIsoparametric(quadratic(k.a, k.b)), k.want) << k.what;

    // Constant v at every point, yet running out and back: no iso.
    NurbsCurve back;
    // u climbs from 2 to 5.6 at t = 0.6 and falls back to 4. The box has no thickness in v, so its
    // shape alone cannot tell this curve from a Y iso.
    ASSERT_TRUE(NurbsCurve::makeClampedUniform(back, 2, 3, {{2, 2, 0}, {8, 2, 0}, {4, 2, 0}}));
    EXPECT_EQ(plane.isIsoparametric(back), TrimIso::None);
    // A short trim on a side is still that side, however short.
    EXPECT_EQ(plane.isIsoparametric(quadratic({0, 1, 0}, {0, 1 + 1e-4, 0})), TrimIso::West);
    // A bow of 1.6e-6 at its middle (its box 3.2e-6 thick) is no iso.
    NurbsCurve bulge;
    // Both ends lie at v = 2 exactly, so comparing end points alone would accept this curve. The
    // bow and the box thickness both exceed the 6e-7 slack in v.
    ASSERT_TRUE(NurbsCurve::makeClampedUniform(bulge, 2, 3, {{2, 2, 0}, {5, 2 + 3.2e-6, 0}, {8, 2, 0}}));
    EXPECT_EQ(plane.isIsoparametric(bulge), TrimIso::None);
}

TEST(TightBox, CurvesAgreeWithOpenCascade) {
    const NurbsCurve curves[] = {wavyCubic(), rationalQuadratic()};
    for (const NurbsCurve& c : curves) {
        Bnd_Box ref;
        BndLib_Add3dCurve::AddOptimal(GeomAdaptor_Curve(testing::toOccCurve(c)), 0.0, ref);
        BoundingBox box;
        ASSERT_TRUE(c.tightBoundingBox(box));
        expectBoxNear(box, fromOcc(ref), 2.5e-7);
    }
    BoundingBox wavy;
    ASSERT_TRUE(curves[0].tightBoundingBox(wavy));
    EXPECT_GT(curves[0].boundingBox().diagonal().length(), wavy.diagonal().length() + 1);  // tighter than the hull
    const ArcCurve arc(Arc(Circle(Plane(Point3(1, 2, 3), Vector3(0, 0, 1)), 2), Interval(0.2, 2.0)));
    BoundingBox box;
    ASSERT_TRUE(arc.tightBoundingBox(box));
    // The angles 0.2 to 2.0 pass pi / 2, so the top is centre plus radius, 2 + 2 = 4, and not an
    // end point. The other bounds are end points: x from about 0.17 at angle 2.0 to 2.96 at 0.2,
    // and least y about 2.40 at 0.2.
    expectBoxNear(box, {{1 + 2 * std::cos(2.0), 2 + 2 * std::sin(0.2), 3}, {1 + 2 * std::cos(0.2), 4, 3}}, 1e-9);
}

TEST(TightBox, TransformedAndGrown) {
    const NurbsCurve c = wavyCubic();
    const Xform xf = Xform::translation(1, -2, 3) * Xform::rotation(0.7, Vector3(1, 1, 0).unitized());
    NurbsCurve moved = c;
    ASSERT_TRUE(moved.transform(xf));
    BoundingBox viaXf, ofMoved;
    // Asks for the box of the moved curve, not the moved box of the curve; turning a box and
    // boxing it again would generally come out larger.
    ASSERT_TRUE(c.tightBoundingBox(viaXf, false, &xf));
    ASSERT_TRUE(moved.tightBoundingBox(ofMoved));
    expectBoxNear(viaXf, ofMoved, 1e-9);
    Bnd_Box ref;
    BndLib_Add3dCurve::AddOptimal(GeomAdaptor_Curve(testing::toOccCurve(moved)), 0.0, ref);
    expectBoxNear(viaXf, fromOcc(ref), 2.5e-7);

    // This box lies well away from the curve, whose x starts at 0. Growing must keep the old
    // corner at -100; without growing, the earlier contents are dropped.
    BoundingBox grown({-100, 0, 0}, {-99, 1, 1});
    ASSERT_TRUE(c.tightBoundingBox(grown, true));
    EXPECT_EQ(grown.min.x, -100);
    BoundingBox fresh({-100, 0, 0}, {-99, 1, 1});
    ASSERT_TRUE(c.tightBoundingBox(fresh, false));
    EXPECT_GT(fresh.min.x, -1);
}

TEST(TightBox, SurfacesAgreeWithOpenCascade) {
    const NurbsSurface s = wavySurface();
    Bnd_Box ref;
    BndLib_AddSurface::AddOptimal(GeomAdaptor_Surface(testing::toOccSurface(s)), 0.0, ref);
    BoundingBox box;
    ASSERT_TRUE(s.tightBoundingBox(box));
    expectBoxNear(box, fromOcc(ref), 1e-6);
    EXPECT_GT(s.boundingBox().diagonal().length(), box.diagonal().length() + 0.1);

    // Turning about y mixes x and z, so the surface is extreme at other points than before and its
    // box cannot be derived from the unturned one.
    const Xform xf = Xform::rotation(0.4, Vector3(0, 1, 0));
    NurbsSurface moved = s;
    ASSERT_TRUE(moved.transform(xf));
    Bnd_Box ref2;
    BndLib_AddSurface::AddOptimal(GeomAdaptor_Surface(testing::toOccSurface(moved)), 0.0, ref2);
    BoundingBox viaXf;
    ASSERT_TRUE(s.tightBoundingBox(viaXf, false, &xf));
    expectBoxNear(viaXf, fromOcc(ref2), 1e-6);
}

}  // namespace
}  // namespace gw
