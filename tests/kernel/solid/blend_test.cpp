#include <gtest/gtest.h>

#include <BRepAdaptor_Curve.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Pln.hxx>

#include <cmath>

#include "kernel/solid/occ_surfaces.h"
#include "tests/kernel/solid/solid_checks.h"

namespace gw::kernel {
namespace {

// A flat strip 10 long in x on the plane through origin with the given
// normal and x direction, from v0 to v1 across.
Shape strip(const gp_Pnt& origin, const gp_Dir& normal, const gp_Dir& x, double v0, double v1) {
    const gp_Ax3 axes(origin, normal, x);
    const double u0 = x.X() > 0 ? 0 : -10, u1 = u0 + 10;
    return wrap(BRepBuilderAPI_MakeFace(gp_Pln(axes), u0, u1, v0, v1).Face());
}

PartRef near(double x, double y, double z) {
    PartRef r;
    r.byPoint = true;
    r.point = Point3(x, y, z);
    return r;
}

// Strip a lies at z = 0 for y in [0, 2]; strip b at z = 3 for y in [6, 8].
const Shape a = strip({0, 0, 0}, gp::DZ(), gp::DX(), 0, 2);
const Shape b = strip({0, 0, 3}, gp::DZ(), gp::DX(), 6, 8);

double gapTo(const Shape& s, const Point3& p) { return distanceTo(occShape(s), p); }

TEST(KernelBlend, PositionIsRuled) {
    const Shape ruled = blend(a, near(5, 2, 0), b, near(5, 6, 3), "position", 1, 1);
    // Straight from edge to edge: a flat strip 10 by 5 whatever the bulge.
    EXPECT_NEAR(measure(ruled).area, 50, 1e-3);
    for (double x : {0.0, 2.5, 7.0, 10.0}) EXPECT_LT(gapTo(ruled, Point3(x, 4, 1.5)), 1e-6);
    const Shape bulged = blend(a, near(5, 2, 0), b, near(5, 6, 3), "position", 3, 0);
    EXPECT_NEAR(measure(bulged).area, 50, 1e-3);
    expectOneValidBrep(ruled, false);
}

TEST(KernelBlend, TangentLeavesBothSurfacesFlat) {
    const Shape smooth = blend(a, near(5, 2, 0), b, near(5, 6, 3), "tangent", 1, 1);
    for (const Point3& p : {Point3(5, 2, 0), Point3(5, 6, 3)}) {
        const SurfaceFrame f = closestOnSurface(smooth, p);
        EXPECT_LT(f.point.distanceTo(p), 1e-6);
        EXPECT_GT(std::fabs(f.normal.z), 0.999) << "level with the strip at " << p.y;
    }
    // The middle of the s-curve lies halfway; a bigger bulge stands out
    // farther and so is larger.
    EXPECT_LT(gapTo(smooth, Point3(5, 4, 1.5)), 1e-3);
    const Shape bigger = blend(a, near(5, 2, 0), b, near(5, 6, 3), "tangent", 2, 2);
    EXPECT_GT(measure(bigger).area, measure(smooth).area + 0.1);
    expectOneValidBrep(smooth, false);
}

TEST(KernelBlend, EdgesDrawnEitherWayGiveOneSurface) {
    // The same strip b, its plane's x axis turned round: its edge runs the
    // other way.
    const Shape backwards = strip({0, 0, 3}, -gp::DZ(), -gp::DX(), 6, 8);
    BRepAdaptor_Curve ab(resolveEdges(b, {near(5, 6, 3)}).front());
    BRepAdaptor_Curve ar(resolveEdges(backwards, {near(5, 6, 3)}).front());
    ASSERT_LT(ab.Value(ab.FirstParameter()).Distance(ar.Value(ar.LastParameter())), 1e-9) << "fixture runs back";
    for (const char* kind : {"position", "tangent"}) {
        const Shape one = blend(a, near(5, 2, 0), b, near(5, 6, 3), kind, 1, 1);
        const Shape other = blend(a, near(5, 2, 0), backwards, near(5, 6, 3), kind, 1, 1);
        EXPECT_NEAR(measure(one).area, measure(other).area, 1e-6) << kind;
        EXPECT_LT(gapTo(other, Point3(1, 4, 1.5)), 1e-3) << kind;
    }
}

TEST(KernelBlend, SidesPointAwayFromTheirFace) {
    const TopoDS_Shape& face = occShape(a);
    int left = 0, right = 0;
    for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
        const Side side = sideOf(face, TopoDS::Edge(e.Current()));
        const double sign = sideSign(side);
        (sign < 0 ? left : right) += 1;
        gp_Pnt p;
        gp_Vec d;
        crossDirection(side, sign, 12, false, p, d);
        const gp_Pnt out = p.Translated(d * 0.1);
        EXPECT_TRUE(out.X() < 0 || out.X() > 10 || out.Y() < 0 || out.Y() > 2) << p.X() << " " << p.Y();
        EXPECT_NEAR(d.Magnitude(), 1, 1e-12);
        EXPECT_NEAR(d.Z(), 0, 1e-12);
        // Walked backwards, station 0 is the edge's end.
        BRepAdaptor_Curve c(side.edge);
        crossDirection(side, sign, 0, true, p, d);
        EXPECT_LT(p.Distance(c.Value(c.LastParameter())), 1e-12);
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
}

TEST(KernelBlend, Refusals) {
    BRepBuilderAPI_MakePolygon touching;
    touching.Add(gp_Pnt(0, 2, 0));
    touching.Add(gp_Pnt(10, 6, 3));
    touching.Add(gp_Pnt(10, 8, 3));
    touching.Close();
    const Shape leaning = wrap(BRepBuilderAPI_MakeFace(touching.Wire(), true).Face());
    EXPECT_EQ(messageOf([&] { blend(a, near(5, 2, 0), leaning, near(5, 4, 1.5), "tangent", 1, 1); }),
              "the edges touch; there is no gap to blend");
    const Shape wire = wrap(BRepBuilderAPI_MakeEdge(gp_Pnt(0, 6, 3), gp_Pnt(10, 6, 3)).Edge());
    EXPECT_EQ(messageOf([&] { blend(a, near(5, 2, 0), wire, near(5, 6, 3), "tangent", 1, 1); }),
              "the picked edge is not on a surface");
    EXPECT_EQ(messageOf([&] { blend(a, near(5, 2, 0), Shape(), near(5, 6, 3), "tangent", 1, 1); }),
              "no edge near the picked point");
}

}  // namespace
}  // namespace gw::kernel
